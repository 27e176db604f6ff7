#include "src/text/file_text.h"

#include <gtest/gtest.h>

#include <string>

#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

// "Säule" as a Windows-1252 editor and as a UTF-8 one save it.
const std::string k1252 = "S\xE4ule";
const std::string kUtf8 = "S\xC3\xA4ule";
const std::string kMark = "\xEF\xBB\xBF";

struct ReadCase {
  const char* name;
  bool ansi_host;
  std::string bytes;
  std::string text;
};

TEST(TextOfFileTest, Utf8OrMarkedFilesStayAsTheyAreAndOthersAreReadInTheCodePage) {
  const ReadCase cases[] = {
      {"UTF-8 on Windows", true, "1 Tag=" + kUtf8, "1 Tag=" + kUtf8},
      {"ASCII on Windows", true, "1 Tag=T1", "1 Tag=T1"},
      {"1252 on Windows", true, "1 Tag=" + k1252 + "\x80", "1 Tag=" + kUtf8 + "\xE2\x82\xAC"},
      // The mark says UTF-8: a byte that is not is kept for the reader to
      // show, not read as 1252.
      {"marked on Windows", true, kMark + kUtf8 + "\xE4", kMark + kUtf8 + "\xE4"},
      {"UTF-16 LE on Windows", true,
       std::string("\xFF\xFE"
                   "S\0\xE4\0=\0\x3D\xD8\x00\xDE",
                   12),
       "S\xC3\xA4=\xF0\x9F\x98\x80"},
      {"UTF-16 BE on Windows", true, std::string("\xFE\xFF\0S\0\xE4", 6), "S\xC3\xA4"},
      {"UTF-16 with an unpaired surrogate and an odd byte", true,
       std::string("\xFF\xFE\x00\xD8S\0!", 7), "\xEF\xBF\xBDS\xEF\xBF\xBD"},
      {"1252 on POSIX", false, "1 Tag=" + k1252, "1 Tag=" + k1252},
      {"empty on Windows", true, "", ""},
  };
  for (const ReadCase& c : cases) {
    FakeEnv env;
    if (c.ansi_host) env.SetAnsiCodePage1252();
    EXPECT_EQ(TextOfFile(env, c.bytes), c.text) << c.name;
  }
}

struct WriteCase {
  const char* name;
  std::string text;
  std::string in_file;
  bool replaced;
  std::string in_log;
};

TEST(FileTextEncoderTest, AnsiWritesWhatTheCodePageHoldsAndMarksTheRest) {
  const WriteCase cases[] = {
      {"ASCII", "T1.PV", "T1.PV", false, "T1.PV"},
      {"Latin", kUtf8 + " \xE2\x82\xAC", k1252 + " \x80", false, k1252 + " \x80"},
      {"Greek", "\xCE\xA9mega " + kUtf8, "?mega " + k1252, true, "\\u03A9mega " + k1252},
      {"beyond U+FFFF", "a\xF0\x9F\x98\x80", "a?", true, "a\\U0001F600"},
      {"not UTF-8", "a\xE4", "a?", true, "a\\xE4"},
  };
  FakeEnv env;
  env.SetAnsiCodePage1252();
  const FileTextEncoder ansi(env, FileEncoding::kAnsi);
  const FileTextEncoder utf8(env, FileEncoding::kUtf8);
  EXPECT_EQ(ansi.code_page(), 1252u);
  for (const WriteCase& c : cases) {
    bool replaced = false;
    EXPECT_EQ(ansi.ForFile(c.text, replaced), c.in_file) << c.name;
    EXPECT_EQ(replaced, c.replaced) << c.name;
    EXPECT_EQ(ansi.ForLog(c.text), c.in_log) << c.name;
    bool utf8_replaced = false;
    EXPECT_EQ(utf8.ForFile(c.text, utf8_replaced), c.text) << c.name;
    EXPECT_FALSE(utf8_replaced) << c.name;
    EXPECT_EQ(utf8.ForLog(c.text), c.text) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
