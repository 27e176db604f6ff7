#include "src/platform/terminal.h"

#include <gtest/gtest.h>

#include <array>

#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"

namespace quorvel {
namespace {

// Tests run with standard input redirected (CI gives them none), which is
// the case this covers; at a terminal there is nothing to assert unattended.
TEST(TerminalTest, RefusesToPromptWhenStandardInputIsNoTerminal) {
  if (IsTerminal(StandardStream::kInput)) GTEST_SKIP() << "standard input is a terminal";
  std::array<char, 16> buffer{};
  EXPECT_EQ(test_support::ErrorOf([&] { ReadHiddenLine("Password: ", buffer); }),
            "cannot read a password from the terminal: standard input is not a terminal");
  EXPECT_EQ(TerminalColumns(StandardStream::kInput), 0);
}

}  // namespace
}  // namespace quorvel
