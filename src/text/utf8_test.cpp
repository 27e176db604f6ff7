#include "src/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(IsValidUtf8Test, AcceptsWellFormedTextOnly) {
  const struct {
    std::string text;
    bool valid;
  } kCases[] = {
      {"", true},
      {"FIC101.PV", true},
      {"\xc3\xa4rger", true},          // ä
      {"\xe2\x82\xac", true},          // €
      {"\xf0\x9f\x8c\xa1", true},      // U+1F321
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {std::string("a\0b", 3), true},  // well-formed, though no server text holds it
      {"\xe4rger", false},             // Latin-1 ä
      {"\xc3", false},                 // cut short
      {"\xc0\xaf", false},             // overlong /
      {"\xe0\x80\xaf", false},         // overlong /
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf4\x90\x80\x80", false},     // beyond U+10FFFF
      {"\x80", false},                 // a continuation byte alone
      {"\xc3\x28", false},             // not a continuation byte
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(ContainsNul(std::string("a\0b", 3)));
  EXPECT_FALSE(ContainsNul("ab"));
}

TEST(DisplayWidthTest, CountsTheColumnsATerminalGives) {
  const struct {
    std::string text;
    std::size_t width;
  } kCases[] = {
      {"", 0},
      {"FIC101.PV", 9},
      {"Gr\xc3\xbc\xc3\x9f"
       "e.PV",
       8},                              // Grüße.PV: two bytes a letter, one column
      {"a\xcc\x88", 1},                 // a and a combining diaeresis
      {"\xe6\xb5\x81\xe9\x87\x8f", 4},  // two CJK characters, two columns each
      {"\xe2\x82\xac", 1},              // euro sign
      {"\xe4rger", 5},                  // Latin-1 ä: one byte, one column
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DisplayWidth(c.text), c.width) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace quorvel
