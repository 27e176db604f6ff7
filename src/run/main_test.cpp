/*
 * Runs whole exports and dry runs through Main on a fake host with fake historians, and compares
 * the log, the files and the exit status with what a user should find. One historian hands out
 * queued answers query by query, for tests that know the order of the queries; the other answers
 * from a fixed set of samples and can be asked by several threads at once. The usual period makes
 * two day windows, asked newest first, so a tag costs two queries. The tests of several
 * connections hold a run on four against the same run on one.
 */
#include "src/run/main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/raw_data_query.h"
#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"
#include "src/run/testing/log_lines.h"

namespace quorvel {
namespace {

// Main builds this path itself, from the fake host's current directory and its program name.
constexpr const char* kLog = "/work/quorvel.log";
// Level and prefix of the line that Main's catch-all writes for an error no step handled; the
// tests add the error's own text.
const std::string kUnhandled = "ERROR | Unhandled error in Quorvel: ";

using test_support::Durations;
using test_support::StripLogText;

// The lines of `log` from the first one equal to `first` to the end; empty
// when there is none.
std::vector<std::string> From(const std::vector<std::string>& log, const std::string& first) {
  const auto found = std::find(log.begin(), log.end(), first);
  return {found, log.end()};
}

// A fresh host and historian for each test. The default command names s.ini relative to /work and
// gives three day boundaries, hence two windows, 14 to 15 and 15 to 16 February. Main lives only
// inside Run, so a test looks at what a finished and destroyed run left behind.
class MainTest : public ::testing::Test {
 protected:
  RunOutcome Run(const std::string& command = "s.ini 201802140000 201802160000") {
    Main main(env_, historian_.Opener());
    return main.Run(command);
  }
  void Settings(const std::string& text) { env_.AddFile("/work/s.ini", text); }
  // Durations can stay in the text because the fake monotonic clock moves a fixed step with each
  // reading, 0.25 seconds unless a test sets another.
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

// The values hold the semicolons and quotes that have a meaning in a connection string, so joining
// them without proper quoting would cut or shift a field. The quotes around the server and the
// blanks around the user name belong to the settings file and are gone on arrival; those inside a
// value stay.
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
  // Searches for the part before the quote, so that a password logged with its quote doubled or
  // escaped would be found too. The next line catches a connection string logged whole.
  EXPECT_EQ(log.find("pa;ss"), std::string::npos);
  EXPECT_EQ(log.find("Provider="), std::string::npos);
  EXPECT_EQ(historian_.sessions_closed(), 1u);
}

// The one queued answer goes to the newer window, which is asked first; the older window gets no
// rows. The monotonic clock is read four times: at the start of the run, before and after the tag,
// and for the summary. That makes 0.25 seconds for the tag and 3 x 0.25 = 0.75 for the run.
TEST_F(MainTest, EveryStepLogsItsLinesInOrder) {
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  historian_.Queue(
      FakeAnswer::Rows({{TimestampFromCivil({2018, 2, 15, 6, 0, 0, 0}), 1.5, Text("Good")}}));
  EXPECT_EQ(Run().exit_status, 0);
  std::vector<std::string> expected = kPrologue;
  expected.insert(
      expected.end(),
      {"DEBUG | number of tags:  1 ", "DEBUG | connecting to srv ", "DEBUG | connected succesfully",
       "DEBUG | reading tag  1 T1", "DEBUG |  1  values read in  0.25  seconds",
       "DEBUG | exported 1 tags, 1 rows in  0.75  seconds; connections: 1",
       "DEBUG | Finished succesfully"});
  EXPECT_EQ(Log(), expected);
}

// A negative count is no error: it counts as no tags, the tag that is listed is ignored, and the
// run still connects and ends well. The minus sign takes the place of the blank that precedes a
// positive count. Two clock readings, the start and the summary, give the 0.25 seconds.
TEST_F(MainTest, NegativeTagCountIsShownAndExportsNothing) {
  Settings("[Tags]\r\nnumberOfTags=-3\r\n1 Tag=T1\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_EQ(From(Log(), "DEBUG | number of tags: -3 "),
            (std::vector<std::string>{"DEBUG | number of tags: -3 ", "WARN | no tags to export",
                                      "DEBUG | connecting to srv ", "DEBUG | connected succesfully",
                                      "DEBUG | exported 0 tags, 0 rows in  0.25  seconds; "
                                      "connections: 1",
                                      "DEBUG | Finished succesfully"}));
  EXPECT_TRUE(historian_.queries().empty());
  EXPECT_EQ(historian_.sessions_opened(), 1u);
}

// The count decides how many tags there are, not the keys found: with `1 Tag` missing, the first
// tag has an empty name and is still queried and given a file. Two tags over two windows make the
// 4 queries, and six clock readings make 5 x 0.25 = 1.25 seconds.
TEST_F(MainTest, MissingTagKeyIsAnEmptyTagName) {
  Settings("[Tags]\r\nnumberOfTags=2\r\n2 Tag=T2\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  EXPECT_TRUE(env_.HasFile("/work/20180216_124848_.csv"));
  EXPECT_TRUE(env_.HasFile("/work/20180216_124848_T2.csv"));
  ASSERT_EQ(historian_.queries().size(), 4u);
  EXPECT_TRUE(historian_.queries()[0].ends_with("AND TagName = ")) << historian_.queries()[0];
  EXPECT_EQ(
      From(Log(), "DEBUG | reading tag  1 "),
      (std::vector<std::string>{
          "DEBUG | reading tag  1 ", "DEBUG |  0  values read in  0.25  seconds",
          "WARN | no samples in the period for tag ", "DEBUG | reading tag  2 T2",
          "DEBUG |  0  values read in  0.25  seconds", "WARN | no samples in the period for tag T2",
          "DEBUG | exported 2 tags, 0 rows in  1.25  seconds; connections: 1",
          "DEBUG | Finished succesfully"}));
}

// The time of day starts one second before midnight and moves with each reading, so a duration
// taken from it would go wrong when the day turns. The monotonic clock gets a step of its own,
// 1.5, which shows in the line which clock was used.
TEST_F(MainTest, DurationComesFromTheMonotonicClockAcrossMidnight) {
  env_.SetNow({2018, 2, 16, 23, 59, 59, 0});
  env_.SetClockStep(1);
  env_.SetMonotonicStep(1.5);
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  EXPECT_EQ(Run().exit_status, 0);
  const std::vector<std::string> tail = From(Log(), "DEBUG | reading tag  1 T1");
  // The tag's two lines, its warning of no samples, the summary and the closing line; the size is
  // asserted because tail[1] is read next.
  ASSERT_EQ(tail.size(), 5u);
  EXPECT_EQ(tail[1], "DEBUG |  0  values read in  1.5  seconds");
}

// The first three answers serve both windows of T1 and the newer one of T2, so the error strikes
// T2's older window. T1 is complete and has its final name; T2 keeps the .part name, which marks a
// file that was not finished. The log took the error, so nothing goes to the console.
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
  // The fault is tied to the .part name because a file gets its final name only once it is
  // completed. That is why no T1.csv may exist at the end, although T1's queries went well.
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

// The connection comes before the first export file is created, so a refused login leaves neither
// a .csv nor a .part, just the log and the settings.
TEST_F(MainTest, RefusedOpenEndsTheRunBeforeAnyExportFile) {
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  historian_.FailOpen("login refused for user 'op'");
  EXPECT_EQ(Run().exit_status, 1);
  EXPECT_EQ(From(Log(), "DEBUG | connecting to srv "),
            (std::vector<std::string>{"DEBUG | connecting to srv ",
                                      kUnhandled + "login refused for user 'op'"}));
  EXPECT_EQ(env_.FilesIn("/work"), (std::vector<std::string>{"/work/quorvel.log", "/work/s.ini"}));
}

// Regression: a FIFO named as the settings file or the tag file blocked the
// run (and --check) for ever, and a device or a huge file was read into
// memory without bound.
TEST_F(MainTest, ASettingsOrTagFileThatIsNoRegularFileOrTooLargeEndsTheRun) {
  const std::string settings_limit = "; a settings file is a text file of at most 64 MiB";
  const std::string tags_limit = "; a parameter file is a text file of at most 64 MiB";
  // One byte more than the 64 MiB the messages allow, to try the limit at its edge.
  const std::string huge(64 * 1024 * 1024 + 1, ';');
  // The expected lines also show where each run stops. A settings file is refused right after the
  // day list, before any setting is logged; a tag file is refused later, in the tag step, which
  // adds an error line of its own.
  const struct {
    const char* what;
    std::function<void(FakeEnv&)> set_up;
    std::string command;
    std::vector<std::string> last_lines;
  } kCases[] = {
      {"a FIFO as the settings file",
       [](FakeEnv& env) { env.AddSpecialFile("/work/pipe.ini", FileKind::kFifo); },
       "pipe.ini 201802140000 201802160000",
       {"DEBUG |  3 2018-02-16",
        "ERROR | iniFile pipe.ini is a FIFO (named pipe), not a regular file" + settings_limit}},
      {"a device as the settings file",
       [](FakeEnv& env) { env.AddSpecialFile("/dev/zero", FileKind::kCharacterDevice); },
       "/dev/zero 201802140000 201802160000",
       {"DEBUG |  3 2018-02-16",
        "ERROR | iniFile /dev/zero is a character device, not a regular file" + settings_limit}},
      {"a settings file larger than 64 MiB",
       [&huge](FakeEnv& env) { env.AddFile("/work/big.ini", huge); },
       "big.ini 201802140000 201802160000",
       {"DEBUG |  3 2018-02-16", "ERROR | iniFile big.ini is larger than 64 MiB" + settings_limit}},
      {"a FIFO as the tag file",
       [](FakeEnv& env) {
         env.AddFile("/work/s.ini", "[General]\r\ntagXmlFile=tags.xml\r\n");
         env.AddSpecialFile("/work/tags.xml", FileKind::kFifo);
       },
       "s.ini 201802140000 201802160000",
       {"DEBUG | Reading tags from PI parameter file tags.xml",
        "ERROR (no time) | Error readFile tags.xml: a FIFO (named pipe), not a regular file" +
            tags_limit,
        "ERROR | ReadTagsFromPiParameterFile not succesfull, operation cancelled."}},
      {"a tag file larger than 64 MiB",
       [&huge](FakeEnv& env) {
         env.AddFile("/work/s.ini", "[General]\r\ntagXmlFile=tags.xml\r\n");
         env.AddFile("/work/tags.xml", huge);
       },
       "s.ini 201802140000 201802160000",
       {"DEBUG | Reading tags from PI parameter file tags.xml",
        "ERROR (no time) | Error readFile tags.xml: larger than 64 MiB" + tags_limit,
        "ERROR | ReadTagsFromPiParameterFile not succesfull, operation cancelled."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    c.set_up(env);
    Main main(env, historian_.Opener());
    EXPECT_EQ(main.Run(c.command).exit_status, 1);
    const std::vector<std::string> log = StripLogText(env.FileContent(kLog));
    // The size is checked first, as the iterator arithmetic below would otherwise step before the
    // start of a shorter log.
    ASSERT_GE(log.size(), c.last_lines.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(c.last_lines.size()),
                                       log.end()),
              c.last_lines);
  }
  EXPECT_EQ(historian_.sessions_opened(), 0u);
}

// The last two counts lie one beyond each end of the 32-bit range, the first far outside it.
// Unlike a negative count within the range, which exports nothing and succeeds, these throw and
// end in the catch-all. 1e12 comes back as 1e+12: the message shows the number that was read, not
// the text that was typed.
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

// No settings file exists here. A run that went on to read its settings would log that iniFile
// does not exist, so the absence of that line shows that the period is checked first.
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
  // Each period that touches 2019 must stay quiet: the second begins in 2018 and reaches 2019 with
  // its later boundaries, so looking at the first year alone would warn wrongly. The third ends 12
  // hours before it starts, which is less than the day that makes an error, so it has no window
  // but still one boundary. The other two lie wholly in 2018 and 2020 and must warn.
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
    // True for this single instant, so the test also fixes where the code looks: a probe at
    // another time of 2019 would find no daylight saving and bring up the warning.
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
    // The line after the query is either the warning or the first line of the tag step, so this
    // checks the place of the warning as well as its absence.
    EXPECT_EQ(*(query + 1), c.warns ? "WARN | daylightsavingtime is true, but the host's time "
                                      "zone keeps no daylight saving time"
                                    : "DEBUG | reading tags ");
  }
}

// Once 200 bytes are written the log takes no more. The line that meets the limit throws, and the
// line that should report this fails too, so LogUnhandledError returns false and Run hands the
// text to the console. A close that fails afterwards must not replace that message. The empty
// settings file is there so that the run does not stop for want of one.
TEST_F(MainTest, LogWriteFailureGivesExitOneAndAConsoleMessage) {
  Settings("");
  env_.FailWritesAfter(kLog, 200, "No space left on device");
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.console_message,
            "quorvel: Unhandled error in Quorvel: cannot write '/work/quorvel.log': No space left "
            "on device (the run log '/work/quorvel.log' could not take this line)");
}

// Without a log the console message is the one place left to tell of the failure, and Run returns
// before its first step, so no session is opened.
TEST_F(MainTest, LogThatCannotBeCreatedEndsTheRunAtOnce) {
  env_.FailCreate(kLog, "Permission denied");
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(
      outcome.console_message,
      "quorvel: cannot create the run log: cannot create '/work/quorvel.log': Permission denied");
  EXPECT_EQ(historian_.sessions_opened(), 0u);
}

// /work/a does not exist either, and just the last level of the path is created, so creating
// /work/a/b fails. The warning stands before the error because it is logged before the attempt.
TEST_F(MainTest, OutputDirectoryThatCannotBeCreatedEndsTheRun) {
  Settings("[General]\r\noutputDir=/work/a/b\r\n");
  EXPECT_EQ(Run().exit_status, 1);
  EXPECT_EQ(From(Log(), "DEBUG |  3 2018-02-16"),
            (std::vector<std::string>{
                "DEBUG |  3 2018-02-16", "WARN | outputDir does not exist, but will be created",
                kUnhandled + "cannot create directory '/work/a/b': No such file or "
                             "directory"}));
}

// --- The dry run ---------------------------------------------------------

TEST_F(MainTest, CheckSendsOnlyTheNewestWindowOfEveryTagAndMakesNothing) {
  // Four connections for three tags open three sessions: a connection without a tag to ask for
  // would be of no use.
  const struct {
    const char* connections;
    std::size_t sessions;
  } kCases[] = {{"1", 1}, {"4", 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.connections);
    FakeEnv env;
    FakeHistorian historian;
    env.AddFile("/work/s.ini", std::string("[General]\r\noutputDir=/work/out\r\nkeepLogs=2\r\n"
                                           "[Historian]\r\nconnections=") +
                                   c.connections +
                                   "\r\n[Tags]\r\nnumberOfTags=3\r\n1 Tag=T1\r\n2 Tag=T2\r\n"
                                   "3 Tag=T3\r\n");
    // With keepLogs=2 a real run would rename this log to quorvel.log.1. The check must leave it
    // in place with its content.
    env.AddFile(kLog, "last night");
    Main main(env, historian.Opener());
    EXPECT_EQ(main.Check("s.ini 201802140000 201802160000").exit_status, 0);
    ASSERT_EQ(historian.queries().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // The newest window is the second day. Query i must belong to tag i + 1, so the order of the
      // tags is fixed for several sessions as well.
      EXPECT_TRUE(historian.queries()[i].find("BETWEEN '2018-02-15 00:00:00' AND '2018-02-16 "
                                              "00:00:00' AND TagName = T" +
                                              std::to_string(i + 1)) != std::string::npos)
          << historian.queries()[i];
    }
    EXPECT_EQ(historian.sessions_opened(), c.sessions);
    EXPECT_EQ(historian.sessions_closed(), c.sessions);
    // The fake host records the operations that change its files. Opening standard output is the
    // sole one allowed: no rename, no directory, no export file.
    EXPECT_EQ(env.operations(), (std::vector<std::string>{"create /dev/stdout"}));
    EXPECT_EQ(env.FileContent(kLog), "last night");
    EXPECT_FALSE(env.HasDirectory("/work/out"));
    // The outputDir that would be created is the one warning.
    EXPECT_TRUE(env.StandardOutput().ends_with(
        "check: tonight's run would start cleanly, with 1 warnings\n"))
        << env.StandardOutput();
  }
}

// A check has no log to fall back on. When its report cannot be written, the attempt to report
// that fails as well, and Check returns the message from its last catch. No log file may appear in
// its place.
TEST_F(MainTest, CheckThatCannotWriteItsReportFailsWithAConsoleMessage) {
  Settings("[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  env_.FailWritesAfter(FakeEnv::kStandardOutputPath, 100, "Broken pipe");
  Main main(env_, historian_.Opener());
  const RunOutcome outcome = main.Check("s.ini 201802140000 201802160000");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.console_message,
            "quorvel: cannot write the check to standard output: cannot write '/dev/stdout': "
            "Broken pipe");
  EXPECT_FALSE(env_.HasFile(kLog));
}

// --- Old logs kept -------------------------------------------------------

// The values keepLogs accepts are the settings' unit table
// (settings/setting_table_test.cpp); here, what a count does to the old logs.
TEST(KeepLogsMainTest, OldLogsMoveUpBeforeTheNewLogAndFailuresOpenIt) {
  const std::string log = kLog;
  // Each old log holds one letter, which shows where it went. With two kept, B replaces C in LOG.2
  // and A moves to LOG.1. With three kept and LOG.1 missing, C replaces D in LOG.3, the missing
  // log is skipped, and A moves to LOG.1, which leaves no LOG.2 behind.
  const struct {
    const char* name;
    std::string settings;  // of /work/s.ini; empty: no settings file
    std::map<std::string, std::string> old_logs;
    // Names the file to be moved, not its target. When LOG.1 cannot move to LOG.2, B stays where
    // it is, and the next rename puts A over it: the newest log is kept at the cost of the older
    // one.
    std::string failing_rename;               // its rename fails with "Permission denied"
    // Without LOG itself, which the new log replaces. A count of 0 renames nothing, so a LOG.1
    // from earlier runs stays as it was.
    std::map<std::string, std::string> kept;  // the old logs after the run
    std::vector<std::string> first_lines;     // of the new log
    // The last case empties it, and the run then takes its settings from /work/quorvel.ini, which
    // is added below for that case.
    std::string command = "s.ini 201802140000 201802160000";
  } kCases[] = {
      {"two kept, all there",
       "[General]\r\nkeepLogs=2\r\n",
       {{log, "A"}, {log + ".1", "B"}, {log + ".2", "C"}},
       "",
       {{log + ".1", "A"}, {log + ".2", "B"}},
       {"DEBUG | started in : /work"}},
      {"none kept by default",
       "[General]\r\n",
       {{log, "A"}, {log + ".1", "B"}},
       "",
       {{log + ".1", "B"}},
       {"DEBUG | started in : /work"}},
      {"a value of the wrong form keeps none",
       "[General]\r\nkeepLogs=two\r\n",
       {{log, "A"}},
       "",
       {},
       {}},
      {"100 kept", "[General]\r\nkeepLogs=\"100\"\r\n", {{log, "A"}}, "", {{log + ".1", "A"}}, {}},
      {"a gap in the old logs",
       "[General]\r\nkeepLogs=3\r\n",
       {{log, "A"}, {log + ".2", "C"}, {log + ".3", "D"}},
       "",
       {{log + ".1", "A"}, {log + ".3", "C"}},
       {}},
      {"the first run: no old log", "[General]\r\nkeepLogs=3\r\n", {}, "", {}, {}},
      {"no settings file keeps none", "", {{log, "A"}}, "", {}, {"DEBUG | started in : /work"}},
      {"a rename that fails opens the new log, and the others go on",
       "[General]\r\nkeepLogs=2\r\n",
       {{log, "A"}, {log + ".1", "B"}},
       log + ".1",
       {{log + ".1", "A"}},
       {"WARN | could not keep the old log as quorvel.log.2: Permission denied",
        "DEBUG | started in : /work"}},
      {"the newest log cannot be kept",
       "[General]\r\nkeepLogs=1\r\n",
       {{log, "A"}},
       log,
       {},
       {"WARN | could not keep the old log as quorvel.log.1: Permission denied",
        "DEBUG | started in : /work"}},
      {"the default settings file without a command line",
       "",
       {{log, "A"}},
       "",
       {{log + ".1", "A"}},
       {"WARN | No inifile defined, usage: Quorvel.exe <ini_file> <startDate> <endDate>"},
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    FakeHistorian historian;
    if (!c.settings.empty()) env.AddFile("/work/s.ini", c.settings);
    if (c.command.empty()) env.AddFile("/work/quorvel.ini", "[General]\r\nkeepLogs=1\r\n");
    for (const auto& [path, content] : c.old_logs) env.AddFile(path, content);
    if (!c.failing_rename.empty()) env.FailRename(c.failing_rename, "Permission denied");
    Main main(env, historian.Opener());
    main.Run(c.command);
    std::map<std::string, std::string> kept;
    for (const std::string& path : env.FilesIn("/work")) {
      // The dot after the name leaves out the new log and takes in its numbered predecessors.
      if (path.starts_with(log + ".")) kept[path] = env.FileContent(path);
    }
    EXPECT_EQ(kept, c.kept);
    const std::vector<std::string> lines = StripLogText(env.FileContent(kLog));
    ASSERT_GE(lines.size(), c.first_lines.size());
    // A case without first_lines compares two empty lists here and so checks nothing about the
    // start of the log.
    EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                       lines.begin() + static_cast<long>(c.first_lines.size())),
              c.first_lines);
    // The new log is the one created last, after every rename.
    const std::vector<std::string> operations = env.operations();
    ASSERT_FALSE(operations.empty());
    const auto created = std::find(operations.begin(), operations.end(), "create " + log);
    ASSERT_NE(created, operations.end());
    // The prefix matches the log and its numbered copies alike. A log moved after this point would
    // be the one the run is writing.
    for (auto later = created; later != operations.end(); ++later) {
      EXPECT_FALSE(later->starts_with("rename /work/quorvel.log")) << *later;
    }
  }
}

