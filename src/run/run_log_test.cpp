#include "src/run/run_log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

TEST(MoveToNextPrintZoneTest, PadsToTheNextZoneOfFourteenColumns) {
  const struct {
    std::string line;
    std::size_t expected_length;
  } cases[] = {
      {"DEBUG", 14},
      {"ERROR", 14},
      {"WARN", 14},
      {std::string(14, 'x'), 14},
      {std::string(15, 'x'), 28},
      {std::string(14, 'x') + "2018-02-14 07:09:03", 42},
      {std::string(14, 'x') + "2018-02-14", 28},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    MoveToNextPrintZone(line);
    EXPECT_EQ(line.size(), c.expected_length) << c.line;
  }
}

TEST(MoveToNextPrintZoneTest, CountsCharactersNotBytes) {
  std::string line = "\xC3\xA9t\xC3\xA9";  // three characters in five bytes
  MoveToNextPrintZone(line);
  // Three columns need 11 blanks to reach 14, giving 16 bytes; counting bytes would add only 9.
  EXPECT_EQ(line.size(), 5u + 11u);
}

class RunLogTest : public ::testing::Test {
 protected:
  FakeEnv env_;
  const std::string path_ = "/work/quorvel.log";
};

TEST_F(RunLogTest, LinesPlaceLevelTimeAndMessageInPrintZones) {
  env_.SetNow({2018, 2, 16, 12, 48, 48, 0});
  auto log = RunLog::Create(env_, path_);
  log->Debug("started in : /work");
  log->Warn("Using defaults.");
  log->WriteWithoutTime(LogLevel::kError, "Error readFile x: No such file or directory");
  // At midnight the expected text has the date alone. Its 10 columns after the level zone end at
  // 24, so 4 blanks lead to the message at 28, against 42 after a full date-time.
  env_.SetNow({2018, 2, 17, 0, 0, 0, 0});
  log->Error("at midnight");
  log->Close();
  EXPECT_EQ(env_.FileContent(path_),
            "DEBUG         2018-02-16 12:48:48         started in : /work\r\n"
            "WARN          2018-02-16 12:48:48         Using defaults.\r\n"
            "ERROR         Error readFile x: No such file or directory\r\n"
            "ERROR         2018-02-17    at midnight\r\n");
  EXPECT_TRUE(log->wrote_error());
}

// Regression: a description's binary content quoted into an ERROR line
// split it at its CR; a terminal's escape sequences went to the report.
TEST_F(RunLogTest, OutsideTextInAMessageNeverSplitsALine) {
  env_.SetNow({2018, 2, 16, 12, 48, 48, 0});
  const std::string message = "unknown section [a\rb\nc\x1B[2J\xC2\x85]; M\xC3\xBChle";
  const std::string shown = "unknown section [a\\x0Db\\x0Ac\\x1B[2J\\u0085]; M\xC3\xBChle";
  auto log = RunLog::Create(env_, path_);
  log->Error(message);
  log->WriteWithoutTime(LogLevel::kWarn, message);
  log->Close();
  EXPECT_EQ(env_.FileContent(path_), "ERROR         2018-02-16 12:48:48         " + shown +
                                         "\r\n"
                                         "WARN          " +
                                         shown + "\r\n");
  auto report = RunLog::CreateCheckReport(env_, env_.OpenStandardOutput());
  report->Debug(message);
  report->Warn(message);
  report->Error(message);
  report->FinishCheck();
  report->Close();
  EXPECT_EQ(env_.StandardOutput(), shown + "\nwarning: " + shown + "\nproblem: " + shown +
                                       "\ncheck: tonight's run would fail: 1 problems\n");
}

TEST_F(RunLogTest, CreationReplacesAnEarlierLog) {
  env_.AddFile(path_, "old run\r\n");
  auto log = RunLog::Create(env_, path_);
  log->Close();
  EXPECT_EQ(env_.FileContent(path_), "");
  EXPECT_FALSE(log->wrote_error());
}

TEST_F(RunLogTest, FailingWriteAndCloseAreErrors) {
  // The level word and its padding alone take 14 bytes, so the first line passes this limit
  // whatever its message.
  env_.FailWritesAfter(path_, 10, "No space left on device");
  auto log = RunLog::Create(env_, path_);
  EXPECT_THROW(log->Debug("a line longer than ten bytes"), SystemError);

  // Declared before the log that refers to it, so it is destroyed after that log.
  FakeEnv other;
  other.FailClose(path_, "Input/output error");
  auto second = RunLog::Create(other, path_);
  EXPECT_THROW(second->Close(), SystemError);
}

TEST_F(RunLogTest, ACheckReportWarnsOnceAndCountsItsWarningsInTheVerdict) {
  const struct {
    const char* name;
    std::vector<std::pair<LogLevel, std::string>> lines;
    std::string report;
  } kCases[] = {
      {"clean",
       {{LogLevel::kDebug, "reading tags "}},
       "reading tags \ncheck: tonight's run would start cleanly\n"},
      {"one warning, given twice",
       {{LogLevel::kWarn, "unknown key 'x' in [General]"},
        {LogLevel::kDebug, "reading tags "},
        {LogLevel::kWarn, "unknown key 'x' in [General]"}},
       "warning: unknown key 'x' in [General]\nreading tags \n"
       "check: tonight's run would start cleanly, with 1 warnings\n"},
      {"two warnings",
       {{LogLevel::kWarn, "a"}, {LogLevel::kWarn, "b"}},
       "warning: a\nwarning: b\ncheck: tonight's run would start cleanly, with 2 warnings\n"},
      {"a problem after a warning",
       {{LogLevel::kWarn, "a"}, {LogLevel::kError, "iniFile does not exist"}},
       "warning: a\nproblem: iniFile does not exist\n"
       "check: tonight's run would fail: 1 problems\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    auto log = RunLog::CreateCheckReport(env, env.CreateFile("/out", CreateMode::kTruncate));
    for (const auto& [level, message] : c.lines) log->Write(level, message);
    log->FinishCheck();
    log->Close();
    EXPECT_EQ(env.FileContent("/out"), c.report);
  }
}

}  // namespace
}  // namespace quorvel
