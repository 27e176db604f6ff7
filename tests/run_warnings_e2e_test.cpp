// End-to-end runs whose data or settings leave nothing, or only part of the
// data, to export: each such run says so in a WARN line at its place, and a
// run where nothing is missing has none. Also the options that fail a run
// before its first file, and --help / --version.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace quorvel::e2e {
namespace {

const std::string kUnhandled = "ERROR | Unhandled error in Quorvel: ";

// The Historian options of a case, as the settings file gives them and as
// the query shows them.
struct Options {
  std::string timezone = "0";
  std::string daylight_saving_time = "false";
  std::string sampling_mode = "RawBynumber";
  std::string direction = "Backward";
  std::string number_of_samples = "100000";

  std::string SettingsText() const {
    return "timezone=" + timezone + "\r\ndaylightsavingtime=" + daylight_saving_time +
           "\r\nsamplingMode=" + sampling_mode + "\r\nDirection=" + direction +
           "\r\nnumberOfSamples=" + number_of_samples + "\r\n";
  }
  std::string QueryLine() const {
    return "DEBUG | sqlQuery   : SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 "
           "AND timezone=" +
           timezone + " AND daylightsavingtime = " + daylight_saving_time + " AND samplingMode='" +
           sampling_mode + "' AND Direction = '" + direction +
           "'  AND numberOfSamples = " + number_of_samples + " AND TagName = ? ";
  }
};

// Sets an environment variable of this test process (and so of the
// programs it starts) for the lifetime of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A zone with daylight saving written as a POSIX rule, so that the test
// does not depend on the zone files installed: Central European Time.
constexpr const char* kZoneWithDaylightSaving = "CET-1CEST,M3.5.0,M10.5.0/3";

class RunWarningsTest : public ::testing::Test {
 protected:
  // T1 holds samples on the 14th and the 15th of February 2018 (UTC), one of
  // them on the midnight between the two; T2 holds none.
  void MakeArchive(const TempDir& dir) {
    ArchiveBuilder archive(dir / "plant.qva");
    const auto t1 = archive.AddTag("T1", "double");
    archive.AddSample(t1, UtcMicros("2018-02-14 10:00:00"), 1.0);
    archive.AddSample(t1, UtcMicros("2018-02-15 00:00:00"), 2.0);
    archive.AddSample(t1, UtcMicros("2018-02-15 06:00:00"), 3.0);
    archive.AddSample(t1, UtcMicros("2018-02-15 12:00:00"), 4.0);
    archive.AddTag("T2", "double");
  }

