#include "run/main.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "historian/fake_provider.h"
#include "platform/fake_env.h"

namespace quorvel {
namespace {

constexpr const char* kLog = "/work/quorvel.log";

// The messages of a log, without the level word, the date-time and the
// print-zone padding (both are checked by the run log's own tests).
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find("\r\n", start);
    std::string line = log.substr(start, end - start);
    messages.push_back(line.substr(0, 5) + "|" + line.substr(line[14] == '2' ? 42 : 14));
    start = end + 2;
  }
  return messages;
}

class MainTest : public ::testing::Test {
 protected:
  RunOutcome Run(const std::string& command = "s.ini 201802140000 201802160000") {
    Main main(env_, historian_.Opener());
    return main.Run(command);
  }
  void Settings(const std::string& text) { env_.AddFile("/work/s.ini", text); }
  std::vector<std::string> Log() { return Messages(env_.FileContent(kLog)); }

  FakeEnv env_;
  FakeHistorian historian_;
};

TEST_F(MainTest, HandsTheLoginToTheHistorianIntactAndNeverLogsThePassword) {
  Settings(
      "[Historian]\r\nserver=\"/data/my;archive.qva\"\r\nuserName= op'erator \r\n"
      "passWord=pa;ss\"word\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  ASSERT_EQ(historian_.targets().size(), 1u);
  EXPECT_EQ(historian_.targets()[0].data_source, "/data/my;archive.qva");
  EXPECT_EQ(historian_.targets()[0].user_id, "op'erator");
  EXPECT_EQ(historian_.targets()[0].password, "pa;ss\"word");
  const std::string log = env_.FileContent(kLog);
  EXPECT_EQ(log.find("pa;ss"), std::string::npos);
  EXPECT_EQ(log.find("Provider="), std::string::npos);
  EXPECT_EQ(historian_.sessions_closed(), 1u);
}

TEST_F(MainTest, NegativeTagCountIsShownAndExportsNothing) {
  Settings("[Tags]\r\nnumberOfTags=-3\r\n1 Tag=T1\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(log[14], "DEBUG|number of tags: -3 ");
  EXPECT_EQ(log.back(), "DEBUG|Finished succesfully");
  EXPECT_TRUE(historian_.queries().empty());
  EXPECT_EQ(historian_.sessions_opened(), 1u);
}

TEST_F(MainTest, MissingTagKeyIsAnEmptyTagName) {
  Settings("[Tags]\r\nnumberOfTags=2\r\n2 Tag=T2\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_TRUE(env_.HasFile("/work/20180216_124848_.csv"));
  EXPECT_TRUE(env_.HasFile("/work/20180216_124848_T2.csv"));
  ASSERT_EQ(historian_.queries().size(), 4u);
  EXPECT_TRUE(historian_.queries()[0].ends_with("AND TagName = ")) << historian_.queries()[0];
  const std::vector<std::string> log = Log();
  EXPECT_EQ(log[17], "DEBUG|reading tag  1 ");
  EXPECT_EQ(log[18], "DEBUG| 0  values read in  0.25  seconds");
}

TEST_F(MainTest, DurationComesFromTheMonotonicClockAcrossMidnight) {
  env_.SetNow({2018, 2, 16, 23, 59, 59, 0});
  env_.SetClockStep(1);
  env_.SetMonotonicStep(1.5);
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(Log()[18], "DEBUG| 0  values read in  1.5  seconds");
}

TEST_F(MainTest, HistorianErrorEndsTheRunWithTheUnhandledErrorLine) {
  Settings("[Tags]\r\nnumberOfTags=2\r\n1 Tag=T1\r\n2 Tag=T2\r\n");
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::QueryError("query: TagName is missing"));
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.console_message, "");
  EXPECT_EQ(Log().back(), "ERROR|Unhandled error in Quorvel: query: TagName is missing");
  EXPECT_TRUE(env_.HasFile("/work/20180216_124848_T1.csv"));
  EXPECT_TRUE(env_.HasFile("/work/20180216_124848_T2.csv.part"));
}

TEST_F(MainTest, FailingSyncOfATagIsLoggedBeforeTheErrorThatFollowedIt) {
  // T1's file is still being synced when T2's query fails; both errors are
  // logged, T1's first.
  Settings("[Tags]\r\nnumberOfTags=2\r\n1 Tag=T1\r\n2 Tag=T2\r\n");
  env_.FailClose("/work/20180216_124848_T1.csv.part", "Input/output error");
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::QueryError("query: TagName is missing"));
  EXPECT_EQ(Run().exit_status, 1);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            "ERROR|Unhandled error in Quorvel: cannot write "
            "'/work/20180216_124848_T1.csv.part': Input/output error");
  EXPECT_EQ(log.back(), "ERROR|Unhandled error in Quorvel: query: TagName is missing");
  EXPECT_FALSE(env_.HasFile("/work/20180216_124848_T1.csv"));
}

