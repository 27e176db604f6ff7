// End-to-end runs on what a run's log tells a newcomer: a tag the archive
// does not hold told apart from one without samples, the summary line of a
// run that ends well, and the old logs kept beside the new one. The cases
// that concern the archive run on an archive file and on a server archive
// (in the PostgreSQL test cluster) with the same data.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "tests/e2e_server_support.h"

namespace quorvel::e2e {
namespace {

using test_support::TestDatabase;

// T1 holds three samples in the period, T2 one only before it.
void FillArchive(const std::string& target, const std::string& dir) {
  ASSERT_EQ(Tool({"create", target}, dir).exit_status, 0);
  for (const char* name : {"T1", "T2"}) {
    const ProgramResult added = Tool({"add-tag", target, name, "double"}, dir);
    ASSERT_EQ(added.exit_status, 0) << added.standard_error;
  }
  WriteFile(dir + "/readings.csv",
            "tag,time,value,quality\n"
            "T1,2018-02-14T10:00:00Z,1,Good NonSpecific\n"
            "T1,2018-02-15T06:00:00Z,2,Good NonSpecific\n"
            "T1,2018-02-15T12:00:00Z,3,Good NonSpecific\n"
            "T2,2018-01-01T00:00:00Z,4,Good NonSpecific\n");
  const ProgramResult imported = Tool({"import", target, "readings.csv"}, dir);
  ASSERT_EQ(imported.exit_status, 0) << imported.standard_error;
}

// The lines of a log from the first one that starts with `first` to the end.
std::vector<std::string> From(const std::vector<std::string>& log, const std::string& first) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].starts_with(first)) return {log.begin() + static_cast<std::ptrdiff_t>(i), log.end()};
  }
  return {};
}

std::string TagsSection(const std::vector<std::string>& tags) {
  std::string text = "[Tags]\r\nnumberOfTags=" + std::to_string(tags.size()) + "\r\n";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    text += std::to_string(i + 1) + " Tag=" + tags[i] + "\r\n";
  }
  return text;
}

const std::string kDone = "DEBUG | Finished succesfully";

std::string Reading(int position, const std::string& name) {
  return "DEBUG | reading tag  " + std::to_string(position) + " " + name;
}
std::string Values(int count) {
  return "DEBUG |  " + std::to_string(count) + "  values read in  <s>  seconds";
}
std::string Summary(int tags, int rows, int connections) {
  return "DEBUG | exported " + std::to_string(tags) + " tags, " + std::to_string(rows) +
         " rows in  <s>  seconds; connections: " + std::to_string(connections);
}

class RunReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillArchive("plant.qva", dir_.path());
    FillArchive(database_.SocketUri(), dir_.path());
  }
  // The archives a case runs on, by the server setting.
  std::vector<std::string> Archives() const { return {"plant.qva", database_.SocketUri()}; }

  // Runs quorvel over 14 and 15 February 2018 with run.ini.
  std::vector<std::string> RunLog(const std::string& settings, int& exit_status) {
    WriteFile(dir_ / "run.ini", settings);
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "run.ini", "201802140000", "201802160000"}, dir_.path());
    exit_status = result.exit_status;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    return StrippedLog(dir_ / "quorvel.log");
  }

  TempDir dir_;
  TestDatabase database_;
};

TEST_F(RunReportTest, ATagTheArchiveDoesNotHoldIsToldApartFromOneWithoutSamples) {
  const auto not_held = [](const std::string& name) {
    return "WARN | tag " + name + " is not in the archive";
  };
  const auto no_samples = [](const std::string& name) {
    return "WARN | no samples in the period for tag " + name;
  };
  const struct {
    const char* name;
    std::vector<std::string> tags;
    std::vector<std::string> tail;  // from the first "reading tag" line
  } kCases[] = {
      {"held, with samples", {"T1"}, {Reading(1, "T1"), Values(3), Summary(1, 3, 1), kDone}},
      {"held, no samples in the period",
       {"T2"},
       {Reading(1, "T2"), Values(0), no_samples("T2"), Summary(1, 0, 1), kDone}},
      {"held, named in another case",
       {"t2"},
       {Reading(1, "t2"), Values(0), no_samples("t2"), Summary(1, 0, 1), kDone}},
      {"not held",
       {"Pressure"},
       {Reading(1, "Pressure"), Values(0), not_held("Pressure"), Summary(1, 0, 1), kDone}},
      {"an empty name", {""}, {Reading(1, ""), Values(0), not_held(""), Summary(1, 0, 1), kDone}},
      {"all of them in one run",
       {"Pressure", "T1", "T2", ""},
       {Reading(1, "Pressure"), Values(0), not_held("Pressure"), Reading(2, "T1"), Values(3),
        Reading(3, "T2"), Values(0), no_samples("T2"), Reading(4, ""), Values(0), not_held(""),
        Summary(4, 3, 1), kDone}},
  };
  for (const std::string& archive : Archives()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(archive + ": " + c.name);
      int exit_status = -1;
      const std::vector<std::string> log =
          RunLog("[Historian]\r\nserver=" + archive + "\r\n" + TagsSection(c.tags), exit_status);
      EXPECT_EQ(exit_status, 0);
      EXPECT_EQ(From(log, "DEBUG | reading tag "), c.tail);
    }
  }
}

