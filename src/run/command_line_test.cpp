#include "src/run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

struct ThreeTokens {
  const char* text;
  const char* first;
  const char* second;
  const char* third;
};

TEST(RequestOfTest, OptionsAreKnownOnlyAloneOrFirstAndFilesNamedLikeOptionsStaySettings) {
  const auto exists = [](const std::string& path) { return path == "-odd.ini" || path == "-"; };
  const struct {
    std::vector<const char*> arguments;
    ProgramRequest expected;
  } kCases[] = {
      {{}, ProgramRequest::kRun},
      {{"s.ini", "201802140000", "201802160000"}, ProgramRequest::kRun},
      {{"--help"}, ProgramRequest::kHelp},
      {{"-h"}, ProgramRequest::kHelp},
      {{"--version"}, ProgramRequest::kVersion},
      {{"--help", "201802140000", "201802160000"}, ProgramRequest::kRun},
      {{"--version", "x"}, ProgramRequest::kRun},
      {{"--hlep"}, ProgramRequest::kUnknownOption},
      {{"-v"}, ProgramRequest::kUnknownOption},
      {{"--"}, ProgramRequest::kUnknownOption},
      {{"-x", "201802140000", "201802160000"}, ProgramRequest::kUnknownOption},
      {{"-odd.ini", "201802140000", "201802160000"}, ProgramRequest::kRun},
      {{"-"}, ProgramRequest::kRun},
      {{"s.ini", "--hlep"}, ProgramRequest::kRun},
      {{"-H"}, ProgramRequest::kUnknownOption},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(argument) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(RequestOf(c.arguments, exists), c.expected);
  }
  EXPECT_EQ(UnknownOptionMessage("--hlep"), "quorvel: unknown option '--hlep'; see quorvel --help");
}

TEST(GetNextTokenTest, ThreeCallsAsTheRunMakesThem) {
  const ThreeTokens cases[] = {
      {"./quorvel.ini '201802140000' '201802160000'", "./quorvel.ini", "201802140000",
       "201802160000"},
      {"a b c", "a", "b", "c"},
      {"\"/my dir/q.ini\" 201802140000 201802160000", "/my dir/q.ini", "201802140000",
       "201802160000"},
      {"'a','b' c", "a", "b", "c"},
      {"'a', 'b' c", "a", "", "b"},
      {"'unclosed b c", "", "unclosed", "b"},
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"' x ' y z", "x", "y", "z"},
      {"a, b", "a,", "b", ""},
      {"'a'b c", "a", "b", "c"},
      {"'S''E'", "S", "E", ""},
      {"'' b c", "", "b", "c"},
      {"a\tb c", "a\tb", "c", ""},
      {"a b c d e", "a", "b", "c"},
      {"  a   b  ", "a", "b", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(GetNextToken(text), c.first) << "text: " << c.text;
    EXPECT_EQ(GetNextToken(text), c.second) << "text: " << c.text;
    EXPECT_EQ(GetNextToken(text), c.third) << "text: " << c.text;
  }
}

TEST(GetNextTokenTest, UnclosedQuoteLeavesTheRestWithoutItsQuote) {
  std::string text = "'unclosed b";
  EXPECT_EQ(GetNextToken(text), "");
  EXPECT_EQ(text, "unclosed b");
}

TEST(GetNextTokenTest, ChoosesTheDelimiter) {
  const struct {
    const char* text;
    const char* delimiter;
    const char* token;
    const char* rest;
  } cases[] = {
      {"a;b;c", ";", "a", "b;c"},
      {"a;b", "  ;", "a", "b"},  // leading blanks of a delimiter are removed
      {"a  b", "  ", "a", "b"},  // a delimiter of blanks only is kept as it is
      {"a b", "", "a", "b"},     // empty: one blank
      {"ab--cd--e", "--", "ab", "cd--e"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(GetNextToken(text, c.delimiter), c.token) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(GetNextTokenTest, LongTokensAndOddBytesNeverFail) {
  std::string text = std::string(100'000, 'x') + std::string("\0 y", 3);
  EXPECT_EQ(GetNextToken(text).size(), 100'001u);
  EXPECT_EQ(GetNextToken(text), "y");
}

TEST(CommandTextTest, JoinsArgumentsQuotingEmptyOnesAndOnesWithBlanks) {
  const struct {
    std::vector<const char*> arguments;
    const char* expected;
  } cases[] = {
      {{}, ""},
      {{"q.ini", "201802140000", "201802160000"}, "q.ini 201802140000 201802160000"},
      {{"my settings.ini", "a"}, "\"my settings.ini\" a"},
      {{""}, "\"\""},
      {{"a\tb"}, "a\tb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandTextFromArguments(c.arguments), c.expected);
  }
}

TEST(CommandTextTest, DefaultNamesTheProgramsSettingsFile) {
  EXPECT_EQ(DefaultCommandText("quorvel", "201802140000", "201802160000"),
            "./quorvel.ini '201802140000' '201802160000'");
  EXPECT_EQ(DefaultCommandText("quorvel", "201802140000", "201802160000", '\\'),
            ".\\quorvel.ini '201802140000' '201802160000'");
}

}  // namespace
}  // namespace quorvel