// --- Several connections: the same outcome as one -----------------------

// A historian several connections can ask at once: every tag's samples are
// set before the run, and each query is answered from them by its window,
// direction and sample limit (shown time is the samples' own time). A tag
// can be made to fail its queries, or its reading after some rows.
class SharedHistorian {
 public:
  // 49 samples, from midnight of the 14th to midnight of the 16th: hour 30 gives day 14 + 30 / 24
  // = 15 and hour 6, with a value of first_value + 30. They are added in order of time, which
  // Execute relies on. A window from midnight to midnight takes in both ends and so holds 25 of
  // them.
  void AddHourly(const std::string& tag, double first_value) {
    for (int hour = 0; hour <= 48; ++hour) {
      tags_[tag].samples.push_back(
          {TimestampFromCivil({2018, 2, 14 + hour / 24, hour % 24, 0, 0, 0}), first_value + hour});
    }
  }
  void FailQueries(const std::string& tag, std::string description) {
    tags_[tag].query_error = std::move(description);
  }
  // The count starts anew with each query. With 10, a window of 25 rows breaks off after ten; a
  // count above the rows of the window, or 0, causes no failure.
  void FailReading(const std::string& tag, std::size_t after_rows, std::string description) {
    tags_[tag].fail_after = after_rows;
    tags_[tag].reading_error = std::move(description);
  }
  // Makes every Open fail with Error(description).
  void RefuseOpen(std::string description) { open_error_ = std::move(description); }
  // Gives the historian `slots` sessions at most: an Open beyond them fails
  // at once with NoFreeSlotError for a target that does not wait for a
  // slot, and as a wait that ran out for one that does.
  void LimitSlots(int slots) { slots_ = slots; }
  // Whether an Open waited for a slot while sessions were held.
  bool held_while_waiting() const {
    const std::lock_guard lock(mutex_);
    return held_while_waiting_;
  }
  ProviderOpener Opener() {
    // The opener refers to this historian, which must therefore outlive the Main that holds it. A
    // refused login is thrown before a slot is taken, so it does not change the count of open
    // sessions.
    return [this](const ConnectionTarget& target) -> std::unique_ptr<ProviderSession> {
      if (!open_error_.empty()) throw Error(open_error_);
      TakeSlot(target);
      return std::make_unique<Session>(*this);
    };
  }

