#include "src/settings/connection_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// The three are checked in the order connections, connectWait, answerWait:
// the first of the wrong form is the one told.
TEST(CheckConnectionNumbersTest, TheFirstOfTheWrongFormIsTold) {
  const struct {
    const char* historian;  // the lines of [Historian]
    std::string error;      // "" for none
  } kCases[] = {
      {"connectWait=x\r\nconnections=0\r\n",
       "connections must be a whole number from 1 to 64, not '0'"},
      {"answerWait=5\r\nconnectWait=x\r\n",
       "connectWait must be a whole number from 0 to 3600, not 'x'"},
      {"connections=0\r\nanswerWait=5\r\n",
       "connections must be a whole number from 1 to 64, not '0'"},
      {"answerWait=5\r\n", "answerWait must be a whole number from 10 to 86400, not '5'"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.historian);
    const CheckedConnectionNumbers checked = CheckConnectionNumbers(
        ReadRunSettings(IniFile(std::string("[Historian]\r\n") + c.historian), "/work"));
    EXPECT_EQ(checked.error, c.error);
    EXPECT_EQ(checked.numbers.has_value(), c.error.empty());
  }
}

TEST(CheckConnectionNumbersTest, GivesEachNumberAsRead) {
  const CheckedConnectionNumbers checked = CheckConnectionNumbers(ReadRunSettings(
      IniFile("[Historian]\r\nconnections=4\r\nconnectWait= 30 \r\nanswerWait=0600\r\n"), "/w"));
  ASSERT_TRUE(checked.numbers.has_value());
  EXPECT_EQ(checked.numbers->connections, 4);
  EXPECT_EQ(checked.numbers->connect_wait_seconds, 30);
  EXPECT_EQ(checked.numbers->answer_wait_seconds, 600);
  EXPECT_EQ(checked.error, "");
}

}  // namespace
}  // namespace quorvel