  static std::vector<std::string> Run(const TempDir& dir, const std::vector<std::string>& arguments,
                                      int& exit_status) {
    std::vector<std::string> argv = {QUORVEL_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramResult result = RunProgram(argv, dir.path());
    exit_status = result.exit_status;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    return StrippedLog(dir / "quorvel.log");
  }
};

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

const std::vector<std::string> kTwoDays = {"DEBUG |  1 2018-02-14", "DEBUG |  2 2018-02-15",
                                           "DEBUG |  3 2018-02-16"};

struct WarningCase {
  const char* name = "";
  Options options{};
  std::string tags{};  // the [Tags] section's lines
  std::string start = "201802140000";
  std::string end = "201802160000";
  const char* zone = "UTC";
  // The log lines from the first boundary line to "sqlQuery" (exclusive).
  std::vector<std::string> boundaries = kTwoDays;
  // The lines between "sqlQuery" and "reading tags".
  std::vector<std::string> after_query{};
  // The lines from "number of tags" to the end.
  std::vector<std::string> tail{};
};

TEST_F(RunWarningsTest, WarningsStandWhereDataGoesMissingAndNowhereElse) {
  const std::string done = "DEBUG | Finished succesfully";
  const auto summary = [](int tags, int rows) {
    return "DEBUG | exported " + std::to_string(tags) + " tags, " + std::to_string(rows) +
           " rows in  <s>  seconds; connections: 1";
  };
  const std::string connect = "DEBUG | connecting to srv ";
  const std::string connected = "DEBUG | connected succesfully";
  const std::string no_tags = "WARN | no tags to export";
  const std::string no_window = "WARN | the period holds no day window: nothing is exported";
  const std::string no_dst =
      "WARN | daylightsavingtime is true, but the host's time zone keeps no daylight saving time";
  const auto reading = [](int position, const std::string& name) {
    return "DEBUG | reading tag  " + std::to_string(position) + " " + name;
  };
  const auto values = [](int count) {
    return "DEBUG |  " + std::to_string(count) + "  values read in  <s>  seconds";
  };
  const auto no_samples = [](const std::string& name) {
    return "WARN | no samples in the period for tag " + name;
  };
  const auto not_held = [](const std::string& name) {
    return "WARN | tag " + name + " is not in the archive";
  };
  const auto at_limit = [](const std::string& n, const std::string& tag, const std::string& from,
                           const std::string& to) {
    return "WARN | numberOfSamples (" + n + ") reached for tag " + tag + " between '" + from +
           "' and '" + to + "': the rest of that window is not exported";
  };
  const std::string day15 = "2018-02-15 00:00:00";
  const std::string day14 = "2018-02-14 00:00:00";
  const std::string day16 = "2018-02-16 00:00:00";

  const std::string t1_only = "numberOfTags=1\r\n1 Tag=T1\r\n";
  const std::vector<std::string> t1_exported = {"DEBUG | number of tags:  1 ",
                                                connect,
                                                connected,
                                                reading(1, "T1"),
                                                values(4),
                                                summary(1, 4),
                                                done};
  const WarningCase cases[] = {
      {.name = "every tag has samples: no warning", .tags = t1_only, .tail = t1_exported},
      {.name = "a tag count of 0",
       .tags = "numberOfTags=0\r\n1 Tag=T1\r\n",
       .tail = {"DEBUG | number of tags:  0 ", no_tags, connect, connected, summary(0, 0), done}},
      {.name = "a negative tag count",
       .tags = "numberOfTags=-2\r\n",
       .tail = {"DEBUG | number of tags: -2 ", no_tags, connect, connected, summary(0, 0), done}},
      {.name = "no tag count at all",
       .tags = "",
       .tail = {"DEBUG | number of tags:  0 ", no_tags, connect, connected, summary(0, 0), done}},
      {.name = "an unknown tag, a tag without samples and an empty name",
       .tags = "numberOfTags=4\r\n1 Tag=T1\r\n2 Tag=Unknown\r\n3 Tag=T2\r\n",
       .tail = {"DEBUG | number of tags:  4 ", connect, connected, reading(1, "T1"), values(4),
                reading(2, "Unknown"), values(0), not_held("Unknown"), reading(3, "T2"), values(0),
                no_samples("T2"), reading(4, ""), values(0), not_held(""), summary(4, 4), done}},
      {.name = "numberOfSamples reached in both windows, the newer first",
       .options = {.number_of_samples = "2"},
       .tags = t1_only,
       .tail = {"DEBUG | number of tags:  1 ", connect, connected, reading(1, "T1"), values(4),
                at_limit("2", "T1", day15, day16), at_limit("2", "T1", day14, day15), summary(1, 4),
                done}},
      {.name = "rows are counted before the sample on the boundary, written before, is skipped",
       .options = {.direction = "Forward", .number_of_samples = "2"},
       .tags = t1_only,
       .tail = {"DEBUG | number of tags:  1 ", connect, connected, reading(1, "T1"), values(3),
                at_limit("2", "T1", day15, day16), at_limit("2", "T1", day14, day15), summary(1, 3),
                done}},
      {.name = "a window holding exactly numberOfSamples samples warns, one holding fewer not",
       .options = {.direction = "Forward", .number_of_samples = "3"},
       .tags = t1_only,
       .tail = {"DEBUG | number of tags:  1 ", connect, connected, reading(1, "T1"), values(4),
                at_limit("3", "T1", day15, day16), summary(1, 4), done}},
      {.name = "numberOfSamples above the samples of every window",
       .options = {.number_of_samples = "4"},
       .tags = t1_only,
       .tail = t1_exported},
      {.name = "numberOfSamples with RawByTime limits nothing",
       .options = {.sampling_mode = "RawByTime", .number_of_samples = "1"},
       .tags = t1_only,
       .tail = t1_exported},
      {.name = "numberOfSamples 0 is no limit",
       .options = {.number_of_samples = "0"},
       .tags = t1_only,
       .tail = t1_exported},
      {.name = "a tag without samples and a tag at the limit",
       .options = {.number_of_samples = "1"},
       .tags = "numberOfTags=2\r\n1 Tag=T2\r\n2 Tag=T1\r\n",
       .tail = {"DEBUG | number of tags:  2 ", connect, connected, reading(1, "T2"), values(0),
                no_samples("T2"), reading(2, "T1"), values(2), at_limit("1", "T1", day15, day16),
                at_limit("1", "T1", day14, day15), summary(2, 2), done}},
      {.name = "end equal to start: no day window",
       .tags = t1_only,
       .start = "201802140000",
       .end = "201802140000",
       .boundaries = {"DEBUG |  1 2018-02-14", no_window},
       .tail = {"DEBUG | number of tags:  1 ", connect, connected, reading(1, "T1"), values(0),
                no_samples("T1"), summary(1, 0), done}},
      {.name = "end less than a day before start: no day window",
       .tags = t1_only,
       .start = "201802141200",
       .end = "201802140000",
       .boundaries = {"DEBUG |  1 2018-02-14", no_window},
       .tail = {"DEBUG | number of tags:  1 ", connect, connected, reading(1, "T1"), values(0),
                no_samples("T1"), summary(1, 0), done}},
      {.name = "a period of less than a day is one window",
       .tags = t1_only,
       .start = "201802150000",
       .end = "201802150700",
       .boundaries = {"DEBUG |  1 2018-02-15", "DEBUG |  2 2018-02-15 07:00:00"},
       .tail = {"DEBUG | number of tags:  1 ", connect, connected, reading(1, "T1"), values(2),
                summary(1, 2), done}},
      {.name = "daylightsavingtime in a zone without it",
       .options = {.daylight_saving_time = "TRUE"},
       .tags = t1_only,
       .after_query = {no_dst},
       .tail = t1_exported},
      {.name = "daylightsavingtime in a zone with it",
       .options = {.daylight_saving_time = "true"},
       .tags = t1_only,
       .zone = kZoneWithDaylightSaving,
       .tail = t1_exported},
      {.name = "no daylightsavingtime in a zone without it", .tags = t1_only, .tail = t1_exported},
      {.name = "every warning of a run that exports nothing",
       .options = {.daylight_saving_time = "True"},
       .tags = "numberOfTags=0\r\n",
       .start = "201802140000",
       .end = "201802140000",
       .boundaries = {"DEBUG |  1 2018-02-14", no_window},
       .after_query = {no_dst},
       .tail = {"DEBUG | number of tags:  0 ", no_tags, connect, connected, summary(0, 0), done}},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment zone("TZ", c.zone);
    TempDir dir;
    MakeArchive(dir);
    WriteFile(dir / "s.ini", "[Historian]\r\nserver=plant.qva\r\n" + c.options.SettingsText() +
                                 "[Tags]\r\n" + c.tags);
    int exit_status = -1;
    const std::vector<std::string> log = Run(dir, {"s.ini", c.start, c.end}, exit_status);
    EXPECT_EQ(exit_status, 0);

    std::vector<std::string> expected = {
        "DEBUG | started in : " + dir.path(), "DEBUG | commandline: s.ini " + c.start + " " + c.end,
        "DEBUG | iniFile    : s.ini", "DEBUG | startDate  : " + c.start,
        "DEBUG | endDate    : " + c.end};
    Append(expected, c.boundaries);
    Append(expected, {"DEBUG | server     : plant.qva",
                      "DEBUG | user       : ", "DEBUG | tagfile    : ", c.options.QueryLine()});
    Append(expected, c.after_query);
    Append(expected, {"DEBUG | reading tags ", "DEBUG | Reading tags from inifile"});
    Append(expected, c.tail);
    EXPECT_EQ(log, expected);
  }
}

TEST_F(RunWarningsTest, DaylightSavingIsLookedForInEveryYearOfThePeriod) {
  // In the southern hemisphere daylight saving is in force on 1 January; in
  // a zone that kept it only in some years, one such year in the period is
  // enough.
  const struct {
    const char* zone;
    const char* start;
    const char* end;
    bool warns;
  } cases[] = {
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "201802140000", "201802160000", false},
      {"UTC0", "201812310000", "201901020000", true},
      {kZoneWithDaylightSaving, "201812310000", "201901020000", false},
      {kZoneWithDaylightSaving, "201802140000", "201802140000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const ScopedEnvironment zone("TZ", c.zone);
    TempDir dir;
    MakeArchive(dir);
    WriteFile(dir / "s.ini", "[Historian]\r\nserver=plant.qva\r\ndaylightsavingtime=true\r\n");
    int exit_status = -1;
    const std::vector<std::string> log = Run(dir, {"s.ini", c.start, c.end}, exit_status);
    EXPECT_EQ(exit_status, 0);
    std::size_t query_line = 0;
    while (query_line < log.size() && log[query_line].rfind("DEBUG | sqlQuery", 0) != 0) {
      ++query_line;
    }
    ASSERT_LT(query_line + 1, log.size());
    EXPECT_EQ(log[query_line + 1],
              c.warns ? "WARN | daylightsavingtime is true, but the host's time zone keeps no "
                        "daylight saving time"
                      : "DEBUG | reading tags ");
  }
}

}  // namespace
}  // namespace quorvel::e2e