 private:
  struct Tag {
    std::vector<std::pair<Timestamp, double>> samples;  // oldest first
    std::string query_error;
    std::size_t fail_after = 0;
    std::string reading_error;
  };
  // Sessions on different threads share the historian. Execute needs no lock, because the samples
  // and faults are all set before the run and are just read here; the count of slots does change
  // during a run and is guarded by the mutex.
  class Session : public ProviderSession {
   public:
    explicit Session(SharedHistorian& historian) : historian_(historian) {}
    std::unique_ptr<Recordset> Execute(std::string_view text) override {
      const RawDataQuery query = ParseRawDataQuery(text);
      FakeRows rows;
      const auto found = historian_.tags_.find(query.tag_name);
      // A tag the historian does not hold is answered with no rows, not with an error.
      if (found == historian_.tags_.end()) return std::make_unique<VectorRecordset>(rows, 3);
      const Tag& tag = found->second;
      if (!tag.query_error.empty()) throw Error(tag.query_error);
      std::vector<std::pair<Timestamp, double>> window;
      for (const auto& sample : tag.samples) {
        // Both ends count as inside. The query must carry both times, as they are read without a
        // test.
        if (sample.first >= *query.time_from && sample.first <= *query.time_to) {
          window.push_back(sample);
        }
      }
      // Turned round before the limit is applied, so that a backward query with a limit of 10 gets
      // the ten newest samples and a forward one the ten oldest. A limit of 0 or less cuts
      // nothing.
      if (query.direction == Direction::kBackward) std::reverse(window.begin(), window.end());
      const std::int64_t limit = query.EffectiveLimit();
      if (limit > 0 && static_cast<std::int64_t>(window.size()) > limit) window.resize(limit);
      for (const auto& [time, value] : window) rows.Add({time, value, Text("Good")});
      auto recordset = std::make_unique<VectorRecordset>(rows, 3);
      if (tag.fail_after > 0 && tag.fail_after <= rows.size()) {
        recordset->FailAfter(tag.fail_after, tag.reading_error);
      }
      return recordset;
    }
    void Close() override {
      // A second Close must not give the slot back again, or the count would fall below the
      // sessions really held. The slot is returned here alone, not on destruction.
      if (!closed_) historian_.ReleaseSlot();
      closed_ = true;
    }

