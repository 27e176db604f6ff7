// Faults end to end: a run killed at random moments, a file-size limit, a
// read-only archive. Whatever happens, a .csv file is always complete.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "tests/e2e_support.h"

namespace quorvel::e2e {
namespace {

constexpr int kTags = 12;

// The tag a file name ends with: yyyyMMdd_HHmmss_TAG.csv[.part]
std::string TagOfFile(const std::string& name) {
  std::string rest = name.substr(16);
  return rest.substr(0, rest.find(".csv"));
}

class RobustnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ArchiveBuilder archive(*dir_ / "plant.qva");
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0, 100);
    for (int t = 1; t <= kTags; ++t) {
      const auto id = archive.AddTag("TAG" + std::to_string(t), "double");
      const std::int64_t start = UtcMicros("2018-02-14 00:00:00");
      std::string sql;
      // Two days of 2-second samples per tag.
      for (std::int64_t s = 0; s <= 2 * 86400; s += 2) {
        sql += sql.empty() ? "INSERT INTO sample(tag_id, time_us, value) VALUES" : ",";
        sql += "(" + std::to_string(id) + "," + std::to_string(start + s * 1000000) + "," +
               std::to_string(value(random)) + ")";
        if (sql.size() > 1'000'000) {
          archive.Exec(sql);
          sql.clear();
        }
      }
      if (!sql.empty()) archive.Exec(sql);
    }
    archive.Close();
    std::string settings = "[Historian]\r\nserver=" + (*dir_ / "plant.qva") + "\r\n[Tags]\r\n";
    settings += "numberOfTags=" + std::to_string(kTags) + "\r\n";
    for (int t = 1; t <= kTags; ++t) {
      settings += std::to_string(t) + " Tag=TAG" + std::to_string(t) + "\r\n";
    }
    WriteFile(*dir_ / "settings.ini", settings);
    // A complete run gives the content every .csv file must have.
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "settings.ini", "201802140000", "201802160000"}, dir_->path());
    reference_duration_ = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exit_status, 0);
    reference_ = new std::map<std::string, std::string>;
    for (const std::string& name : ListDirectory(dir_->path())) {
      if (name.ends_with(".csv")) (*reference_)[TagOfFile(name)] = ReadFile(*dir_ / name);
    }
    ASSERT_EQ(reference_->size(), static_cast<std::size_t>(kTags));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete dir_;
  }

  // Starts quorvel in `directory` (with the shared settings and archive).
  static std::unique_ptr<test_support::RunningProgram> Start(const std::string& directory) {
    std::filesystem::copy_file(*dir_ / "settings.ini", directory + "/settings.ini");
    return std::make_unique<test_support::RunningProgram>(
        std::vector<std::string>{QUORVEL_BINARY, "settings.ini", "201802140000", "201802160000"},
        directory);
  }

  // Every .csv file equals the complete export of its tag; at most two .part
  // files: the tag being written and the one before it, whose file may still
  // have been on its way to the disk.
  static void ExpectOnlyCompleteFiles(const std::string& directory) {
    int parts = 0;
    for (const std::string& name : ListDirectory(directory)) {
      if (name.ends_with(".part")) ++parts;
      if (!name.ends_with(".csv")) continue;
      const std::string content = ReadFile(directory + "/" + name);
      EXPECT_TRUE(content == reference_->at(TagOfFile(name))) << name << " is not complete";
    }
    EXPECT_LE(parts, 2) << directory;
  }

  static TempDir* dir_;
  static std::map<std::string, std::string>* reference_;
  static std::chrono::steady_clock::duration reference_duration_;
};

TempDir* RobustnessTest::dir_ = nullptr;
std::map<std::string, std::string>* RobustnessTest::reference_ = nullptr;
std::chrono::steady_clock::duration RobustnessTest::reference_duration_{};

