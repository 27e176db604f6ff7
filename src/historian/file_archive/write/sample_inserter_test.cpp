/*
 * Runs the inserter against a real archive file in a temporary directory and checks what reaches
 * the sample table or comes back to the caller. Since full groups are written on another thread, a
 * refusal or an error may show in an Add or only in Flush, and the tests accept either. Where the
 * table is read back, an inner scope ends the inserter, and so its thread, before the commit.
 */
#include "src/historian/file_archive/write/sample_inserter.h"

#include <gtest/gtest.h>

#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/temp_dir.h"

namespace quorvel {
namespace {

using test_support::TempDir;

class SampleInserterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = ArchiveFile::Create(*env_, dir_ / "a.qva");
    tag_ = archive_->AddTag("T", ValueType::kText, "").id;
  }

  // quote() makes the stored type visible: a null prints as NULL, a text in quotes, a blob as
  // X'..' and a number bare.
  std::string Samples() {
    Statement rows = archive_->database().Prepare(
        "SELECT group_concat(time_us || ':' || quote(value) || ':' || quote(quality), ' ') FROM "
        "(SELECT * FROM sample ORDER BY time_us)");
    return rows.Step() ? std::string(rows.ColumnText(0)) : "";
  }

  // Members are destroyed in reverse order, so the archive closes before its Env and the directory
  // go.
  TempDir dir_;
  std::unique_ptr<Env> env_ = MakeHostEnv("quorvel-archive");
  std::unique_ptr<ArchiveFile> archive_;
  std::int64_t tag_ = 0;
};

TEST_F(SampleInserterTest, FindsTheRefusedSampleInAFullGroup) {
  archive_->Begin();
  SampleInserter inserter(*archive_, false);
  std::optional<std::int64_t> refused;
  std::string text;
  // Row 100 repeats time 7, so the 256-row statement fails and the row-by-row pass returns its
  // key, 1000 + 100. The ten extra rows leave a part-filled group behind.
  for (int i = 0; i < static_cast<int>(SampleInserter::kGroupSize) + 10 && !refused; ++i) {
    text = "value " + std::to_string(i);  // the inserter copies it
    refused = inserter.Add(tag_, i == 100 ? 7 : i, std::string_view(text), kGoodQuality, 1000 + i);
  }
  if (!refused) refused = inserter.Flush();  // the group is written on another thread
  EXPECT_EQ(refused, 1100);
}

TEST_F(SampleInserterTest, StoresEveryKindAndReplacesWhenAsked) {
  archive_->Begin();
  {
    SampleInserter inserter(*archive_, true);
    EXPECT_FALSE(inserter.Add(tag_, 1, std::monostate{}, std::int64_t{192}));
    EXPECT_FALSE(inserter.Add(tag_, 2, std::int64_t{-5}, kGoodQuality));
    EXPECT_FALSE(inserter.Add(tag_, 3, 2.5, std::string_view("Bad")));
    EXPECT_FALSE(inserter.Add(tag_, 4, std::string_view("a"), kGoodQuality));
    // Same tag and time as the line before: the later row wins, so only 'b' is expected.
    EXPECT_FALSE(inserter.Add(tag_, 4, std::string_view("b"), kGoodQuality));
    EXPECT_FALSE(inserter.Add(tag_, 5, StoredBlob{std::string_view("\x01z", 2)}, kGoodQuality));
    EXPECT_FALSE(inserter.Flush());
  }
  archive_->Commit();
  EXPECT_EQ(Samples(),
            "1:NULL:192 2:-5:'Good NonSpecific' 3:2.5:'Bad' 4:'b':'Good NonSpecific' "
            "5:X'017A':'Good NonSpecific'");
}

TEST_F(SampleInserterTest, WritesEveryGroupInOrderAcrossManyGroups) {
  archive_->Begin();
  {
    SampleInserter inserter(*archive_, false);
    // 2563 rows make ten full groups, more than the ring's nine slots, so the indices wrap; Flush
    // writes the last three.
    for (int i = 0; i < 10 * static_cast<int>(SampleInserter::kGroupSize) + 3; ++i) {
      ASSERT_FALSE(inserter.Add(tag_, i, std::int64_t{i}, kGoodQuality));
    }
    EXPECT_FALSE(inserter.Flush());
    EXPECT_FALSE(inserter.Flush());  // nothing left
  }
  archive_->Commit();
  EXPECT_EQ(archive_->database().QueryInt64("SELECT count(*) FROM sample WHERE value = time_us"),
            10 * static_cast<int>(SampleInserter::kGroupSize) + 3);
}

TEST_F(SampleInserterTest, ADatabaseErrorReachesTheCaller) {
  // No transaction of the caller's and a read-only file: the writes fail.
  archive_->Close();
  auto reader = ArchiveFile::Open(*env_, dir_ / "a.qva", ArchiveAccess::kRead);
  SampleInserter inserter(*reader, false);
  EXPECT_THROW(
      {
        for (std::size_t i = 0; i <= 2 * SampleInserter::kGroupSize; ++i) {
          // Groups are handed over at i = 255 and i = 511. If the first failure is not known by
          // then, Flush waits for it and rethrows it.
          inserter.Add(tag_, static_cast<std::int64_t>(i), 1.0, kGoodQuality);
        }
        inserter.Flush();
      },
      Error);
}

}  // namespace
}  // namespace quorvel
