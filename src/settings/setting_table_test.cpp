/*
 * Checks which texts CheckWholeNumber accepts for each whole-number setting, and the exact wording
 * of the errors. Each case is one line of ini text, which ExpectChecked puts under the setting's
 * section header, reads back with ReadSetting and passes to CheckWholeNumber, so blanks, quotes
 * and defaults are tested together with the range. The tables hold values at and just outside the
 * ends of a range, and texts that are not plain digits. Number and error are both compared, so an
 * accepted value that also carried an error would fail.
 */
#include "src/settings/setting_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel {
namespace {

// A whole-number setting as a run reads it from its section: `line` is the
// line the section holds ("" for none), and the value it gives is either
// taken as `number` or refused with the whole `error`.
struct WholeNumberCase {
  // Refers to a constant of the settings table, which lives as long as the program, so a case may
  // hold it by reference.
  const Setting& setting;
  std::string line;
  std::optional<int> number;
  std::string error;  // "" when `number` is set
};

void ExpectChecked(const WholeNumberCase& c) {
  // Names the setting and its line in a failure, since all cases fail at the same two checks
  // below.
  SCOPED_TRACE(std::string(c.setting.name) + ": " + (c.line.empty() ? "not given" : c.line));
  // An empty line leaves a section without keys, which is how a missing key is tested.
  const IniFile file("[" + std::string(c.setting.section) + "]\r\n" + c.line);
  // Defaults pass through the range check as well: with no line, connections reads as "1" and is
  // then checked against 1 to 64.
  const CheckedNumber checked = CheckWholeNumber(c.setting, ReadSetting(file, c.setting));
  EXPECT_EQ(checked.number, c.number);
  EXPECT_EQ(checked.error, c.error);
}

TEST(CheckWholeNumberTest, ConnectionsFromOneToSixtyFour) {
  const std::string kError = "connections must be a whole number from 1 to 64, not ";
  // "99999999999" is refused at its second digit, when 99 passes 64, so it never overflows an int.
  // "065" is refused for its value of 65, not for its leading zero: "064" gives 64. Only outer
  // blanks are trimmed, so " 3 " in quotes gives 3 while "4 4" fails on the blank between its
  // digits.
  const WholeNumberCase kCases[] = {
      {setting::kConnections, "connections=0\r\n", std::nullopt, kError + "'0'"},
      {setting::kConnections, "connections=65\r\n", std::nullopt, kError + "'65'"},
      {setting::kConnections, "connections=-1\r\n", std::nullopt, kError + "'-1'"},
      {setting::kConnections, "connections=+2\r\n", std::nullopt, kError + "'+2'"},
      {setting::kConnections, "connections=2.0\r\n", std::nullopt, kError + "'2.0'"},
      {setting::kConnections, "connections=4 4\r\n", std::nullopt, kError + "'4 4'"},
      {setting::kConnections, "connections=abc\r\n", std::nullopt, kError + "'abc'"},
      {setting::kConnections, "connections=99999999999\r\n", std::nullopt,
       kError + "'99999999999'"},
      {setting::kConnections, "connections=065\r\n", std::nullopt, kError + "'065'"},
      {setting::kConnections, "connections=\" 3 \"\r\n", 3, ""},
      {setting::kConnections, "connections=\r\n", 1, ""},
      {setting::kConnections, "", 1, ""},
      {setting::kConnections, "connections=64\r\n", 64, ""},
      {setting::kConnections, "connections=01\r\n", 1, ""},
      {setting::kConnections, "connections=064\r\n", 64, ""},
  };
  for (const WholeNumberCase& c : kCases) ExpectChecked(c);
}

TEST(CheckWholeNumberTest, ConnectWaitFromZeroToAnHour) {
  const std::string kError = "connectWait must be a whole number from 0 to 3600, not ";
  // Zero lies inside this range, so "0" gives 0, while an empty value gives the default of 120.
  // "3601" is still within the range at 360 and is refused on its last digit.
  const WholeNumberCase kCases[] = {
      {setting::kConnectWait, "", 120, ""},
      {setting::kConnectWait, "connectWait=\r\n", 120, ""},
      {setting::kConnectWait, "connectWait=0\r\n", 0, ""},
      {setting::kConnectWait, "connectWait=3600\r\n", 3600, ""},
      {setting::kConnectWait, "connectWait= 30 \r\n", 30, ""},
      {setting::kConnectWait, "connectWait=0120\r\n", 120, ""},
      {setting::kConnectWait, "connectWait=3601\r\n", std::nullopt, kError + "'3601'"},
      {setting::kConnectWait, "connectWait=-1\r\n", std::nullopt, kError + "'-1'"},
      {setting::kConnectWait, "connectWait=+5\r\n", std::nullopt, kError + "'+5'"},
      {setting::kConnectWait, "connectWait=1.5\r\n", std::nullopt, kError + "'1.5'"},
      {setting::kConnectWait, "connectWait=2 m\r\n", std::nullopt, kError + "'2 m'"},
      {setting::kConnectWait, "connectWait=99999999999\r\n", std::nullopt,
       kError + "'99999999999'"},
  };
  for (const WholeNumberCase& c : kCases) ExpectChecked(c);
}

TEST(CheckWholeNumberTest, AnswerWaitFromTenSecondsToADay) {
  const std::string kError = "answerWait must be a whole number from 10 to 86400, not ";
  // The low end can be checked only after the last digit: "0600" passes through 0 and 6 on its way
  // to 600, while "9" ends below 10 and is refused. A quoted blank is not an empty value, so the
  // default does not step in; trimming leaves nothing to read, and the error shows the blank as it
  // was read.
  const WholeNumberCase kCases[] = {
      {setting::kAnswerWait, "answerWait=9\r\n", std::nullopt, kError + "'9'"},
      {setting::kAnswerWait, "answerWait=86401\r\n", std::nullopt, kError + "'86401'"},
      {setting::kAnswerWait, "answerWait=0\r\n", std::nullopt, kError + "'0'"},
      {setting::kAnswerWait, "answerWait=-60\r\n", std::nullopt, kError + "'-60'"},
      {setting::kAnswerWait, "answerWait=+60\r\n", std::nullopt, kError + "'+60'"},
      {setting::kAnswerWait, "answerWait=60.0\r\n", std::nullopt, kError + "'60.0'"},
      {setting::kAnswerWait, "answerWait=1e3\r\n", std::nullopt, kError + "'1e3'"},
      {setting::kAnswerWait, "answerWait=6 0\r\n", std::nullopt, kError + "'6 0'"},
      {setting::kAnswerWait, "answerWait=abc\r\n", std::nullopt, kError + "'abc'"},
      {setting::kAnswerWait, "answerWait=99999999999\r\n", std::nullopt, kError + "'99999999999'"},
      {setting::kAnswerWait, "answerWait=\" \"\r\n", std::nullopt, kError + "' '"},
      {setting::kAnswerWait, "", 3600, ""},
      {setting::kAnswerWait, "answerWait=\r\n", 3600, ""},
      {setting::kAnswerWait, "answerWait=10\r\n", 10, ""},
      {setting::kAnswerWait, "answerWait=86400\r\n", 86400, ""},
      {setting::kAnswerWait, "answerWait= 0600 \r\n", 600, ""},
  };
  for (const WholeNumberCase& c : kCases) ExpectChecked(c);
}

TEST(CheckWholeNumberTest, KeepLogsFromZeroToAHundred) {
  const std::string kError = "keepLogs must be a whole number from 0 to 100, not ";
  // The default equals the low end here, so a missing line and an explicit 0 give the same result.
  // Quotes are gone before the check, so "100" in quotes is the number 100.
  const WholeNumberCase kCases[] = {
      {setting::kKeepLogs, "", 0, ""},
      {setting::kKeepLogs, "keepLogs= 0 \r\n", 0, ""},
      {setting::kKeepLogs, "keepLogs=\"100\"\r\n", 100, ""},
      {setting::kKeepLogs, "keepLogs=two\r\n", std::nullopt, kError + "'two'"},
      {setting::kKeepLogs, "keepLogs=101\r\n", std::nullopt, kError + "'101'"},
      {setting::kKeepLogs, "keepLogs=-1\r\n", std::nullopt, kError + "'-1'"},
  };
  for (const WholeNumberCase& c : kCases) ExpectChecked(c);
}

TEST(CutValueErrorTest, SaysWhatWouldBeCutAndTheLimit) {
  // The 254 comes from IniFile::kMaxValueLength, so a change of that constant must be followed in
  // both texts here.
  EXPECT_EQ(CutValueError("passWord"),
            "passWord is longer than the 254 characters a setting can hold and would be cut");
  // The argument goes in front unchanged, so a phrase works as well as a key.
  EXPECT_EQ(CutValueError("the name of tag 3"),
            "the name of tag 3 is longer than the 254 characters a setting can hold and would be "
            "cut");
}

}  // namespace
}  // namespace quorvel