TEST_F(MainTest, RefusedOpenEndsTheRunBeforeAnyExportFile) {
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  historian_.FailOpen("login refused for user 'op'");
  EXPECT_EQ(Run().exit_status, 1);
  EXPECT_EQ(Log().back(), "ERROR|Unhandled error in Quorvel: login refused for user 'op'");
  EXPECT_EQ(env_.FilesIn("/work"), (std::vector<std::string>{"/work/quorvel.log", "/work/s.ini"}));
}

TEST_F(MainTest, DaylightSavingWarningLooksAtEveryYearOfThePeriod) {
  // 1 July 2019, noon UTC: a zone that keeps daylight saving in 2019 only.
  const std::int64_t july_2019 = 1'561'982'400;
  const struct {
    const char* period;
    bool warns;
  } cases[] = {
      {"s.ini 201802140000 201802160000", true},
      {"s.ini 201812310000 201901020000", false},
      {"s.ini 201901020000 201901011200", false},  // no window: its one boundary is in 2019
      {"s.ini 202001010000 202001020000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    FakeEnv env;
    env.SetDaylightSaving([&](std::int64_t utc_seconds) { return utc_seconds == july_2019; });
    env.AddFile("/work/s.ini", "[Historian]\r\ndaylightsavingtime=true\r\n");
    Main main(env, historian_.Opener());
    EXPECT_EQ(main.Run(c.period).exit_status, 0);
    const std::vector<std::string> log = Messages(env.FileContent(kLog));
    const auto query = std::find_if(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("DEBUG|sqlQuery");
    });
    ASSERT_NE(query, log.end());
    ASSERT_NE(query + 1, log.end());
    EXPECT_EQ(*(query + 1), c.warns ? "WARN |daylightsavingtime is true, but the host's time "
                                      "zone keeps no daylight saving time"
                                    : "DEBUG|reading tags ");
  }
}

TEST_F(MainTest, OverflowingTagCountEndsTheRun) {
  for (const char* count : {"1e12", "2147483648", "-2147483649"}) {
    FakeEnv env;
    env.AddFile("/work/s.ini", std::string("[Tags]\r\nnumberOfTags=") + count + "\r\n");
    Main main(env, historian_.Opener());
    EXPECT_EQ(main.Run("s.ini 201802140000 201802160000").exit_status, 1) << count;
    const std::vector<std::string> log = Messages(env.FileContent(kLog));
    EXPECT_EQ(log.back().rfind("ERROR|Unhandled error in Quorvel: ", 0), 0u) << log.back();
  }
}

TEST_F(MainTest, EndBeforeStartFailsTheSplitAndReadsNoSettings) {
  const RunOutcome outcome = Run("s.ini 201802160000 201802140000");
  EXPECT_EQ(outcome.exit_status, 1);
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log.back().substr(0, 6), "ERROR|");
}

TEST_F(MainTest, LogWriteFailureGivesExitOneAndAConsoleMessage) {
  Settings("");
  env_.FailWritesAfter(kLog, 200, "No space left on device");
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.console_message.find("No space left on device"), std::string::npos)
      << outcome.console_message;
}

TEST_F(MainTest, LogThatCannotBeCreatedEndsTheRunAtOnce) {
  env_.FailCreate(kLog, "Permission denied");
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(
      outcome.console_message,
      "quorvel: cannot create the run log: cannot create '/work/quorvel.log': Permission denied");
  EXPECT_EQ(historian_.sessions_opened(), 0u);
}

TEST_F(MainTest, OutputDirectoryThatCannotBeCreatedEndsTheRun) {
  Settings("[General]\r\noutputDir=/work/a/b\r\n");
  EXPECT_EQ(Run().exit_status, 1);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(log[log.size() - 2], "WARN |outputDir does not exist, but will be created");
  EXPECT_EQ(
      log.back(),
      "ERROR|Unhandled error in Quorvel: cannot create directory '/work/a/b': No such file or "
      "directory");
}

}  // namespace
}  // namespace quorvel
