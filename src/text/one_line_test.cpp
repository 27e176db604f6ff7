#include "src/text/one_line.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(OneLineTest, JoinsLinesWithOneBlank) {
  EXPECT_EQ(OneLine("a\n\tb  \n c\r\n"), "a b c");
  EXPECT_EQ(OneLine("plain"), "plain");
  EXPECT_EQ(OneLine("\n\nx"), "x");
  EXPECT_EQ(OneLine("tab\tinside"), "tab inside");
}

}  // namespace
}  // namespace quorvel
