// End-to-end runs and dry runs of a settings file with one mistake that
// the run itself gets past: a key Quorvel does not read, a time zone bias
// that looks meant as hours. Each is told by its WARN line in the run's log
// (or its warning in --check) at its place, and nothing else of the log,
// the report or the export files changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace quorvel::e2e {
namespace {

const std::string kHistorianKeys =
    "server, userName, passWord, numberOfSamples, samplingMode, Direction, timezone, "
    "daylightsavingtime, connections, connectWait, answerWait, source";
const std::string kTagsKeys = "numberOfTags, 1 Tag, 2 Tag, ...";
const std::string kClean = "check: tonight's run would start cleanly";

// Lines added to the sections of the settings file.
struct SettingsLines {
  std::string general{};
  std::string historian{};
  std::string tags{};
};

std::string SettingsText(const SettingsLines& base, const SettingsLines& more) {
  return "[General]\r\n" + base.general + more.general + "[Historian]\r\nserver=plant.qva\r\n" +
         base.historian + more.historian + "[Tags]\r\nnumberOfTags=2\r\n1 Tag=T1\r\n2 Tag=T2\r\n" +
         base.tags + more.tags;
}

// What a run or a dry run left: its log or report, and the files it wrote
// by name without the time of the run.
struct Outcome {
  int exit_status = -1;
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;
};

class SettingsMistakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArchiveBuilder archive(dir_ / "plant.qva");
    const auto t1 = archive.AddTag("T1", "double");
    archive.AddSample(t1, UtcMicros("2018-02-14 10:00:00"), 1.0);
    archive.AddSample(t1, UtcMicros("2018-02-15 06:00:00"), 2.0);
    const auto t2 = archive.AddTag("T2", "double");
    archive.AddSample(t2, UtcMicros("2018-02-15 12:00:00"), 3.0);
  }

  // Runs quorvel (with --check when `check`) in the test's directory on
  // `settings`, after removing what an earlier run left.
  Outcome Run(const std::string& settings, bool check) {
    for (const std::string& name : ListDirectory(dir_.path())) {
      if (name != "plant.qva") std::filesystem::remove_all(dir_ / name);
    }
    WriteFile(dir_ / "s.ini", settings);
    std::vector<std::string> argv = {QUORVEL_BINARY};
    if (check) argv.push_back("--check");
    argv.insert(argv.end(), {"s.ini", "201802140000", "201802160000"});
    const ProgramResult result = RunProgram(argv, dir_.path());
    EXPECT_EQ(result.standard_error, "");
    Outcome outcome;
    outcome.exit_status = result.exit_status;
    if (check) {
      outcome.lines = SplitOutputLines(result.standard_output);
    } else {
      EXPECT_EQ(result.standard_output, "");
      outcome.lines = StrippedLog(dir_ / "quorvel.log");
    }
    for (const std::string& name : ListDirectory(dir_.path())) {
      if (name == "plant.qva" || name == "s.ini" || name == "quorvel.log") continue;
      // A file's name starts with the time of the run ("20180216_010000_T1.csv").
      const std::size_t stamp = name.find('_', name.find('_') + 1);
      outcome.files[stamp == std::string::npos ? name : name.substr(stamp + 1)] =
          ReadFile(dir_ / name);
    }
    return outcome;
  }

  TempDir dir_;
};

// `lines` with `line` put before the first line equal to `before`.
std::vector<std::string> InsertedBefore(std::vector<std::string> lines, const std::string& before,
                                        const std::string& line) {
  const auto at = std::find(lines.begin(), lines.end(), before);
  EXPECT_NE(at, lines.end()) << before;
  lines.insert(at, line);
  return lines;
}

std::vector<std::string> Warnings(const std::vector<std::string>& lines, const char* prefix) {
  std::vector<std::string> warnings;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) warnings.push_back(line);
  }
  return warnings;
}