   private:
    SharedHistorian& historian_;
    bool closed_ = false;
  };

  // The test for a free slot and the taking of it happen under one lock; otherwise two threads
  // could both get the last one.
  void TakeSlot(const ConnectionTarget& target) {
    const std::lock_guard lock(mutex_);
    if (slots_ < 0 || open_ < slots_) {
      ++open_;
      return;
    }
    const std::string refusal = "PostgreSQL server h port 1: sorry, too many clients already";
    // The kind of the error matters: this one tells the run that it may go on with the connections
    // it has, where a plain Error ends it.
    if (!target.wait.for_free_slot) throw NoFreeSlotError(refusal, "PostgreSQL server h port 1");
    // The fake does not wait. It notes that a wait would have begun while sessions were held,
    // which no other session might then release, and throws at once what a wait that ran out would
    // throw.
    if (open_ > 0) held_while_waiting_ = true;
    throw Error(refusal + " (gave up after " + std::to_string(target.wait.seconds) + " seconds)");
  }
  void ReleaseSlot() {
    const std::lock_guard lock(mutex_);
    --open_;
  }

  std::map<std::string, Tag> tags_;  // read-only while a run asks
  std::string open_error_;
  int slots_ = -1;  // -1: no limit
  mutable std::mutex mutex_;
  int open_ = 0;                     // guarded by mutex_
  bool held_while_waiting_ = false;  // guarded by mutex_
};