TEST_F(RobustnessTest, KilledAtRandomMomentsLeavesOnlyCompleteCsvFiles) {
  std::mt19937 random(20261222);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(reference_duration_);
  std::uniform_int_distribution<long> moment(0, span.count() * 11 / 10);
  for (int kill = 0; kill < 30; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    TempDir run;
    const auto program = Start(run.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    int exit_status = 0;
    if (!program->WaitFor(0, exit_status)) {
      program->Kill();
      ASSERT_TRUE(program->WaitFor(60, exit_status));
    }
    ExpectOnlyCompleteFiles(run.path());
  }
}

TEST_F(RobustnessTest, FileSizeLimitEndsTheRunWithTheReasonAndKeepsTheRows) {
  TempDir run;
  std::filesystem::copy_file(*dir_ / "settings.ini", run / "settings.ini");
  // The log is small; some export file passes the limit.
  const ProgramResult result = RunProgram(
      {"/usr/bin/prlimit", "--fsize=" + std::to_string(reference_->at("TAG1").size() + 1000),
       QUORVEL_BINARY, "settings.ini", "201802140000", "201802160000"},
      run.path());
  EXPECT_EQ(result.exit_status, 1) << "signal " << result.signal;
  const std::vector<std::string> log = StrippedLog(run / "quorvel.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("ERROR | Unhandled error in Quorvel: cannot write '", 0), 0u)
      << log.back();
  EXPECT_TRUE(log.back().ends_with(".csv.part': File too large")) << log.back();
  ExpectOnlyCompleteFiles(run.path());
  int csv = 0;
  for (const std::string& name : ListDirectory(run.path())) csv += name.ends_with(".csv");
  // Files smaller than the limit were finished before the run ended.
  EXPECT_GE(csv, 1);
  EXPECT_LT(csv, kTags);
  // The tag that met the limit keeps the rows written before it in its .part file.
  int parts = 0;
  for (const std::string& name : ListDirectory(run.path())) {
    if (!name.ends_with(".part")) continue;
    ++parts;
    const std::string rows = ReadFile(run / name);
    EXPECT_GT(rows.size(), 1000u);
    EXPECT_EQ(reference_->at(TagOfFile(name)).compare(0, rows.size(), rows), 0)
        << name << " is not the start of the tag's export";
  }
  EXPECT_EQ(parts, 1);
}

// The load check at a small scale: every file holds each sample of the
// period exactly once, newest first (the benchmark script runs it at 86
// million rows).
TEST_F(RobustnessTest, EveryFileHoldsEverySampleOfThePeriodOnce) {
  for (const auto& [tag, content] : *reference_) {
    SCOPED_TRACE(tag);
    const std::vector<std::string> lines = SplitLines(content);
    ASSERT_EQ(lines.size(), 1u + 86'401u);  // the header, then two days of 2-second samples
    std::string previous = "9999";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string time = lines[i].substr(tag.size() + 4, 19);
      ASSERT_LT(time, previous) << lines[i];
      previous = time;
    }
    EXPECT_EQ(lines[1].substr(tag.size() + 4, 19), "2018-02-16 00:00:00");
    EXPECT_EQ(previous, "2018-02-14 00:00:00");
  }
}

TEST_F(RobustnessTest, ArchiveLockedByAWriterFailsAfterABoundedWait) {
  TempDir run;
  const std::string archive = run / "locked.qva";
  std::filesystem::copy_file(*dir_ / "plant.qva", archive);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE; DELETE FROM sample WHERE tag_id = 1;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  WriteFile(run / "settings.ini",
            "[Historian]\r\nserver=locked.qva\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=TAG1\r\n");
  const ProgramResult result =
      RunProgram({QUORVEL_BINARY, "settings.ini", "201802140000", "201802160000"}, run.path());
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(result.exit_status, 1);
  const std::vector<std::string> log = StrippedLog(run / "quorvel.log");
  EXPECT_EQ(log.back(),
            "ERROR | Unhandled error in Quorvel: archive locked.qva is locked by a program writing "
            "to it; gave up after 10 s");
}

TEST_F(RobustnessTest, ReadOnlyArchiveAndDirectoryStillExport) {
  TempDir run;
  const std::string archive_dir = run / "archive";
  std::filesystem::create_directory(archive_dir);
  std::filesystem::copy_file(*dir_ / "plant.qva", archive_dir + "/plant.qva");
  std::filesystem::permissions(archive_dir + "/plant.qva", std::filesystem::perms::owner_read);
  std::filesystem::permissions(
      archive_dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  WriteFile(
      run / "settings.ini",
      "[Historian]\r\nserver=archive/plant.qva\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=TAG3\r\n");
  const ProgramResult result =
      RunProgram({QUORVEL_BINARY, "settings.ini", "201802140000", "201802160000"}, run.path());
  EXPECT_EQ(result.exit_status, 0) << ReadFile(run / "quorvel.log");
  ExpectOnlyCompleteFiles(run.path());
}

}  // namespace
}  // namespace quorvel::e2e
