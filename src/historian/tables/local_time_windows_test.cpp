// Windows over a time column without a zone around Europe/Berlin's changes
// of 2018, on PostgreSQL (libpq) and MariaDB (ODBC): every stored row whose
// instant (by the zone's rule, ZoneRules::UtcFromLocal) lies in a window is
// read, once, in the order of the instants, whatever the window's bounds,
// the bias and the direction.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/server_archive/postgres_provider.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/mariadb_test_server.h"
#include "src/historian/tables/zone_rules.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/fake_env.h"
#include "src/time/timestamp.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

using Rows = std::vector<std::string>;

constexpr std::int64_t kMinute = 60'000'000;
constexpr int kRowsADay = 301;  // every minute from 00:00 to 05:00 local time

// The spring day (the clock goes from 02:00 to 03:00) and the autumn day
// (from 03:00 back to 02:00).
constexpr std::int64_t kDayStarts[] = {1'521'936'000'000'000,   // 2018-03-25 00:00
                                       1'540'684'800'000'000};  // 2018-10-28 00:00

struct StoredRow {
  std::int64_t local_us;
  int value;
};

std::vector<StoredRow> StoredRows() {
  std::vector<StoredRow> rows;
  for (int day = 0; day < 2; ++day) {
    for (int i = 0; i < kRowsADay; ++i) {
      rows.push_back({kDayStarts[day] + i * kMinute, day * 1000 + i});
    }
  }
  return rows;
}

std::string LocalLiteral(std::int64_t local_us) {
  std::string text = FormatIsoTime(local_us);  // 2018-03-25T02:30:00Z
  text[10] = ' ';
  return "'" + text.substr(0, 19) + "'";
}

std::string InsertSql() {
  std::string sql = "INSERT INTO w VALUES ";
  bool first = true;
  for (const StoredRow& row : StoredRows()) {
    sql += (first ? "('T', " : ", ('T', ") + LocalLiteral(row.local_us) + ", " +
           std::to_string(row.value) + ", 'q" + std::to_string(row.value) + "')";
    first = false;
  }
  return sql + ";";
}

// A shown time of the query's form.
std::string Shown(std::int64_t shown_us) {
  std::string text = FormatIsoTime(shown_us);
  return text.substr(0, 10) + " " + text.substr(11, 8);
}

struct Window {
  const char* what;
  const char* from;  // shown time, ISO
  const char* to;
};

// Bounds before, in and after the hours that a change doubles (the spring
// hour: instants of the skipped hour and of the hour after it) and leaves
// empty (the autumn hour after the repeated one), each moved by the biases.
constexpr Window kWindows[] = {
    {"three days", "2018-03-24T00:00:00Z", "2018-03-27T00:00:00Z"},
    {"to the doubled hour", "2018-03-25T00:00:00Z", "2018-03-25T01:30:00Z"},
    {"from the doubled hour", "2018-03-25T01:30:00Z", "2018-03-26T00:00:00Z"},
    {"in the doubled hour", "2018-03-25T01:15:00Z", "2018-03-25T01:45:00Z"},
    {"around the doubled hour", "2018-03-25T00:59:00Z", "2018-03-25T02:01:00Z"},
    {"to the repeated hour", "2018-10-27T22:00:00Z", "2018-10-28T00:30:00Z"},
    {"from the repeated hour", "2018-10-28T00:30:00Z", "2018-10-29T00:00:00Z"},
    {"across the empty hour", "2018-10-28T00:45:00Z", "2018-10-28T02:15:00Z"},
    {"in the empty hour", "2018-10-28T01:10:00Z", "2018-10-28T01:50:00Z"},
};
constexpr int kBiases[] = {0, 90, -60, 30};

// The values of the rows whose instants, shown with `bias`, lie in the
// window: in the order of their instants, rows of one instant in the order
// of their local times; the other way round going backward.
Rows Expected(const tables::ZoneRules& zone, const Window& window, int bias, bool backward) {
  struct Read {
    std::int64_t utc_us;
    int value;
  };
  std::vector<Read> reads;
  const std::int64_t from = ParseIsoTime(window.from);
  const std::int64_t to = ParseIsoTime(window.to);
  for (const StoredRow& row : StoredRows()) {
    const std::int64_t utc_us = zone.UtcFromLocal(row.local_us);
    const std::int64_t shown = utc_us - std::int64_t{bias} * kMinute;
    if (shown >= from && shown <= to) reads.push_back({utc_us, row.value});
  }
  std::stable_sort(reads.begin(), reads.end(),
                   [](const Read& a, const Read& b) { return a.utc_us < b.utc_us; });
  if (backward) std::reverse(reads.begin(), reads.end());
  Rows values;
  for (const Read& read : reads) {
    values.push_back("time " + Shown(read.utc_us - std::int64_t{bias} * kMinute) + " | int32 " +
                     std::to_string(read.value) + " | text 'q" + std::to_string(read.value) + "'");
  }
  return values;
}

void ExpectEveryWindowReadsByTheRule(ProviderSession& session, const tables::ZoneRules& zone) {
  for (const Window& window : kWindows) {
    for (const int bias : kBiases) {
      for (const bool backward : {false, true}) {
        SCOPED_TRACE(std::string(window.what) + ", bias " + std::to_string(bias) +
                     (backward ? ", backward" : ", forward"));
        std::unique_ptr<Recordset> rows =
            session.Execute("SELECT TimeStamp, Value, Quality FROM ihRawData WHERE Direction = '" +
                            std::string(backward ? "Backward" : "Forward") +
                            "' AND timezone = " + std::to_string(bias) +
                            " AND TimeStamp BETWEEN '" + Shown(ParseIsoTime(window.from)) +
                            "' AND '" + Shown(ParseIsoTime(window.to)) + "' AND TagName = T");
        EXPECT_EQ(ReadAllRows(*rows), Expected(zone, window, bias, backward));
      }
    }
  }
  // A limited window counts the rows of the instants nearest its start.
  std::unique_ptr<Recordset> newest = session.Execute(
      "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE samplingMode = 'RawByNumber' AND "
      "numberOfSamples = 3 AND Direction = 'Backward' AND TimeStamp BETWEEN '2018-03-25 "
      "00:00:00' AND '2018-03-25 01:30:00' AND TagName = T");
  EXPECT_EQ(ReadAllRows(*newest), (Rows{"time 2018-03-25 01:30:00 | int32 210 | text 'q210'",
                                        "time 2018-03-25 01:30:00 | int32 150 | text 'q150'",
                                        "time 2018-03-25 01:29:00 | int32 209 | text 'q209'"}));
}

constexpr char kDescription[] =
    "[Samples]\ntable = w\ntag = tag\ntime = at\nvalue = v\nquality = q\ntime zone = "
    "Europe/Berlin\n";

class LocalTimeWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::unique_ptr<Env> host = MakeHostEnv("local_time_windows_test");
    const std::string berlin = host->ReadFile("/usr/share/zoneinfo/Europe/Berlin");
    env_.AddFile("/usr/share/zoneinfo/Europe/Berlin", berlin);
    env_.AddFile("/work/source.ini", kDescription);
    std::optional<tables::ZoneRules> zone = tables::ZoneRules::FromTzif(berlin);
    ASSERT_TRUE(zone.has_value());
    zone_ = *zone;
  }

  FakeEnv env_;
  tables::ZoneRules zone_;
};