TEST_F(SettingsMistakesTest, AnUnknownKeyIsWarnedInTheRunsLogAndByCheckAndChangesNothingElse) {
  const struct {
    const char* name;
    SettingsLines base;     // in the settings file with and without the mistake
    SettingsLines mistake;  // added to the settings file
    std::string warning;    // "": none
  } kCases[] = {
      {"a misspelt daylightsavingtime",
       {},
       {.historian = "daylightsavingstime=true\r\n"},
       "unknown key 'daylightsavingstime' in [Historian] (did you mean 'daylightsavingtime'?); "
       "known keys: " +
           kHistorianKeys},
      {"an outputDir by another name, too far off for a hint",
       {},
       {.general = "outputFolder=out\r\n"},
       "unknown key 'outputFolder' in [General]; known keys: tagXmlFile, outputDir, keepLogs, "
       "fileEncoding"},
      {"a misspelt numberOfTags",
       {},
       {.tags = "numberOfTag=3\r\n"},
       "unknown key 'numberOfTag' in [Tags] (did you mean 'numberOfTags'?); known keys: " +
           kTagsKeys},
      {"a tag key of the form Tag1",
       {},
       {.tags = "Tag1=T9\r\n"},
       "unknown key 'Tag1' in [Tags]; known keys: " + kTagsKeys},
      {"a tag key of the form 1Tag",
       {},
       {.tags = "1Tag=T9\r\n"},
       "unknown key '1Tag' in [Tags]; known keys: " + kTagsKeys},
      {"a key in another letter case is the key", {}, {.historian = "SERVER=other.qva\r\n"}, ""},
      {"a tag key in another letter case is the key", {}, {.tags = "2 tag=T9\r\n"}, ""},
      {"a key written twice is told once",
       {},
       {.historian = "sever=a\r\nSever=b\r\n"},
       "unknown key 'sever' in [Historian] (did you mean 'server'?); known keys: " +
           kHistorianKeys},
      // The daylight-saving WARN (the test's zone is UTC) comes first.
      {"beside the daylight-saving warning",
       {.historian = "daylightsavingtime=true\r\n"},
       {.historian = "timezoen=60\r\n"},
       "unknown key 'timezoen' in [Historian] (did you mean 'timezone'?); known keys: " +
           kHistorianKeys},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string good = SettingsText(c.base, {});
    const std::string wrong = SettingsText(c.base, c.mistake);
    const Outcome run = Run(good, false);
    const Outcome wrong_run = Run(wrong, false);
    EXPECT_EQ(run.files.size(), 2u);
    EXPECT_EQ(wrong_run.exit_status, run.exit_status);
    EXPECT_EQ(wrong_run.files, run.files);
    EXPECT_EQ(wrong_run.lines,
              c.warning.empty()
                  ? run.lines
                  : InsertedBefore(run.lines, "DEBUG | reading tags ", "WARN | " + c.warning));

    const Outcome check = Run(good, true);
    const Outcome wrong_check = Run(wrong, true);
    EXPECT_EQ(wrong_check.exit_status, 0);
    EXPECT_EQ(wrong_check.files, (std::map<std::string, std::string>{}));
    std::vector<std::string> expected = check.lines;
    if (!c.warning.empty()) {
      expected = InsertedBefore(expected, "reading tags ", "warning: " + c.warning);
      const std::size_t warnings = Warnings(expected, "warning: ").size();
      expected.back() = kClean + ", with " + std::to_string(warnings) + " warnings";
    }
    EXPECT_EQ(wrong_check.lines, expected);
  }
}

// A bias is minutes west of UTC; one that is no whole number of quarter
// hours is most likely meant as hours. The run takes it as it stands.
TEST_F(SettingsMistakesTest, ABiasOfNoWholeQuarterHoursIsWarnedByCheck) {
  const struct {
    const char* timezone;
    std::string warning;  // "": none
  } kCases[] = {
      {"1", "warning: timezone is 1 minute: the bias is in minutes (-60 for UTC+1)"},
      {"-2", "warning: timezone is -2 minutes: the bias is in minutes (-60 for UTC+1)"},
      {"60", ""},
      {"-330", ""},  // UTC+5:30
      {"45", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.timezone);
    const std::string settings =
        SettingsText({.historian = "timezone=" + std::string(c.timezone) + "\r\n"}, {});
    const Outcome run = Run(settings, false);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(Warnings(run.lines, "WARN"), std::vector<std::string>{});
    const Outcome check = Run(settings, true);
    EXPECT_EQ(check.exit_status, 0);
    if (c.warning.empty()) {
      EXPECT_EQ(Warnings(check.lines, "warning: "), std::vector<std::string>{});
      EXPECT_EQ(check.lines.back(), kClean);
      continue;
    }
    EXPECT_EQ(Warnings(check.lines, "warning: "), std::vector<std::string>{c.warning});
    // Before the windows it is about.
    const auto at = std::find(check.lines.begin(), check.lines.end(), c.warning);
    ASSERT_NE(at + 1, check.lines.end());
    EXPECT_TRUE((at + 1)->starts_with("window 2 ")) << *(at + 1);
    EXPECT_EQ(check.lines.back(), kClean + ", with 1 warnings");
  }
}

}  // namespace
}  // namespace quorvel::e2e