// A file system whose faults strike the file of one tag, whatever its name
// (a staging file or a .part): its writes once it holds `write_limit` bytes,
// or its sync. A file belongs to the tag once a line of the tag was written
// to it. Optionally, from the moment the log shows "reading tag" for a given
// position on, no new file can be made in the output directory (it was
// removed; files already in it are left alone).
class TagFaultEnv : public FakeEnv {
 public:
  std::string faulty_tag;
  // The largest value of the type, so that no file reaches the limit unless a case sets one.
  std::size_t write_limit = static_cast<std::size_t>(-1);
  bool fail_sync = false;
  std::string gone_from_line;  // empty: the output directory stays

  // Wraps every file, the log included, because the log is where the line that removes the
  // directory is seen.
  std::unique_ptr<WritableFile> CreateFile(const std::string& path, CreateMode mode) override {
    if (DirectoryGone(path)) {
      throw SystemError("cannot create '" + path + "'", "No such file or directory");
    }
    return std::make_unique<File>(*this, path, FakeEnv::CreateFile(path, mode));
  }
  // Stops new .part names alone. A file already in the directory under its .part name can still be
  // given its final name.
  void RenameNoReplace(const std::string& from, const std::string& to) override {
    if (to.ends_with(".part") && DirectoryGone(to)) {
      throw SystemError("cannot rename '" + from + "' to '" + to + "'",
                        "No such file or directory");
    }
    FakeEnv::RenameNoReplace(from, to);
  }

 private:
  // Passes everything on to the fake's own file until a fault applies. `path_` is the name the
  // file was created with and does not follow a rename, so the errors thrown here carry that first
  // name. The cases expect the .part name in the log, which the run has to supply itself where a
  // file began under another.
  class File : public WritableFile {
   public:
    File(TagFaultEnv& env, std::string path, std::unique_ptr<WritableFile> file)
        : env_(env), path_(std::move(path)), file_(std::move(file)) {}
    void Append(std::string_view data) override {
      // The mark is set before the line is passed on, so that a file created by whoever goes on
      // after this line already finds the directory gone.
      if (path_ == kLog && !env_.gone_from_line.empty() &&
          data.find(env_.gone_from_line) != std::string_view::npos) {
        const std::lock_guard lock(env_.gone_mutex_);
        env_.gone_ = true;
      }
      // Rows begin with the quoted tag name and a comma, as in "T3", and so on. The content
      // decides because a staging file's name need not tell the tag. The match needs the name in
      // one piece of data; once found, the mark stays for the life of the file.
      if (!env_.faulty_tag.empty() &&
          data.find("\"" + env_.faulty_tag + "\",") != std::string_view::npos) {
        faulty_ = true;
      }
      // Writes what still fits and then throws, as a disk does that fills up in the middle of a
      // write. With a limit of 300, 280 bytes written and 50 more to come, 20 go in and the rest
      // is lost. If the file was already past the limit when it was marked, the room is 0.
      if (faulty_ && size_ + data.size() > env_.write_limit) {
        const std::size_t room = env_.write_limit > size_ ? env_.write_limit - size_ : 0;
        file_->Append(data.substr(0, room));
        size_ += room;
        throw SystemError("cannot write '" + path_ + "'", "No space left on device");
      }
      file_->Append(data);
      size_ += data.size();
    }
    void Flush() override { file_->Flush(); }
    void Sync() override {
      if (faulty_ && env_.fail_sync) {
        throw SystemError("cannot write '" + path_ + "'", "Input/output error");
      }
      file_->Sync();
    }
    void Close() override { file_->Close(); }

   private:
    TagFaultEnv& env_;
    std::string path_;
    std::unique_ptr<WritableFile> file_;
    std::size_t size_ = 0;
    bool faulty_ = false;
  };

  bool DirectoryGone(const std::string& path) {
    // The log's writer sets the flag while other threads may be creating files, hence the lock on
    // both sides.
    const std::lock_guard lock(gone_mutex_);
    return gone_ && path.starts_with("/work/out/");
  }

  std::mutex gone_mutex_;
  bool gone_ = false;  // guarded by gone_mutex_
};

// What a run leaves: its exit status, its log (durations masked, and the
// summary line's connections shown as <C>), the connections its summary
// line gives (0 without one) and the files of the output directory with
// their contents.
struct RunRecord {
  // No run returns -1, so a record that was not filled in cannot pass for a result.
  int exit_status = -1;
  std::vector<std::string> log;
  int connections = 0;
  std::map<std::string, std::string> files;
  bool held_while_waiting = false;  // see SharedHistorian
};

// Takes the number off the end of the summary line's "; connections: N".
void TakeSummaryConnections(RunRecord& record) {
  // The number differs between one connection and four by design, so it is taken out before the
  // logs are compared and checked by itself. A line ending in "; connections: 4" gives connections
  // = 4 and then ends in "; connections: <C>".
  const std::string mark = "; connections: ";
  for (std::string& line : record.log) {
    if (!line.starts_with("DEBUG | exported ")) continue;
    const std::size_t at = line.rfind(mark);
    if (at == std::string::npos) continue;
    record.connections = std::stoi(line.substr(at + mark.size()));
    line = line.substr(0, at + mark.size()) + "<C>";
  }
}

// The run on one connection is the reference, and `last_line` pins how it ends. A case may leave
// out either kind of fault; the empty function is tested before it is called.
struct ParallelCase {
  const char* name;
  std::vector<std::string> tags;
  std::string last_line;                                     // of the run on one connection
  std::function<void(SharedHistorian&)> historian_faults{};  // may be empty
  std::function<void(TagFaultEnv&)> disk_faults{};           // may be empty
};

// Builds the whole world anew, so that two calls differ in the number of connections alone. The
// tags have values of their own, T1 from 100 to 148 and T2 from 200 to 248, so a row that lands in
// the wrong file shows. The exports go to a directory apart from the log, which keeps the log out
// of `files`.
RunRecord RunWithConnections(const ParallelCase& c, int connections) {
  SharedHistorian historian;
  for (int t = 1; t <= 8; ++t) historian.AddHourly("T" + std::to_string(t), t * 100);
  historian.AddHourly("A:B", 1);
  historian.AddHourly("AB", 2);
  if (c.historian_faults) c.historian_faults(historian);
  TagFaultEnv env;
  env.AddDirectory("/work/out");
  if (c.disk_faults) c.disk_faults(env);
  std::string settings = "[General]\r\noutputDir=/work/out\r\n[Historian]\r\nconnections=" +
                         std::to_string(connections) +
                         "\r\n[Tags]\r\nnumberOfTags=" + std::to_string(c.tags.size()) + "\r\n";
  for (std::size_t i = 0; i < c.tags.size(); ++i) {
    settings += std::to_string(i + 1) + " Tag=" + c.tags[i] + "\r\n";
  }
  env.AddFile("/work/s.ini", settings);
  RunRecord record;
  {
    // Main is gone at the end of this block, before the files are collected, so that nothing it
    // still held open can change them.
    Main main(env, historian.Opener());
    record.exit_status = main.Run("s.ini 201802140000 201802160000").exit_status;
  }
  record.log = StripLogText(env.FileContent(kLog));
  TakeSummaryConnections(record);
  for (const std::string& path : env.FilesIn("/work/out")) {
    record.files[path] = env.FileContent(path);
  }
  record.held_while_waiting = historian.held_while_waiting();
  return record;
}

