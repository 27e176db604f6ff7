/*
 * Checks the archive's schema from two sides: the functions that name partitions and tag keys on
 * fixed inputs, and the SQL text by running it in a test database. The database tests start from
 * the schema that SetUp creates, and a partition has to be made before a sample of its month can
 * go in. Refused statements are recognised by a non-empty error text, whatever its wording.
 */
#include "src/historian/server_archive/server_schema.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "src/historian/libpq/testing/postgres_test_server.h"

namespace quorvel::postgres {
namespace {

using test_support::TestDatabase;

// The message of the SQL's failure, or "" when it runs.
std::string SqlError(const TestDatabase& database, const std::string& sql) {
  // Only a std::runtime_error becomes text; an exception of another type leaves this function and
  // fails the test.
  try {
    database.Execute(sql);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

constexpr std::int64_t kFeb2018 = 1'517'443'200'000'000;  // 2018-02-01 00:00 UTC
constexpr std::int64_t kMar2018 = 1'519'862'400'000'000;

// The half-open range [from, to) and the name expected for one time; nullopt stands for a bound
// outside 64 bits.
struct PartitionCase {
  std::int64_t time_us;
  const char* name;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

TEST(PartitionForTest, IsTheUtcMonthThatHoldsTheTime) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The cases sit on either side of month bounds: kMar2018 - 1 is still February, kMar2018 itself
  // is March. Years before 0 get an "m" in the name, and year 0 exists, so one microsecond before
  // it falls in sample_m0001_12. The largest 64-bit time lies about nine days into its January, so
  // that month's end overflows and is open; the smallest lies in a December whose start is open
  // likewise.
  const PartitionCase kCases[] = {
      {kFeb2018, "sample_2018_02", kFeb2018, kMar2018},
      {kMar2018 - 1, "sample_2018_02", kFeb2018, kMar2018},
      {kMar2018, "sample_2018_03", kMar2018, 1'522'540'800'000'000},
      {0, "sample_1970_01", 0, 2'678'400'000'000},
      {-1, "sample_1969_12", -2'678'400'000'000, 0},
      {-62'135'596'800'000'000 - 1, "sample_0000_12", -62'138'275'200'000'000,
       -62'135'596'800'000'000},
      {-62'167'219'200'000'000 - 1, "sample_m0001_12", -62'169'897'600'000'000,
       -62'167'219'200'000'000},
      {kMax, "sample_294247_01", 9'223'371'244'800'000'000, std::nullopt},
      {kMin, "sample_m290308_12", std::nullopt, -9'223'371'158'400'000'000},
  };
  for (const PartitionCase& c : kCases) {
    SCOPED_TRACE(c.time_us);
    const MonthPartition partition = PartitionFor(c.time_us);
    EXPECT_EQ(partition.name, c.name);
    EXPECT_EQ(partition.from, c.from);
    EXPECT_EQ(partition.to, c.to);
  }
  // December has to carry into the next year: month 12 of 2018 is followed by month 1 of 2019.
  const MonthPartition december = PartitionFor(1'543'622'400'000'000);  // 2018-12-01
  EXPECT_EQ(NextPartition(december).name, "sample_2019_01");
}

TEST(TagNameKeyTest, LowersAsciiLettersOnly) {
  EXPECT_EQ(TagNameKey("FIC101.PV"), "fic101.pv");
  EXPECT_EQ(TagNameKey("\xc3\x84rger-Z"), "\xc3\x84rger-z");  // "Ärger-Z": Ä stays
  // The explicit length 3 keeps the bytes after the NUL, which a plain literal would lose.
  EXPECT_EQ(TagNameKey(std::string("A\0B", 3)), std::string("a\0b", 3));
}

class ServerSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { database_.Execute(CreateSchemaSql()); }

  TestDatabase database_;
};

TEST_F(ServerSchemaTest, RecordsItsFormatVersion) {
  EXPECT_EQ(database_.QueryValue(std::string(kSelectFormatVersionSql)),
            std::to_string(kServerFormatVersion));
  // The table already has its one row, so a second one must be refused.
  EXPECT_NE(SqlError(database_, "INSERT INTO quorvel.archive (format_version) VALUES (2)"), "");
}

TEST_F(ServerSchemaTest, TagNamesAreUniqueWithoutRegardToAsciiCaseOnly) {
  // No name_key is given, so the table fills it in itself. The two accented names differ only in
  // the case of a non-ASCII letter; their keys stay different and both rows go in.
  database_.Execute(
      "INSERT INTO quorvel.tag (name, value_type) VALUES ('Flow', 'double'), "
      "('\xc3\xa4rger', 'text'), ('\xc3\x84rger', 'text')");
  EXPECT_NE(
      SqlError(database_, "INSERT INTO quorvel.tag (name, value_type) VALUES ('FLOW', 'int32')"),
      "");
  EXPECT_EQ(database_.QueryValue("SELECT name FROM quorvel.tag WHERE name_key = 'flow'"), "Flow");
  // 'real' is refused as a value type, while 'double' and 'text' were taken above.
  EXPECT_NE(SqlError(database_, "INSERT INTO quorvel.tag (name, value_type) VALUES ('x', 'real')"),
            "");
}

TEST_F(ServerSchemaTest, SamplesGoToTheirMonthsPartitionAndHoldOneValue) {
  database_.Execute(PartitionLockSql());
  database_.Execute(CreatePartitionSql(PartitionFor(kFeb2018)));
  database_.Execute("INSERT INTO quorvel.tag (name, value_type) VALUES ('Flow', 'double')");
  const std::string insert =
      "INSERT INTO quorvel.sample (tag_id, time_us, value_real, value_text, quality_text, "
      "quality_code) VALUES ";
  database_.Execute(insert + "(1, " + std::to_string(kFeb2018) + ", 1.5, NULL, 'Good', NULL)");
  // The tableoid of a row names the partition that physically holds it, although the query reads
  // the parent table.
  EXPECT_EQ(database_.QueryValue("SELECT tableoid::regclass::text FROM quorvel.sample"),
            "quorvel.sample_2018_02");
  // No partition for March yet; a sample there waits for its writer to
  // make one.
  EXPECT_NE(
      SqlError(database_, insert + "(1, " + std::to_string(kMar2018) + ", 1, NULL, 'Good', NULL)"),
      "");
  // Two values, or two qualities, or none.
  EXPECT_NE(SqlError(database_,
                     insert + "(1, " + std::to_string(kFeb2018 + 1) + ", 1, 'x', 'Good', NULL)"),
            "");
  // The time is one microsecond after the stored row's: still in February, so the partition
  // exists, and not a duplicate of the key (tag_id, time_us). The refusal therefore comes from the
  // two qualities.
  EXPECT_NE(SqlError(database_,
                     insert + "(1, " + std::to_string(kFeb2018 + 1) + ", 1, NULL, 'Good', 192)"),
            "");
  EXPECT_NE(SqlError(database_,
                     insert + "(1, " + std::to_string(kFeb2018 + 1) + ", 1, NULL, NULL, NULL)"),
            "");
  // Still the first row alone: none of the refused inserts left anything behind.
  EXPECT_EQ(database_.QueryValue("SELECT count(*) FROM quorvel.sample"), "1");
  // The partition is listed, and its DDL made no lock that outlives it.
  EXPECT_EQ(database_.QueryValue(std::string(kSelectPartitionsSql)), "sample_2018_02");
}

TEST_F(ServerSchemaTest, OpenEndedPartitionsAreMadeAtTheEndsOfTime) {
  // These two months have one nullopt bound each, so the statements must be valid with MAXVALUE
  // and with MINVALUE.
  database_.Execute(CreatePartitionSql(PartitionFor(std::numeric_limits<std::int64_t>::max())));
  database_.Execute(CreatePartitionSql(PartitionFor(std::numeric_limits<std::int64_t>::min())));
  EXPECT_EQ(
      database_.QueryValue("SELECT count(*) FROM (" + std::string(kSelectPartitionsSql) + ") p"),
      "2");
}

}  // namespace
}  // namespace quorvel::postgres
