// End-to-end runs of what the command line asks before a run: an option
// the program does not know ends it at once with exit status 2, a word on
// standard error and nothing else, while a settings file whose name starts
// with '-' is still run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace quorvel::e2e {
namespace {

const std::string kLastNight = "DEBUG         2018-02-16 01:00:00       Finished succesfully\r\n";

TEST(CommandLineTest, AnUnknownOptionExitsWithTwoAndTouchesNothing) {
  const struct {
    std::vector<std::string> arguments;
    bool old_log;  // a log of last night is there before
  } kCases[] = {
      {{"--hlep"}, true},
      {{"--hlep"}, false},
      {{"-v"}, true},
      {{"-H"}, false},
      {{"--"}, true},
      {{"-x", "201802140000", "201802160000"}, true},
      {{"--verbose", "s.ini", "201802140000", "201802160000"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments[0] + (c.old_log ? " (with a log)" : " (without a log)"));
    TempDir dir;
    WriteFile(dir / "s.ini", "[Historian]\r\nserver=plant.qva\r\n");
    if (c.old_log) WriteFile(dir / "quorvel.log", kLastNight);
    const std::vector<std::string> before = ListDirectory(dir.path());
    std::vector<std::string> argv = {QUORVEL_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = RunProgram(argv, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              "quorvel: unknown option '" + c.arguments[0] + "'; see quorvel --help\n");
    EXPECT_EQ(ListDirectory(dir.path()), before);
    if (c.old_log) {
      EXPECT_EQ(ReadFile(dir / "quorvel.log"), kLastNight);
    }
  }
}

TEST(CommandLineTest, ASettingsFileNamedLikeAnOptionIsRun) {
  TempDir dir;
  { ArchiveBuilder archive(dir / "plant.qva"); }
  WriteFile(dir / "-night.ini", "[Historian]\r\nserver=plant.qva\r\n");
  const ProgramResult result =
      RunProgram({QUORVEL_BINARY, "-night.ini", "201802140000", "201802160000"}, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "");
  const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "DEBUG | iniFile    : -night.ini");
  EXPECT_EQ(log.back(), "DEBUG | Finished succesfully");
}

}  // namespace
}  // namespace quorvel::e2e
