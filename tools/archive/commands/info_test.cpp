/*
 * Builds small archives in a temporary directory, passes them through SummarizeArchive and
 * compares what FormatSummary prints with the expected text. Most comparisons cover the whole
 * output, so a change to a label, a column width or the wording of the login line fails here. The
 * archive cases use real storage, while the singular form of the user count is checked on a
 * summary filled in by hand.
 */
#include "tools/archive/commands/info.h"

#include <gtest/gtest.h>

#include "src/historian/file_archive/write/archive_file.h"
#include "src/historian/file_archive/write/sample_inserter.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

using test_support::TempDir;

constexpr std::int64_t kMarch1 = 1709251200LL * kMicrosPerSecond;  // 2024-03-01T00:00:00Z

TEST(InfoTest, SummarizesTagsSamplesTimesAndLogin) {
  TempDir dir;
  auto env = MakeHostEnv("quorvel-archive");
  auto archive = ArchiveFile::Create(*env, dir / "a.qva");
  const std::int64_t flow = archive->AddTag("FIC101.PV", ValueType::kFloat, "feed flow").id;
  // The line break in the description has to come out as the four characters \x0A, or the tag
  // would take two lines of the table. The tag gets no samples, so its count is 0 and both its
  // times print as "-".
  archive->AddTag("U110.STATUS", ValueType::kText, "unit state\nline two");
  const std::int64_t run = archive->AddTag("P1.RUN", ValueType::kBool, "").id;
  archive->Begin();
  {
    // The block ends the inserter's life after Flush and before Commit, so nothing is still
    // writing when the transaction closes.
    SampleInserter inserter(*archive, false);
    for (int i = 0; i < 3; ++i)
      inserter.Add(flow, kMarch1 + i * kMicrosPerSecond, 1.0, kGoodQuality);
    // Added last but earliest in time: half a second before March 1 is 23:59:59.5 on February 29.
    // The archive's range must therefore be taken across tags, from this sample to the third one
    // of the flow tag at 00:00:02.
    inserter.Add(run, kMarch1 - 500'000, std::int64_t{1}, kGoodQuality);
    inserter.Flush();
  }
  archive->Commit();

  ArchiveSummary summary = SummarizeArchive(*archive);
  EXPECT_EQ(summary.samples, 4);
  // Rows follow the tag ids, here the order of the AddTag calls; by name, P1.RUN would come before
  // U110.STATUS.
  EXPECT_EQ(
      FormatSummary("a.qva", summary, true),
      "archive:        a.qva\n"
      "format version: 1\n"
      "tags:           3\n"
      "samples:        4\n"
      "time range:     2024-02-29T23:59:59.5Z to 2024-03-01T00:00:02Z\n"
      "login:          off (anyone who can read the file can open it)\n"
      "\n"
      "name         type   samples  first                   last                    "
      "description\n"
      "FIC101.PV    float        3  2024-03-01T00:00:00Z    2024-03-01T00:00:02Z    feed flow\n"
      "U110.STATUS  text         0  -                       -                       "
      "unit state\\x0Aline two\n"
      "P1.RUN       bool         1  2024-02-29T23:59:59.5Z  2024-02-29T23:59:59.5Z\n");
}

TEST(InfoTest, NamesTheLoginUsersButNeverShowsTheirHashes) {
  TempDir dir;
  auto env = MakeHostEnv("quorvel-archive");
  auto archive = ArchiveFile::Create(*env, dir / "a.qva");
  // The rows go in by SQL so that the hash texts are known. They are inserted with 'operator'
  // first, while the output must list Bob first. Comparing the entire text also shows that no part
  // of a hash is printed.
  archive->database().Execute(
      "INSERT INTO login (name, password_hash) VALUES ('operator', '$argon2id$v=19$secret-one'), "
      "('Bob', '$argon2id$v=19$secret-two')");
  const std::string text = FormatSummary("a.qva", SummarizeArchive(*archive), true);
  EXPECT_EQ(text,
            "archive:        a.qva\n"
            "format version: 1\n"
            "tags:           0\n"
            "samples:        0\n"
            "time range:     none\n"
            "login:          on (2 users: Bob, operator)\n");
  ArchiveSummary one;
  // Login counts as on because the list of users is not empty; no other field is set.
  one.users = {"bob"};
  EXPECT_NE(FormatSummary("a.qva", one, false).find("login:          on (1 user: bob)\n"),
            std::string::npos);
}

TEST(InfoTest, AnEmptyArchiveHasNoTimeRange) {
  TempDir dir;
  auto env = MakeHostEnv("quorvel-archive");
  auto archive = ArchiveFile::Create(*env, dir / "a.qva");
  // The table is asked for, yet with no tags even its header is left out. The time range reads
  // "none" because the zeros in first_us and last_us mean nothing without samples.
  EXPECT_EQ(FormatSummary("a.qva", SummarizeArchive(*archive), true),
            "archive:        a.qva\n"
            "format version: 1\n"
            "tags:           0\n"
            "samples:        0\n"
            "time range:     none\n"
            "login:          off (anyone who can read the file can open it)\n");
}

}  // namespace
}  // namespace quorvel
