// Runs with several connections end to end: the same log and the same files
// as with one connection, faults included, and a run killed at any moment
// leaves only whole .csv files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "tests/e2e_server_support.h"

extern char** environ;

namespace quorvel::e2e {
namespace {

// Replaces every "yyyyMMdd_HHmmss_" of a file name and every `directory` in
// `text`, so that two runs made at different times in different places
// compare.
std::string Masked(std::string text, const std::string& directory) {
  for (std::size_t at = text.find(directory); at != std::string::npos;
       at = text.find(directory, at)) {
    text.replace(at, directory.size(), "<dir>");
  }
  const auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  for (std::size_t i = 0; i + 16 <= text.size(); ++i) {
    if (digits(i, 8) && text[i + 8] == '_' && digits(i + 9, 6) && text[i + 15] == '_') {
      text.replace(i, 15, "<stamp>");
    }
  }
  return text;
}

// What a run leaves: its exit status, its log (the summary line's
// connections shown as <C>), the connections its summary line gives (0
// without one), and the files of its output directory (names masked,
// sorted with their contents).
struct RunRecord {
  int exit_status = -1;
  std::vector<std::string> log;
  int connections = 0;
  std::multimap<std::string, std::string> files;
};

// Takes the number off the end of the summary line's "; connections: N".
void TakeSummaryConnections(RunRecord& record) {
  const std::string mark = "; connections: ";
  for (std::string& line : record.log) {
    if (!line.starts_with("DEBUG | exported ")) continue;
    const std::size_t at = line.rfind(mark);
    if (at == std::string::npos) continue;
    record.connections = std::stoi(line.substr(at + mark.size()));
    line = line.substr(0, at + mark.size()) + "<C>";
  }
}

// The connections the summary line of a run with `wanted` connections and
// `tags` tags that ends well shows: never more than there are tags, one for
// none.
int ConnectionsOpened(int wanted, std::size_t tags) {
  return std::max(1, std::min(wanted, static_cast<int>(tags)));
}

class ParallelConnectionsTest : public ::testing::Test {
 protected:
  // T1 to T3 hold 100 samples each, T4 5,000, T5 to T8 1,000 each.
  static void SetUpTestSuite() {
    archive_dir_ = new TempDir;
    ArchiveBuilder archive(*archive_dir_ / "plant.qva");
    const int samples[] = {100, 100, 100, 5000, 1000, 1000, 1000, 1000};
    for (int t = 1; t <= 8; ++t) {
      const auto id = archive.AddTag("T" + std::to_string(t), "double");
      const std::int64_t start = UtcMicros("2018-02-14 00:00:00");
      std::string sql;
      for (int s = 0; s < samples[t - 1]; ++s) {
        sql += sql.empty() ? "INSERT INTO sample(tag_id, time_us, value) VALUES" : ",";
        sql += "(" + std::to_string(id) + "," + std::to_string(start + s * 17'000'000LL) + "," +
               std::to_string(t * 1000 + s) + ".25)";
      }
      archive.Exec(sql);
    }
    archive.AddTag("A:B", "double");
    archive.AddTag("AB", "double");
    // A tag the archive cannot read: its value type is none it knows.
    archive.Exec("PRAGMA ignore_check_constraints = ON");
    archive.AddTag("Odd", "complex");
  }
  static void TearDownTestSuite() { delete archive_dir_; }

  static std::string Settings(int connections, const std::vector<std::string>& tags,
                              const std::string& server = "") {
    std::string settings = "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" +
                           (server.empty() ? *archive_dir_ / "plant.qva" : server) +
                           "\r\nconnections=" + std::to_string(connections) +
                           "\r\n[Tags]\r\nnumberOfTags=" + std::to_string(tags.size()) + "\r\n";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      settings += std::to_string(i + 1) + " Tag=" + tags[i] + "\r\n";
    }
    return settings;
  }

  // Runs quorvel in a directory of its own, under `prefix` (a program such
  // as prlimit and its arguments) when given.
  static RunRecord Run(int connections, const std::vector<std::string>& tags,
                       const std::vector<std::string>& prefix, const std::string& server = "") {
    TempDir dir;
    WriteFile(dir / "s.ini", Settings(connections, tags, server));
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"});
    const ProgramResult result = RunProgram(argv, dir.path());
    RunRecord record;
    record.exit_status = result.exit_status;
    for (const std::string& line : StrippedLog(dir / "quorvel.log")) {
      record.log.push_back(Masked(line, dir.path()));
    }
    TakeSummaryConnections(record);
    for (const std::string& name : ListDirectory(dir / "out")) {
      record.files.emplace(Masked(name, dir.path()), ReadFile(dir / "out/" + name));
    }
    return record;
  }

