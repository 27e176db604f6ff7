#include "src/settings/file_encoding_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

struct EncodingCase {
  bool windows;
  const char* value;
  const char* shown;  // empty: refused with `error`
  std::string error;
};

TEST(FileEncodingSettingTest, EachHostTakesItsOwnValuesAndNamesTheRightOnesOtherwise) {
  const EncodingCase cases[] = {
      {true, "", "ansi (code page 1252)", ""},
      {true, "ansi", "ansi (code page 1252)", ""},
      {true, "ANSI", "ansi (code page 1252)", ""},
      {true, "utf-8", "utf-8", ""},
      {true, "UTF-8", "utf-8", ""},
      {true, "latin1", "", "fileEncoding must be ansi or utf-8, not 'latin1'"},
      {true, "utf8", "", "fileEncoding must be ansi or utf-8, not 'utf8'"},
      {false, "", "utf-8", ""},
      {false, "Utf-8", "utf-8", ""},
      {false, "ansi", "",
       "fileEncoding=ansi names Windows' ANSI code page, which this system does not have: its "
       "files are UTF-8; write fileEncoding=utf-8 or leave the key out"},
      {false, "cp1252", "", "fileEncoding must be utf-8, not 'cp1252'"},
  };
  for (const EncodingCase& c : cases) {
    FakeEnv env;
    if (c.windows) env.SetAnsiCodePage1252();
    const CheckedFileEncoding checked = CheckFileEncoding(env, c.value);
    const std::string label = std::string(c.windows ? "Windows " : "POSIX ") + c.value;
    if (*c.shown == '\0') {
      EXPECT_FALSE(checked.encoder) << label;
      EXPECT_EQ(checked.error, c.error) << label;
    } else {
      ASSERT_TRUE(checked.encoder) << label;
      EXPECT_EQ(FileEncodingText(*checked.encoder), c.shown) << label;
      EXPECT_EQ(checked.error, "") << label;
    }
  }
}

}  // namespace
}  // namespace quorvel
