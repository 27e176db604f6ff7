#include "src/text/blanks.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quorvel {
namespace {

struct TrimCase {
  std::string_view text;
  std::string_view both;
  std::string_view leading;
  std::string_view trailing;
};

// Only the space is a blank: tabs and line breaks at either end survive.
constexpr TrimCase kTrimCases[] = {
    {"", "", "", ""},
    {"   ", "", "", ""},
    {"abc", "abc", "abc", "abc"},
    {"  a b  ", "a b", "a b  ", "  a b"},
    {"\tx\t", "\tx\t", "\tx\t", "\tx\t"},
    {" \r\nx\n ", "\r\nx\n", "\r\nx\n ", " \r\nx\n"},
    {" x", "x", "x", " x"},
    {"x ", "x", "x ", "x"},
};

TEST(BlanksTest, TrimsSpacesOnly) {
  for (const TrimCase& c : kTrimCases) {
    SCOPED_TRACE(testing::Message() << "text: '" << c.text << "'");
    EXPECT_EQ(TrimBlanks(c.text), c.both);
    EXPECT_EQ(TrimLeadingBlanks(c.text), c.leading);
    EXPECT_EQ(TrimTrailingBlanks(c.text), c.trailing);
  }
}

// The other rules: tabs count as blanks, and at the end of a line a
// carriage return too; line feeds and anything inside are kept.
TEST(BlanksTest, TrimsTabsAndCarriageReturnsByTheirRules) {
  const struct {
    std::string_view text;
    std::string_view blanks_and_tabs;
    std::string_view with_trailing_cr;
  } kCases[] = {
      {"", "", ""},
      {" \t \t", "", ""},
      {"\t a\tb \t", "a\tb", "a\tb"},
      {" x \r", "x \r", "x"},
      {"\rx\r\t\r", "\rx\r\t\r", "\rx"},
      {"\nx\n", "\nx\n", "\nx\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text: '" << c.text << "'");
    EXPECT_EQ(TrimBlanksAndTabs(c.text), c.blanks_and_tabs);
    EXPECT_EQ(TrimBlanksTabsAndTrailingCr(c.text), c.with_trailing_cr);
  }
}

}  // namespace
}  // namespace quorvel
