#include "text/blanks.h"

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

}  // namespace
}  // namespace quorvel