  static TempDir* archive_dir_;
};

TempDir* ParallelConnectionsTest::archive_dir_ = nullptr;

TEST_F(ParallelConnectionsTest, SameLogAndFilesAsOneConnectionFaultsIncluded) {
  const std::vector<std::string> eight = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"};
  const struct {
    const char* name;
    std::vector<std::string> tags;
    std::vector<std::string> prefix;
    int exit_status;
  } cases[] = {
      {"more tags than connections, unknown and empty names among them",
       {"T1", "T5", "Unknown", "T2", "", "T6", "T3", "T7", "T8", "T4"},
       {},
       0},
      {"fewer tags than connections", {"T5", "T6"}, {}, 0},
      {"names that collide", {"A:B", "AB", "T1", "A:B", "T1"}, {}, 0},
      {"no tags", {}, {}, 0},
      {"a tag the archive cannot read in the middle", {"T1", "T2", "Odd", "T5", "T6"}, {}, 1},
      {"a file-size limit that the fourth tag's file passes",
       eight,
       {"/usr/bin/prlimit", "--fsize=150000"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunRecord one = Run(1, c.tags, c.prefix);
    const RunRecord four = Run(4, c.tags, c.prefix);
    EXPECT_EQ(one.exit_status, c.exit_status);
    EXPECT_EQ(four.exit_status, one.exit_status);
    EXPECT_EQ(four.log, one.log);
    EXPECT_EQ(four.files, one.files);
    EXPECT_EQ(one.connections, c.exit_status == 0 ? 1 : 0);
    EXPECT_EQ(four.connections, c.exit_status == 0 ? ConnectionsOpened(4, c.tags.size()) : 0);
  }
}

TEST_F(ParallelConnectionsTest, OnAServerArchiveTooSameLogAndFilesAsOneConnection) {
  const test_support::TestDatabase database;
  const std::string uri = database.SocketUri();
  TempDir dir;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"create", uri},
        std::vector<std::string>{"generate", uri, "--tags", "6", "--from", "2018-02-13T12:00:00Z",
                                 "--to", "2018-02-16T12:00:00Z", "--interval", "60", "--seed",
                                 "3"}}) {
    const ProgramResult result = Tool(command, dir.path());
    ASSERT_EQ(result.exit_status, 0) << command[0] << ": " << result.standard_error;
  }
  // A tag the archive cannot read: its value type is none it knows.
  database.Execute(
      "ALTER TABLE quorvel.tag DROP CONSTRAINT tag_value_type_check; INSERT INTO quorvel.tag "
      "(name, value_type) VALUES ('Odd', 'complex')");
  const struct {
    const char* name;
    std::vector<std::string> tags;
    int exit_status;
  } cases[] = {
      {"more tags than connections",
       {"FIC101.PV", "PCV102.POS", "Unknown", "PIC103.PV", "M104.RUN", "TIC105.PV", "FI106.PV",
        "FIC101.PV"},
       0},
      {"fewer tags than connections", {"M104.RUN", "FI106.PV"}, 0},
      {"a tag the archive cannot read in the middle",
       {"FIC101.PV", "PCV102.POS", "Odd", "PIC103.PV", "M104.RUN"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunRecord one = Run(1, c.tags, {}, uri);
    const RunRecord four = Run(4, c.tags, {}, uri);
    EXPECT_EQ(one.exit_status, c.exit_status);
    EXPECT_EQ(four.exit_status, one.exit_status);
    EXPECT_EQ(four.log, one.log);
    EXPECT_EQ(four.files, one.files);
    EXPECT_EQ(one.connections, c.exit_status == 0 ? 1 : 0);
    EXPECT_EQ(four.connections, c.exit_status == 0 ? ConnectionsOpened(4, c.tags.size()) : 0);
    // The archive's samples were exported.
    EXPECT_GT(one.files.size(), 1u);
  }
}

// Starts quorvel in `directory` without waiting for it.
pid_t Start(const std::string& directory) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  return pid;
}

TEST_F(ParallelConnectionsTest, KilledAtRandomMomentsLeavesWholeCsvFilesAndFewPartFiles) {
  constexpr int kConnections = 4;
  std::vector<std::string> tags;
  for (int round = 0; round < 3; ++round) {
    for (int t = 5; t <= 8; ++t) tags.push_back("T" + std::to_string(t));
  }
  // A whole run gives what every .csv file must hold.
  TempDir reference_dir;
  WriteFile(reference_dir / "s.ini", Settings(kConnections, tags));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(
      RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, reference_dir.path())
          .exit_status,
      0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::map<std::string, std::string> reference;
  for (const std::string& name : ListDirectory(reference_dir / "out")) {
    reference[name.substr(16)] = ReadFile(reference_dir / "out/" + name);
  }
  ASSERT_EQ(reference.size(), 4u);

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> moment(0, span.count() * 11 / 10);
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    TempDir run;
    WriteFile(run / "s.ini", Settings(kConnections, tags));
    const pid_t pid = Start(run.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!std::filesystem::exists(run / "out")) continue;
    int parts = 0;
    for (const std::string& name : ListDirectory(run / "out")) {
      if (name.starts_with(".quorvel-staging-")) continue;
      if (name.ends_with(".part")) ++parts;
      if (!name.ends_with(".csv")) continue;
      EXPECT_TRUE(ReadFile(run / "out/" + name) == reference.at(name.substr(16)))
          << name << " is not complete";
    }
    EXPECT_LE(parts, kConnections + 1);
  }
}

}  // namespace
}  // namespace quorvel::e2e
