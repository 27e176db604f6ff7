#include "src/text/shell_word.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ShellWordTest, QuotesWhatAShellWouldReadOtherwise) {
  const struct {
    const char* text;
    const char* word;
  } cases[] = {
      {"plant.qva", "plant.qva"},
      {"/srv/quorvel/plant-2018_v2.qva", "/srv/quorvel/plant-2018_v2.qva"},
      {"postgresql://op@db:5432/plant", "postgresql://op@db:5432/plant"},
      {"FIC101.PV", "FIC101.PV"},
      {"", "''"},
      {"my plant.qva", "'my plant.qva'"},
      {"postgresql://op@/plant?host=/tmp/s&port=5432",
       "'postgresql://op@/plant?host=/tmp/s&port=5432'"},
      {"it's", "'it'\\''s'"},
      {"$HOME/*.qva", "'$HOME/*.qva'"},
      {"a;rm -rf x", "'a;rm -rf x'"},
      {"tab\there", "'tab\there'"},
      {"\xc3\xa4rger", "'\xc3\xa4rger'"},
      {"~op", "'~op'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShellWord(c.text), c.word);
  }
}

TEST(CommandWordTest, IsAShellWordOnPosixAndACmdWordOnWindows) {
  const struct {
    const char* text;
    char separator;
    const char* word;
  } cases[] = {
      {"/tmp/a b.qva", '/', "'/tmp/a b.qva'"},
      {"C:\\plant\\a.qva", '\\', "C:\\plant\\a.qva"},
      {"C:\\Program Files\\a.qva", '\\', "\"C:\\Program Files\\a.qva\""},
      {"\\\\server\\share\\a.qva", '\\', "\\\\server\\share\\a.qva"},
      {"100%", '\\', "\"100%\""},
      {"a&b", '\\', "\"a&b\""},
      {"say \"hi\"", '\\', "\"say \"\"hi\"\"\""},
      {"", '\\', "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CommandWord(c.text, c.separator), c.word);
  }
}

}  // namespace
}  // namespace quorvel