TEST_F(RunReportTest, TheSummaryLineCountsTagsRowsAndTheConnectionsOpened) {
  const struct {
    const char* name;
    int connections;
    std::vector<std::string> tags;
    std::string summary;
  } kCases[] = {
      {"one connection", 1, {"T1", "T2", "Pressure", "T1"}, Summary(4, 6, 1)},
      {"four connections", 4, {"T1", "T2", "Pressure", "T1", "T1"}, Summary(5, 9, 4)},
      {"four asked for, three tags", 4, {"T1", "T2", "T1"}, Summary(3, 6, 3)},
      {"four asked for, no tags", 4, {}, Summary(0, 0, 1)},
  };
  for (const std::string& archive : Archives()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(archive + ": " + c.name);
      int exit_status = -1;
      const std::vector<std::string> log = RunLog(
          "[Historian]\r\nserver=" + archive + "\r\nconnections=" + std::to_string(c.connections) +
              "\r\n" + TagsSection(c.tags),
          exit_status);
      EXPECT_EQ(exit_status, 0);
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], c.summary);
      EXPECT_EQ(log.back(), kDone);
      // One summary line, and only there.
      EXPECT_EQ(std::count_if(
                    log.begin(), log.end(),
                    [](const std::string& line) { return line.starts_with("DEBUG | exported "); }),
                1);
    }
  }
}

TEST_F(RunReportTest, ARunThatFailsWritesNoSummaryLine) {
  const struct {
    const char* name;
    std::string historian;
    std::string last_line;
  } kCases[] = {
      {"connections of the wrong form", "connections=0\r\n",
       "ERROR | connections must be a whole number from 1 to 64, not '0'"},
      {"a query the archive refuses", "samplingMode=Nonsense\r\n", ""},
  };
  for (const std::string& archive : Archives()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(archive + ": " + c.name);
      int exit_status = -1;
      const std::vector<std::string> log =
          RunLog("[Historian]\r\nserver=" + archive + "\r\n" + c.historian + TagsSection({"T1"}),
                 exit_status);
      EXPECT_EQ(exit_status, 1);
      ASSERT_FALSE(log.empty());
      if (!c.last_line.empty()) {
        EXPECT_EQ(log.back(), c.last_line);
      }
      EXPECT_TRUE(log.back().starts_with("ERROR | ")) << log.back();
      for (const std::string& line : log) EXPECT_FALSE(line.starts_with("DEBUG | exported "));
    }
  }
}

TEST(KeepLogsTest, OldLogsAreKeptAsTheSettingsFileSays) {
  const struct {
    const char* name;
    std::string general;             // [General] lines
    std::vector<std::string> older;  // contents of quorvel.log, .1, .2, ... before the run
    std::vector<std::string> after;  // contents of .1, .2, ... after it
    bool blocked = false;            // quorvel.log.2 is a directory with a file in it
    std::string first_line = "DEBUG | started in : ";
  } kCases[] = {
      {"none by default", "", {"night 3", "night 2"}, {"night 2"}},
      {"one", "keepLogs=1\r\n", {"night 3", "night 2"}, {"night 3"}},
      {"three, two there", "keepLogs=3\r\n", {"night 3", "night 2"}, {"night 3", "night 2"}},
      {"two, three there",
       "keepLogs=2\r\n",
       {"night 4", "night 3", "night 2", "night 1"},
       {"night 4", "night 3", "night 1"}},
      {"a value of the wrong form", "keepLogs=2.5\r\n", {"night 3", "night 2"}, {"night 2"}},
      {"a rename that fails",
       "keepLogs=2\r\n",
       {"night 3", "night 2"},
       {"night 3"},
       true,
       "WARN | could not keep the old log as quorvel.log.2: Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    { ArchiveBuilder archive(dir / "plant.qva"); }
    WriteFile(dir / "s.ini", "[General]\r\n" + c.general + "[Historian]\r\nserver=plant.qva\r\n");
    for (std::size_t i = 0; i < c.older.size(); ++i) {
      WriteFile(dir / ("quorvel.log" + (i == 0 ? "" : "." + std::to_string(i))), c.older[i]);
    }
    if (c.blocked) {
      std::filesystem::create_directory(dir / "quorvel.log.2");
      WriteFile(dir / "quorvel.log.2/x", "");
    }
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_error, "");
    for (std::size_t i = 0; i < c.after.size(); ++i) {
      const std::string name = "quorvel.log." + std::to_string(i + 1);
      EXPECT_EQ(ReadFile(dir / name), c.after[i]) << name;
    }
    const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log[0].starts_with(c.first_line)) << log[0];
    if (c.blocked) {
      ASSERT_GE(log.size(), 2u);
      EXPECT_TRUE(log[1].starts_with("DEBUG | started in : ")) << log[1];
    }
    EXPECT_EQ(log.back(), kDone);
  }
}

}  // namespace
}  // namespace quorvel::e2e