// The two runs must agree in exit status, in every log line and in the names and contents of the
// files, unfinished ones included. Two runs that are wrong in the same way would agree as well, so
// the last line of the single one is checked against the case.
TEST(ParallelMainTest, SeveralConnectionsEndAsOneDoesFaultsIncluded) {
  const std::string done = "DEBUG | Finished succesfully";
  const std::string t3_part = "'/work/out/20180216_124848_T3.csv.part'";
  const std::vector<std::string> eight = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"};
  const auto fail_t3_sync = [](TagFaultEnv& env) {
    env.faulty_tag = "T3";
    env.fail_sync = true;
  };
  // The faults strike T3 or T4 of eight tags, so that with four connections later tags may already
  // be under way. What was done for them must show neither in the log nor in the directory. Where
  // two errors meet, T3's sync and then T4's query, the later tag's error closes the log, as it
  // does on one connection.
  const ParallelCase cases[] = {
      {"every tag exported, and tags the historian does not hold",
       {"T1", "T2", "Unknown", "T3", "", "T4", "T5", "T6", "T7", "T8"},
       done},
      {"fewer tags than connections", {"T1", "T2"}, done},
      {"names that collide", {"A:B", "AB", "A:B", "T1"}, done},
      {"a query the historian refuses in the middle", eight,
       kUnhandled + "query: the historian refuses T3",
       [](SharedHistorian& h) { h.FailQueries("T3", "query: the historian refuses T3"); }},
      {"reading fails in the middle of a tag", eight,
       kUnhandled + "lost connection to the historian",
       [](SharedHistorian& h) { h.FailReading("T3", 10, "lost connection to the historian"); }},
      {"the disk fills up in a tag's file", eight,
       kUnhandled + "cannot write " + t3_part + ": No space left on device", nullptr,
       [](TagFaultEnv& env) {
         // A row takes more than 36 bytes, so the 25 rows of one day pass 900 and the limit of 300
         // strikes within the first window.
         env.faulty_tag = "T3";
         env.write_limit = 300;
       }},
      {"a tag's file cannot be synced", eight,
       kUnhandled + "cannot write " + t3_part + ": Input/output error", nullptr, fail_t3_sync},
      {"the last tag's file cannot be synced", eight,
       kUnhandled + "cannot write '/work/out/20180216_124848_T8.csv.part': Input/output error",
       nullptr,
       [](TagFaultEnv& env) {
         env.faulty_tag = "T8";
         env.fail_sync = true;
       }},
      {"a file that cannot be synced, then a query refused", eight,
       kUnhandled + "query: the historian refuses T4",
       [](SharedHistorian& h) { h.FailQueries("T4", "query: the historian refuses T4"); },
       fail_t3_sync},
      {"the historian refuses the login", eight,
       kUnhandled + "login refused for user 'op' (archive a.qva)",
       [](SharedHistorian& h) { h.RefuseOpen("login refused for user 'op' (archive a.qva)"); }},
      {"the output directory is removed at the third tag", eight,
       kUnhandled + "cannot create " + t3_part + ": No such file or directory", nullptr,
       [](TagFaultEnv& env) { env.gone_from_line = "reading tag  3 "; }},
  };
  for (const ParallelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunRecord one = RunWithConnections(c, 1);
    const RunRecord four = RunWithConnections(c, 4);
    EXPECT_EQ(four.exit_status, one.exit_status);
    EXPECT_EQ(four.log, one.log);
    EXPECT_EQ(four.files, one.files);
    ASSERT_FALSE(one.log.empty());
    EXPECT_EQ(one.log.back(), c.last_line);
    // The summary line of a run that ends well counts the connections
    // opened: never more than there are tags.
    const bool done = c.last_line == "DEBUG | Finished succesfully";
    // A run that fails writes no summary line, which leaves the count at 0.
    EXPECT_EQ(one.connections, done ? 1 : 0);
    EXPECT_EQ(four.connections, done ? std::min<int>(4, static_cast<int>(c.tags.size())) : 0);
  }
}

// The regression this pins: with fewer free slots than connections, the
// run held the connections it got while it waited for the others.
TEST(ParallelMainTest, HistorianWithTooFewFreeSlotsRunsOnTheConnectionsItGot) {
  const std::vector<std::string> eight = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"};
  const std::string historian = "WARN | PostgreSQL server h port 1";
  // With three slots the fourth connection is refused, with one the second, and the run goes on
  // with those it has. With none the first connection itself has to wait, and when that fails
  // there is nothing to run on; this is then the same error as on one connection, with no warning
  // before it.
  const struct {
    int slots;
    std::string warning;  // "" for none
    std::string last_line;
  } cases[] = {
      {3,
       historian + " has no free connection slot for connection 4 of 4: the run uses 3 connections",
       "DEBUG | Finished succesfully"},
      {1,
       historian + " has no free connection slot for connection 2 of 4: the run uses 1 connections",
       "DEBUG | Finished succesfully"},
      {0, "",
       kUnhandled + "PostgreSQL server h port 1: sorry, too many clients already (gave up after "
                    "120 seconds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    const ParallelCase run{"", eight, c.last_line,
                           [&c](SharedHistorian& h) { h.LimitSlots(c.slots); }};
    const RunRecord one = RunWithConnections(run, 1);
    // Not const, as the warning is taken out of its log below.
    RunRecord four = RunWithConnections(run, 4);
    EXPECT_FALSE(four.held_while_waiting);
    EXPECT_EQ(four.exit_status, one.exit_status);
    EXPECT_EQ(four.files, one.files);
    ASSERT_FALSE(one.log.empty());
    EXPECT_EQ(one.log.back(), c.last_line);
    if (!c.warning.empty()) {
      // The run on one connection has no such warning. Its place, right before the line that tells
      // of the connection, is checked first; then it is removed, and the rest of the two logs must
      // be equal.
      const auto warning = std::find(four.log.begin(), four.log.end(), c.warning);
      ASSERT_NE(warning, four.log.end());
      ASSERT_NE(std::next(warning), four.log.end());
      EXPECT_EQ(*std::next(warning), "DEBUG | connected succesfully");
      four.log.erase(warning);
    }
    EXPECT_EQ(four.log, one.log);
  }
}

