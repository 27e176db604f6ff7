#include "tools/archive/pg_partitions.h"

#include <gtest/gtest.h>

#include <limits>

#include "tools/archive/utc_time.h"

namespace quorvel {
namespace {

std::int64_t At(const char* iso) { return ParseIsoTime(iso); }

TEST(PgPartitionsTest, AMonthRunsFromItsFirstMicrosecondToTheNextMonths) {
  struct Case {
    const char* time;
    const char* first;
    const char* end;
  };
  for (const Case& c : {Case{"2024-02-29T23:59:59.999999Z", "2024-02-01", "2024-03-01"},
                        Case{"2024-12-01T00:00:00Z", "2024-12-01", "2025-01-01"},
                        Case{"1969-12-31T23:59:59Z", "1969-12-01", "1970-01-01"},
                        Case{"0001-01-15T00:00:00Z", "0001-01-01", "0001-02-01"}}) {
    EXPECT_EQ(MonthOf(At(c.time)), (TimeRange{At(c.first), At(c.end)})) << c.time;
  }
}

TEST(PgPartitionsTest, ReadsTheServersBoundsAndSkipsOthers) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ParsePartitionBounds({"FOR VALUES FROM ('300') TO ('400')",
                                  "FOR VALUES FROM (MINVALUE) TO ('-5')",
                                  "FOR VALUES FROM (100) TO (200)", "FOR VALUES IN (1, 2)",
                                  "FOR VALUES FROM ('x') TO ('9')"}),
            (std::vector<TimeRange>{{kMin, -5}, {100, 200}, {300, 400}}));
  EXPECT_EQ(ParsePartitionBounds({"DEFAULT"}), (std::vector<TimeRange>{{kMin, kMax}}));
  EXPECT_EQ(ParsePartitionBounds({"FOR VALUES FROM ('7') TO (MAXVALUE)"}),
            (std::vector<TimeRange>{{7, kMax}}));
}

TEST(PgPartitionsTest, ANewPartitionFillsTheGapOfItsMonthBetweenOthers) {
  const std::int64_t march = At("2024-03-01T00:00:00Z");
  const std::int64_t april = At("2024-04-01T00:00:00Z");
  const std::int64_t mid = At("2024-03-16T00:00:00Z");
  EXPECT_EQ(NewPartitionRange(mid, {}), (TimeRange{march, april}));
  EXPECT_EQ(NewPartitionRange(
                mid, {{march, At("2024-03-10T00:00:00Z")}, {At("2024-03-20T00:00:00Z"), april}}),
            (TimeRange{At("2024-03-10T00:00:00Z"), At("2024-03-20T00:00:00Z")}));
  EXPECT_EQ(NewPartitionRange(mid, {{0, march}, {april, april + 1}}), (TimeRange{march, april}));
}

TEST(PgPartitionsTest, NamesTellTheMonth) {
  const std::int64_t march = At("2024-03-01T00:00:00Z");
  EXPECT_EQ(PartitionName(MonthOf(march)), "sample_y2024m03");
  EXPECT_EQ(PartitionName(MonthOf(At("0812-11-05T00:00:00Z"))), "sample_y0812m11");
  EXPECT_EQ(PartitionName(TimeRange{march + 5, At("2024-04-01T00:00:00Z")}),
            "sample_y2024m03_" + std::to_string(march + 5));
}

}  // namespace
}  // namespace quorvel
