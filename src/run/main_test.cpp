#include "run/main.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "historian/fake_provider.h"
#include "platform/fake_env.h"
#include "support/log_lines.h"

namespace quorvel {
namespace {

constexpr const char* kLog = "/work/quorvel.log";
const std::string kUnhandled = "ERROR | Unhandled error in Quorvel: ";

using test_support::Durations;
using test_support::StripLogText;

// The lines of `log` from the first one equal to `first` to the end; empty
// when there is none.
std::vector<std::string> From(const std::vector<std::string>& log, const std::string& first) {
  const auto found = std::find(log.begin(), log.end(), first);
  return {found, log.end()};
}

class MainTest : public ::testing::Test {
 protected:
  RunOutcome Run(const std::string& command = "s.ini 201802140000 201802160000") {
    Main main(env_, historian_.Opener());
    return main.Run(command);
  }
  void Settings(const std::string& text) { env_.AddFile("/work/s.ini", text); }
  std::vector<std::string> Log() { return StripLogText(env_.FileContent(kLog), Durations::kKept); }

  FakeEnv env_;
  FakeHistorian historian_;
};

// The log lines of a run of s.ini over 14 and 15 February 2018 with the
// default settings, up to the tag list.
const std::vector<std::string> kPrologue = {
    "DEBUG | started in : /work",
    "DEBUG | commandline: s.ini 201802140000 201802160000",
    "DEBUG | iniFile    : s.ini",
    "DEBUG | startDate  : 201802140000",
    "DEBUG | endDate    : 201802160000",
    "DEBUG |  1 2018-02-14",
    "DEBUG |  2 2018-02-15",
    "DEBUG |  3 2018-02-16",
    "DEBUG | server     : ",
    "DEBUG | user       : ",
    "DEBUG | tagfile    : ",
    "DEBUG | sqlQuery   : SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND "
    "timezone=0 AND daylightsavingtime = false AND samplingMode='RawBynumber' AND Direction = "
    "'Backward'  AND numberOfSamples = 100000 AND TagName = ? ",
    "DEBUG | reading tags ",
    "DEBUG | Reading tags from inifile"};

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

TEST_F(MainTest, EveryStepLogsItsLinesInOrder) {
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  historian_.Queue(
      FakeAnswer::Rows({{TimestampFromCivil({2018, 2, 15, 6, 0, 0, 0}), 1.5, Text("Good")}}));
  EXPECT_EQ(Run().exit_status, 0);
  std::vector<std::string> expected = kPrologue;
  expected.insert(expected.end(),
                  {"DEBUG | number of tags:  1 ", "DEBUG | connecting to srv ",
                   "DEBUG | connected succesfully", "DEBUG | reading tag  1 T1",
                   "DEBUG |  1  values read in  0.25  seconds", "DEBUG | Finished succesfully"});
  EXPECT_EQ(Log(), expected);
}

TEST_F(MainTest, NegativeTagCountIsShownAndExportsNothing) {
  Settings("[Tags]\r\nnumberOfTags=-3\r\n1 Tag=T1\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(From(Log(), "DEBUG | number of tags: -3 "),
            (std::vector<std::string>{"DEBUG | number of tags: -3 ", "WARN | no tags to export",
                                      "DEBUG | connecting to srv ", "DEBUG | connected succesfully",
                                      "DEBUG | Finished succesfully"}));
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
  EXPECT_EQ(From(Log(), "DEBUG | reading tag  1 "),
            (std::vector<std::string>{
                "DEBUG | reading tag  1 ", "DEBUG |  0  values read in  0.25  seconds",
                "WARN | no samples in the period for tag ", "DEBUG | reading tag  2 T2",
                "DEBUG |  0  values read in  0.25  seconds",
                "WARN | no samples in the period for tag T2", "DEBUG | Finished succesfully"}));
}

TEST_F(MainTest, DurationComesFromTheMonotonicClockAcrossMidnight) {
  env_.SetNow({2018, 2, 16, 23, 59, 59, 0});
  env_.SetClockStep(1);
  env_.SetMonotonicStep(1.5);
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  const std::vector<std::string> tail = From(Log(), "DEBUG | reading tag  1 T1");
  ASSERT_EQ(tail.size(), 4u);
  EXPECT_EQ(tail[1], "DEBUG |  0  values read in  1.5  seconds");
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
  EXPECT_EQ(From(Log(), "DEBUG | reading tag  2 T2"),
            (std::vector<std::string>{"DEBUG | reading tag  2 T2",
                                      kUnhandled + "query: TagName is missing"}));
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
  EXPECT_EQ(From(Log(), "DEBUG | reading tag  2 T2"),
            (std::vector<std::string>{
                "DEBUG | reading tag  2 T2",
                kUnhandled + "cannot write '/work/20180216_124848_T1.csv.part': Input/output error",
                kUnhandled + "query: TagName is missing"}));
  EXPECT_FALSE(env_.HasFile("/work/20180216_124848_T1.csv"));
}

TEST_F(MainTest, RefusedOpenEndsTheRunBeforeAnyExportFile) {
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  historian_.FailOpen("login refused for user 'op'");
  EXPECT_EQ(Run().exit_status, 1);
  EXPECT_EQ(From(Log(), "DEBUG | connecting to srv "),
            (std::vector<std::string>{"DEBUG | connecting to srv ",
                                      kUnhandled + "login refused for user 'op'"}));
  EXPECT_EQ(env_.FilesIn("/work"), (std::vector<std::string>{"/work/quorvel.log", "/work/s.ini"}));
}

TEST_F(MainTest, OverflowingTagCountEndsTheRun) {
  const struct {
    const char* count;
    const char* shown;
  } cases[] = {{"1e12", "1e+12"}, {"2147483648", "2147483648"}, {"-2147483649", "-2147483649"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    FakeEnv env;
    env.AddFile("/work/s.ini", std::string("[Tags]\r\nnumberOfTags=") + c.count + "\r\n");
    Main main(env, historian_.Opener());
    EXPECT_EQ(main.Run("s.ini 201802140000 201802160000").exit_status, 1);
    const std::vector<std::string> log = StripLogText(env.FileContent(kLog));
    EXPECT_EQ(From(log, "DEBUG | Reading tags from inifile"),
              (std::vector<std::string>{"DEBUG | Reading tags from inifile",
                                        kUnhandled + "Overflow: numberOfTags is " + c.shown +
                                            ", which is outside -2147483648..2147483647"}));
  }
}

TEST_F(MainTest, EndBeforeStartFailsTheSplitAndReadsNoSettings) {
  const RunOutcome outcome = Run("s.ini 201802160000 201802140000");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "DEBUG | started in : /work",
                       "DEBUG | commandline: s.ini 201802160000 201802140000",
                       "DEBUG | iniFile    : s.ini", "DEBUG | startDate  : 201802160000",
                       "DEBUG | endDate    : 201802140000",
                       "ERROR | The end of the period (2018-02-14 00:00:00) lies a day or more "
                       "before its start (2018-02-16 00:00:00)"}));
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
    const std::vector<std::string> log = StripLogText(env.FileContent(kLog));
    const auto query = std::find_if(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("DEBUG | sqlQuery");
    });
    ASSERT_NE(query, log.end());
    ASSERT_NE(query + 1, log.end());
    EXPECT_EQ(*(query + 1), c.warns ? "WARN | daylightsavingtime is true, but the host's time "
                                      "zone keeps no daylight saving time"
                                    : "DEBUG | reading tags ");
  }
}

TEST_F(MainTest, LogWriteFailureGivesExitOneAndAConsoleMessage) {
  Settings("");
  env_.FailWritesAfter(kLog, 200, "No space left on device");
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.console_message,
            "quorvel: Unhandled error in Quorvel: cannot write '/work/quorvel.log': No space left "
            "on device (the run log '/work/quorvel.log' could not take this line)");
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
  EXPECT_EQ(From(Log(), "DEBUG |  3 2018-02-16"),
            (std::vector<std::string>{
                "DEBUG |  3 2018-02-16", "WARN | outputDir does not exist, but will be created",
                kUnhandled + "cannot create directory '/work/a/b': No such file or "
                             "directory"}));
}

}  // namespace
}  // namespace quorvel