// What each form of value reads as, and the order of the checks, are the
// settings' unit tables (settings/setting_table_test.cpp,
// settings/connection_settings_test.cpp); here, that each error stops the
// run before it connects, on one connection and on several.
TEST(ParallelMainTest, ANumberOfTheWrongFormFailsTheRunBeforeItConnects) {
  // Each value lies one outside its range. answerWait is tried with several connections and with
  // one, because both ways must check it before they connect.
  const struct {
    const char* historian;  // the lines of [Historian]
    const char* error;
  } cases[] = {
      {"connections=65\r\n", "ERROR | connections must be a whole number from 1 to 64, not '65'"},
      {"connectWait=3601\r\n",
       "ERROR | connectWait must be a whole number from 0 to 3600, not '3601'"},
      {"connections=4\r\nanswerWait=9\r\n",
       "ERROR | answerWait must be a whole number from 10 to 86400, not '9'"},
      {"answerWait=9\r\n", "ERROR | answerWait must be a whole number from 10 to 86400, not '9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.historian);
    SharedHistorian historian;
    historian.AddHourly("T1", 1);
    // Atomic because the run may call the opener from several threads.
    std::atomic<int> opened = 0;
    const ProviderOpener shared = historian.Opener();
    const ProviderOpener opener = [&](const ConnectionTarget& target) {
      ++opened;
      return shared(target);
    };
    FakeEnv env;
    env.AddFile("/work/s.ini", std::string("[Historian]\r\n") + c.historian +
                                   "[Tags]\r\nnumberOfTags=4\r\n1 Tag=T1\r\n2 Tag=T1\r\n"
                                   "3 Tag=T1\r\n4 Tag=T1\r\n");
    Main main(env, opener);
    EXPECT_EQ(main.Run("s.ini 201802140000 201802160000").exit_status, 1);
    EXPECT_EQ(From(StripLogText(env.FileContent(kLog)), "DEBUG | number of tags:  4 "),
              (std::vector<std::string>{"DEBUG | number of tags:  4 ", c.error}));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(env.FilesIn("/work"), (std::vector<std::string>{"/work/quorvel.log", "/work/s.ini"}));
  }
}

// The numbers as read reach every connection the run opens.
TEST(ParallelMainTest, ConnectWaitAndAnswerWaitReachEveryConnection) {
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    SharedHistorian historian;
    historian.AddHourly("T1", 1);
    // Guards `targets`, to which openers on several threads may add at once.
    std::mutex mutex;
    std::vector<ConnectionTarget> targets;
    const ProviderOpener shared = historian.Opener();
    const ProviderOpener opener = [&](const ConnectionTarget& target) {
      {
        const std::lock_guard lock(mutex);
        targets.push_back(target);
      }
      return shared(target);
    };
    FakeEnv env;
    // Blanks around a number are dropped, and a leading zero does not make it octal: 0600 must
    // arrive as 600, not 384. There are four tags because no more connections are opened than
    // there are tags.
    env.AddFile("/work/s.ini", "[Historian]\r\nconnections=" + std::to_string(connections) +
                                   "\r\nconnectWait= 30 \r\nanswerWait= 0600 \r\n"
                                   "[Tags]\r\nnumberOfTags=4\r\n1 Tag=T1\r\n2 Tag=T1\r\n"
                                   "3 Tag=T1\r\n4 Tag=T1\r\n");
    Main main(env, opener);
    EXPECT_EQ(main.Run("s.ini 201802140000 201802160000").exit_status, 0);
    const std::vector<std::string> tail =
        From(StripLogText(env.FileContent(kLog)), "DEBUG | number of tags:  4 ");
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[1], "DEBUG | connecting to srv ");
    EXPECT_EQ(tail.back(), "DEBUG | Finished succesfully");
    ASSERT_EQ(targets.size(), static_cast<std::size_t>(connections));
    for (const ConnectionTarget& target : targets) {
      EXPECT_EQ(target.wait.seconds, 30);
      EXPECT_EQ(target.answer_wait_seconds, 600);
    }
    // Several connections wait for a free slot on their own terms (see
    // OpenConnections); one connection waits for one.
    if (connections == 1) {
      EXPECT_TRUE(targets.front().wait.for_free_slot);
    }
  }
}

// --- Text on a Windows host (ANSI code page 1252) ----------------------------

// "Säule" in UTF-8 and in Windows-1252.
const std::string kSaeuleUtf8 = "S\xC3\xA4ule";
// The escape ends at the 'u', which is no hexadecimal digit. Before a letter from a to f the
// literal would have to be split in two.
const std::string kSaeule1252 = "S\xE4ule";
// The file's name is UTF-8 on the fake host, whichever encoding its content is written in.
const std::string kExportOfSaeule = "/work/20180216_124848_" + kSaeuleUtf8 + "-7.TEMP.csv";

// The same set-up as MainTest on a host with a code page. Durations are masked, as these tests are
// about text and not about time.
class WindowsTextTest : public ::testing::Test {
 protected:
  WindowsTextTest() { env_.SetAnsiCodePage1252(); }
  RunOutcome Run() {
    Main main(env_, historian_.Opener());
    return main.Run("s.ini 201802140000 201802160000");
  }
  std::vector<std::string> Log() {
    return StripLogText(env_.FileContent(kLog), Durations::kMasked);
  }

  FakeEnv env_;
  FakeHistorian historian_;
};

