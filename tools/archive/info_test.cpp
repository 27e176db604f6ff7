#include "tools/archive/info.h"

#include <gtest/gtest.h>

#include "platform/posix_env.h"
#include "tools/archive/archive_file.h"
#include "tools/archive/sample_inserter.h"
#include "tools/archive/scoped_temp_dir.h"
#include "tools/archive/utc_time.h"

namespace quorvel {
namespace {

constexpr std::int64_t kMarch1 = 1709251200LL * kUsPerSecond;  // 2024-03-01T00:00:00Z

TEST(InfoTest, SummarizesTagsSamplesTimesAndLogin) {
  ScopedTempDir dir;
  auto env = MakePosixEnv("quorvel-archive");
  auto archive = ArchiveFile::Create(*env, dir.Path("a.qva"));
  const std::int64_t flow = archive->AddTag("FIC101.PV", ValueType::kFloat, "").id;
  archive->AddTag("U110.STATUS", ValueType::kText, "");
  const std::int64_t run = archive->AddTag("P1.RUN", ValueType::kBool, "").id;
  archive->Begin();
  {
    SampleInserter inserter(*archive, false);
    for (int i = 0; i < 3; ++i) inserter.Add(flow, kMarch1 + i * kUsPerSecond, 1.0, kGoodQuality);
    inserter.Add(run, kMarch1 - 500'000, std::int64_t{1}, kGoodQuality);
    inserter.Flush();
  }
  archive->Commit();

  ArchiveSummary summary = SummarizeArchive(*archive);
  EXPECT_EQ(summary.samples, 4);
  EXPECT_EQ(FormatSummary("a.qva", summary, true),
            "archive:        a.qva\n"
            "format version: 1\n"
            "tags:           3\n"
            "samples:        4\n"
            "time range:     2024-02-29T23:59:59.5Z to 2024-03-01T00:00:02Z\n"
            "login:          off (anyone who can read the file can open it)\n"
            "\n"
            "name         type   samples  first                   last\n"
            "FIC101.PV    float        3  2024-03-01T00:00:00Z    2024-03-01T00:00:02Z\n"
            "U110.STATUS  text         0  -                       -\n"
            "P1.RUN       bool         1  2024-02-29T23:59:59.5Z  2024-02-29T23:59:59.5Z\n");

  summary.users = 2;
  EXPECT_NE(FormatSummary("a.qva", summary, false).find("login:          on (2 users)\n"),
            std::string::npos);
}

TEST(InfoTest, AnEmptyArchiveHasNoTimeRange) {
  ScopedTempDir dir;
  auto env = MakePosixEnv("quorvel-archive");
  auto archive = ArchiveFile::Create(*env, dir.Path("a.qva"));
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
