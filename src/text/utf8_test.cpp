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

// ODBC's wide calls: text both ways, surrogate pairs beyond U+FFFF, and
// what neither side can hold as U+FFFD.
TEST(Utf16Test, ConvertsBothWaysAndReplacesWhatCannotBeHeld) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } kRoundTrips[] = {
      {"", u""},
      {"FIC101.PV", u"FIC101.PV"},
      {"S\xc3\xa4ule-7.TEMP", u"S\u00e4ule-7.TEMP"},
      {"\xe2\x82\xac\xce\xa9", u"\u20ac\u03a9"},
      {"\xf0\x9f\x8c\xa1", u"\xd83c\xdf21"},  // U+1F321
      {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},  // U+10FFFF
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : kRoundTrips) {
    EXPECT_EQ(Utf16Of(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
    EXPECT_EQ(Utf8OfUtf16(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(Utf16Of("\xe4rger"), u"\xfffdrger");
  EXPECT_EQ(Utf16Of("a\xc3"), u"a\xfffd");
  EXPECT_EQ(Utf16Of("\xed\xa0\x80"), u"\xfffd\xfffd\xfffd");
  EXPECT_EQ(Utf8OfUtf16(u"a\xd800"
                        u"b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(Utf8OfUtf16(u"\xdc00"), "\xef\xbf\xbd");
  EXPECT_EQ(Utf8OfUtf16(std::u16string(1, u'\xd83c')), "\xef\xbf\xbd");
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