// A Notepad user saves the settings in the code page or as UTF-8 (with its
// mark or without): the tag is the archive's UTF-8 name either way, its file
// is named from it, and the file and the log are in fileEncoding's
// encoding, the code page by default.
TEST_F(WindowsTextTest, SettingsInTheCodePageOrInUtf8NameTheTagAndFileEncodingWritesTheFiles) {
  // The settings file does not say which encoding it is in. In the code page the byte E4 stands
  // before a 'u', which is not valid UTF-8, so the two forms can be told apart even without the
  // mark. The encoding read and the one written are independent, as the second and the last case
  // show.
  const struct {
    const char* what;
    std::string settings_prefix;  // bytes before "1 Tag="
    std::string name_in_settings;
    const char* file_encoding;  // empty: the key is left out
    std::string name_written;   // in the export file and the log
  } kCases[] = {
      {"1252, default", "", kSaeule1252, "", kSaeule1252},
      {"UTF-8, ansi", "", kSaeuleUtf8, "ansi", kSaeule1252},
      {"UTF-8 with its mark, utf-8", "\xEF\xBB\xBF", kSaeuleUtf8, "utf-8", kSaeuleUtf8},
      {"1252, utf-8", "", kSaeule1252, "utf-8", kSaeuleUtf8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    env.SetAnsiCodePage1252();
    FakeHistorian historian;
    std::string settings = c.settings_prefix + "[General]\r\n";
    if (*c.file_encoding != '\0')
      settings += std::string("fileEncoding=") + c.file_encoding + "\r\n";
    settings += "[Tags]\r\nnumberOfTags=1\r\n1 Tag=" + c.name_in_settings + "-7.TEMP\r\n";
    env.AddFile("/work/s.ini", settings);
    // The value is the same word as the tag, so the conversion is tested on a value from the
    // historian as well as on a name from the settings.
    historian.Queue(FakeAnswer::Rows(
        {{TimestampFromCivil({2018, 2, 15, 6, 0, 0, 0}), Text(kSaeuleUtf8), Text("Good")}}));
    Main main(env, historian.Opener());
    EXPECT_EQ(main.Run("s.ini 201802140000 201802160000").exit_status, 0);
    ASSERT_FALSE(historian.queries().empty());
    // The historian is asked in UTF-8, whatever encoding the settings and the files have.
    EXPECT_TRUE(historian.queries()[0].ends_with("TagName = " + kSaeuleUtf8 + "-7.TEMP"));
    ASSERT_TRUE(env.HasFile(kExportOfSaeule));
    EXPECT_EQ(env.FileContent(kExportOfSaeule),
              "tagName, TimeStamp, Value, Quality\r\n\"" + c.name_written +
                  "-7.TEMP\",\"2018-02-15 06:00:00\",\"" + c.name_written + "\",\"Good\"\r\n");
    const std::vector<std::string> log = StripLogText(env.FileContent(kLog), Durations::kMasked);
    EXPECT_NE(
        std::find(log.begin(), log.end(), "DEBUG | reading tag  1 " + c.name_written + "-7.TEMP"),
        log.end());
  }
}

// Ωmega has a letter 1252 lacks in its name, T2 in its text values, T3 none:
// the files hold '?' for them, each such tag is warned of once, and the log
// shows the letter escaped, so that the tag can be told and looked up.
TEST_F(WindowsTextTest, ACharacterOutsideTheCodePageIsAQuestionMarkAndWarnedOfOncePerTag) {
  const std::string omega = "\xCE\xA9mega";
  env_.AddFile("/work/s.ini",
               "[Tags]\r\nnumberOfTags=3\r\n1 Tag=" + omega + "\r\n2 Tag=T2\r\n3 Tag=T3\r\n");
  const Timestamp six = TimestampFromCivil({2018, 2, 15, 6, 0, 0, 0});
  const Timestamp seven = TimestampFromCivil({2018, 2, 15, 7, 0, 0, 0});
  // The first two answers are T1's windows and the third is T2's newer one; the queries after that
  // get no rows. T2 has two values that cannot be written, yet must be warned of once.
  historian_.Queue(FakeAnswer::Rows({{six, 1.5, Text("Good")}}));
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::Rows(
      {{seven, Text("\xCE\xB1"), Text("Good")}, {six, Text("\xCE\xB2"), Text("Good")}}));
  EXPECT_EQ(Run().exit_status, 0);
  // The name of the file keeps the letter; just the content, written in the code page, loses it.
  EXPECT_EQ(
      env_.FileContent("/work/20180216_124848_" + omega + ".csv"),
      "tagName, TimeStamp, Value, Quality\r\n\"?mega\",\"2018-02-15 06:00:00\",1.5,\"Good\"\r\n");
  EXPECT_EQ(
      env_.FileContent("/work/20180216_124848_T2.csv"),
      "tagName, TimeStamp, Value, Quality\r\n\"T2\",\"2018-02-15 07:00:00\",\"?\",\"Good\"\r\n"
      "\"T2\",\"2018-02-15 06:00:00\",\"?\",\"Good\"\r\n");
  const std::string keep =
      ": characters outside code page 1252 written as '?'; set "
      "fileEncoding=utf-8 in [General] to keep them";
  EXPECT_EQ(From(Log(), "DEBUG | reading tag  1 \\u03A9mega"),
            (std::vector<std::string>{
                "DEBUG | reading tag  1 \\u03A9mega", "DEBUG |  1  values read in  <s>  seconds",
                "WARN | tag \\u03A9mega" + keep, "DEBUG | reading tag  2 T2",
                "DEBUG |  2  values read in  <s>  seconds", "WARN | tag T2" + keep,
                "DEBUG | reading tag  3 T3", "DEBUG |  0  values read in  <s>  seconds",
                "WARN | no samples in the period for tag T3",
                "DEBUG | exported 3 tags, 3 rows in  <s>  seconds; connections: 1",
                "DEBUG | Finished succesfully"}));
}

// The check, which writes no file, warns of a name the code page cannot
// hold, in its report's (the log's) encoding.
TEST_F(WindowsTextTest, CheckWarnsOfANameOutsideTheCodePage) {
  // The first name has a letter the code page lacks and the second has none, so one warning is
  // due. A warning is no problem, and the exit status stays 0.
  env_.AddFile("/work/s.ini",
               "[Tags]\r\nnumberOfTags=2\r\n1 Tag=\xCE\xA9mega\r\n2 Tag=" + kSaeuleUtf8 + "\r\n");
  Main main(env_, historian_.Opener());
  EXPECT_EQ(main.Check("s.ini 201802140000 201802160000").exit_status, 0);
  const std::string report = env_.StandardOutput();
  EXPECT_NE(report.find("fileEncoding: ansi (code page 1252)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("tag  2 " + kSaeule1252 + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("warning: tag \\u03A9mega: characters outside code page 1252 would be "
                        "written as '?'; set fileEncoding=utf-8 in [General] to keep them\n"),
            std::string::npos)
      << report;
  // Searched for in the report's own encoding: a search for the UTF-8 form would find nothing even
  // if the warning were there.
  EXPECT_EQ(report.find("warning: tag " + kSaeule1252), std::string::npos) << report;
}

// A value this host does not take stops the run before anything is
// exported, in the log's usual encoding; the check names it as a problem.
TEST(FileEncodingMainTest, AValueTheHostDoesNotTakeStopsTheRunBeforeItConnects) {
  // latin1 is refused on a Windows host, where ansi would be taken; ansi is refused on a host that
  // has no code page, with a message that says what to write instead.
  const struct {
    bool windows;
    const char* value;
    std::string error;
  } kCases[] = {
      {true, "latin1", "ERROR | fileEncoding must be ansi or utf-8, not 'latin1'"},
      {false, "ansi",
       "ERROR | fileEncoding=ansi names Windows' ANSI code page, which this system does not "
       "have: its files are UTF-8; write fileEncoding=utf-8 or leave the key out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    FakeEnv env;
    if (c.windows) env.SetAnsiCodePage1252();
    FakeHistorian historian;
    env.AddFile("/work/s.ini", std::string("[General]\r\nfileEncoding=") + c.value +
                                   "\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
    Main main(env, historian.Opener());
    EXPECT_EQ(main.Run("s.ini 201802140000 201802160000").exit_status, 1);
    const std::vector<std::string> log = StripLogText(env.FileContent(kLog), Durations::kMasked);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.error);
    EXPECT_EQ(historian.sessions_opened(), 0u);
    EXPECT_EQ(env.FilesIn("/work"), (std::vector<std::string>{"/work/quorvel.log", "/work/s.ini"}));
    Main check(env, historian.Opener());
    EXPECT_EQ(check.Check("s.ini 201802140000 201802160000").exit_status, 1);
    // The check words the same error in its own way, so the 8 characters of "ERROR | " are cut off
    // before the comparison.
    EXPECT_NE(env.StandardOutput().find("problem: " + c.error.substr(8) + "\n"), std::string::npos)
        << env.StandardOutput();
  }
}

}  // namespace
}  // namespace quorvel