TEST_F(LocalTimeWindowsTest, PostgreSqlReadsEveryRowOfAWindowByTheZonesRule) {
  const test_support::TestDatabase database;
  database.Execute(
      "CREATE TABLE w (tag text, at timestamp, v integer, q text, PRIMARY KEY (tag, at, v));" +
      InsertSql());
  PostgresOptions options;
  options.connect_wait_seconds = 0;
  ConnectionTarget target{database.SocketUri(), "", ""};
  target.source = "source.ini";
  const std::unique_ptr<ProviderSession> session = MakeTablesOpener(env_, options)(target);
  ExpectEveryWindowReadsByTheRule(*session, zone_);
}

TEST_F(LocalTimeWindowsTest, MariaDbReadsEveryRowOfAWindowByTheZonesRule) {
  const test_support::MariaDbTestDatabase database;
  database.Execute(
      "CREATE TABLE w (tag VARCHAR(10), at DATETIME, v INT, q VARCHAR(10), PRIMARY KEY (tag, at, "
      "v));" +
      InsertSql());
  ConnectionTarget target{database.OdbcDataSource(), database.server().user,
                          database.server().password};
  target.source = "source.ini";
  const std::unique_ptr<ProviderSession> session = MakeOdbcTablesOpener(env_)(target);
  ExpectEveryWindowReadsByTheRule(*session, zone_);
}

}  // namespace
}  // namespace quorvel
