#include "src/text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(PrintableTextTest, ControlCharactersAreShownEscapedAndTextAsWritten) {
  const struct {
    std::string text;
    std::string shown;
  } kCases[] = {
      {"plain ASCII, \\ and all", "plain ASCII, \\ and all"},
      {"M\xC3\xBChle \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x94\xA5",
       "M\xC3\xBChle \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x94\xA5"},
      {"two\r\nlines", "two\\x0D\\x0Alines"},
      {"tab\tbell\a esc\x1B[2J del\x7F", "tab\\x09bell\\x07 esc\\x1B[2J del\\x7F"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"next line \xC2\x85 and \xC2\x9F, not \xC2\xA0",
       "next line \\u0085 and \\u009F, not \xC2\xA0"},
      {"separators \xE2\x80\xA8 \xE2\x80\xA9 \xE2\x80\xA6",
       "separators \\u2028 \\u2029 \xE2\x80\xA6"},
      // Bytes of another code page, or broken UTF-8, stay: Windows-1252's
      // "S\xE4ule" and its "\x85" (an ellipsis there).
      {"S\xE4ule \x85 \xC2", "S\xE4ule \x85 \xC2"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PrintableText(c.text), c.shown);
  }
}

}  // namespace
}  // namespace quorvel
