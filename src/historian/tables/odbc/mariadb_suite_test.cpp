// The provider suite (historian/backend/testing/provider_suite.h) on a plant's own
// tables in databases of the MariaDB test server, read through ODBC
// (odbc-mariadb): the tables written with plain SQL by the mariadb client,
// as the plant's collectors would, one store for each layout.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/testing/provider_suite.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/mariadb_test_server.h"
#include "src/historian/tables/testing/plant_sql.h"
#include "src/historian/tables/testing/tag_history_tables.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using test_support::SqlName;
using test_support::SqlText;
using test_support::TagHistoryTables;

// Names in double quotes and texts without backslash escapes, as the
// helpers of plant_sql.h write them; times in UTC.
constexpr char kWriterSession[] =
    "SET sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES';"
    "SET time_zone = '+00:00';\n";

// The range of a TIMESTAMP(6): 1970-01-01 00:00:01 to 2038-01-19 03:14:07.999999 UTC.
constexpr std::int64_t kFirstTimestamp = 1'000'000;
constexpr std::int64_t kLastTimestamp = 2'147'483'647'999'999;

std::string_view MariaTypeOf(ValueType type) {
  switch (type) {
    case ValueType::kFloat:
      return "FLOAT";
    case ValueType::kDouble:
      return "DOUBLE";
    case ValueType::kInt16:
      return "SMALLINT";
    case ValueType::kInt32:
      return "INT";
    case ValueType::kInt64:
      return "BIGINT";
    case ValueType::kBool:
      return "BOOLEAN";
    case ValueType::kText:
      return "TEXT";
    case ValueType::kDateTime:
      return "TIMESTAMP(6) NULL";
  }
  return "DOUBLE";
}

// A UTC time as a literal of the writer's session ('+00:00').
std::string MariaTime(std::int64_t utc_us) {
  const std::string instant = test_support::SqlInstant(utc_us);  // '...+00'
  return instant.substr(0, instant.size() - 4) + "'";
}

std::string MariaValue(const StoredValue& value, ValueType type) {
  if (std::holds_alternative<double>(value)) {
    // A float literal (a decimal one would be a DECIMAL first).
    std::string text = test_support::SqlValue(value, type);
    if (text.find_first_of("eE") == std::string::npos) text += "e0";
    return text;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value);
      integer != nullptr && type == ValueType::kDateTime) {
    return MariaTime(*integer);
  }
  return test_support::SqlValue(value, type);
}

// Whether a column of `type`'s SQL type holds `value` so that it reads
// back as the same stored value does from a Quorvel archive: no infinities
// or NaNs, instants in a TIMESTAMP's range.
bool MariaHolds(const StoredValue& value, ValueType type) {
  if (const auto* real = std::get_if<double>(&value); real != nullptr && !std::isfinite(*real)) {
    return false;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value);
      integer != nullptr && type == ValueType::kDateTime &&
      (*integer < kFirstTimestamp || *integer > kLastTimestamp)) {
    return false;
  }
  return test_support::SqlColumnHolds(value, type);
}

std::unique_ptr<ProviderSession> OpenOn(Env& env, const test_support::MariaDbTestDatabase& database,
                                        const std::string& description) {
  dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini", description);
  ConnectionTarget target{database.OdbcDataSource(), database.server().user,
                          database.server().password};
  target.source = "source.ini";
  return MakeOdbcTablesOpener(env)(target);
}

// A store of a layout whose value column has one SQL type: the type of
// the first tag it is given or asked about is the table's.
class MariaStore : public SampleStore {
 public:
  std::int64_t AddTag(std::string_view name, ValueType type) override {
    if (!type_) type_ = type;
    tags_.emplace_back(name);
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    rows_.push_back(Row{tag_id, utc_us, MariaValue(value, *type_),
                        SqlText(std::get<std::string_view>(quality))});
  }

  bool Holds(const StoredValue& value, ValueType type) const override {
    if (!type_) type_ = type;
    return type == *type_ && MariaHolds(value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return std::holds_alternative<std::string_view>(quality);
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    database_.Execute(kWriterSession + TablesSql());
    return OpenOn(env, database_, Description());
  }

 protected:
  struct Row {
    std::int64_t tag_id;
    std::int64_t utc_us;
    std::string value;
    std::string quality;
  };

  std::string value_type() const {
    return std::string(MariaTypeOf(type_.value_or(ValueType::kDouble)));
  }
  virtual std::string TablesSql() const = 0;
  virtual std::string Description() const = 0;

  mutable std::optional<ValueType> type_;
  std::vector<std::string> tags_;
  std::vector<Row> rows_;
  test_support::MariaDbTestDatabase database_;
};

// Layout A: the tag's key in the row, its name in a tag table; times as
// DATETIME(6) in UTC.
class MariaTagTableStore final : public MariaStore {
 protected:
  std::string TablesSql() const override {
    std::string sql =
        "CREATE TABLE tags (id INT PRIMARY KEY, name VARCHAR(300) NOT NULL);\n"
        "CREATE TABLE samples (tag_id INT NOT NULL, ts DATETIME(6) NOT NULL, value " +
        value_type() + ", status TEXT, PRIMARY KEY (tag_id, ts));\n";
    for (std::size_t i = 0; i < tags_.size(); ++i) {
      sql +=
          "INSERT INTO tags VALUES (" + std::to_string(i + 1) + ", " + SqlText(tags_[i]) + ");\n";
    }
    for (const Row& row : rows_) {
      sql += "INSERT INTO samples VALUES (" + std::to_string(row.tag_id) + ", " +
             MariaTime(row.utc_us) + ", " + row.value + ", " + row.quality + ");\n";
    }
    return sql;
  }

  std::string Description() const override {
    return "[Samples]\ntable = samples\ntag = tag_id\ntime = ts\ntime zone = UTC\nvalue = value\n"
           "quality = status\n[Tags]\ntable = tags\nkey = id\nname = name\n";
  }
};

// Layout B: the tag's name in the row, times as integer microseconds; every
// name one that only quoting keeps a name.
class MariaNameInRowStore final : public MariaStore {
 protected:
  std::string TablesSql() const override {
    std::string sql = "CREATE TABLE " + SqlName(kTable) + " (" + SqlName(kTag) +
                      " VARCHAR(300) NOT NULL, " + SqlName(kTime) + " BIGINT NOT NULL, " +
                      SqlName(kValue) + " " + value_type() + ", " + SqlName(kQuality) + " TEXT, " +
                      "KEY (" + SqlName(kTag) + ", " + SqlName(kTime) + "));\n";
    for (const Row& row : rows_) {
      sql += "INSERT INTO " + SqlName(kTable) + " VALUES (" +
             SqlText(tags_[static_cast<std::size_t>(row.tag_id - 1)]) + ", " +
             std::to_string(row.utc_us) + ", " + row.value + ", " + row.quality + ");\n";
    }
    return sql;
  }

  std::string Description() const override {
    return "[Samples]\ntable = " + std::string(kTable) + "\ntag = " + kTag + "\ntime = " + kTime +
           "\ntime unit = us\nvalue = " + kValue + "\nquality = " + kQuality + "\n";
  }

 private:
  static constexpr char kTable[] = "read;ings -- t`x";
  static constexpr char kTag[] = "Sen'sor";
  static constexpr char kTime[] = "t\"us";
  static constexpr char kValue[] = "value; DROP TABLE x";
  static constexpr char kQuality[] = "qual ity";
};

// Layout C: one row per time, a column per tag of the tag's own type and
// one of its quality; times as DATETIME(6) in UTC.
class MariaWideStore final : public SampleStore {
 public:
  std::int64_t AddTag(std::string_view name, ValueType type) override {
    tags_.push_back({std::string(name), type});
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    const Tag& tag = tags_[static_cast<std::size_t>(tag_id - 1)];
    std::map<std::string, std::string>& row = rows_[utc_us];
    row[SqlName(tag.name)] = MariaValue(value, tag.type);
    row[SqlName(tag.name + "_Q")] = SqlText(std::get<std::string_view>(quality));
  }

  // A NULL is no sample in this layout.
  bool Holds(const StoredValue& value, ValueType type) const override {
    return !std::holds_alternative<std::monostate>(value) && MariaHolds(value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return std::holds_alternative<std::string_view>(quality);
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    std::string sql = "CREATE TABLE line3 (logged_at DATETIME(6) PRIMARY KEY";
    for (const Tag& tag : tags_) {
      sql += ", " + SqlName(tag.name) + " " + std::string(MariaTypeOf(tag.type)) + ", " +
             SqlName(tag.name + "_Q") + " TEXT";
    }
    sql += ");\n";
    for (const auto& [utc_us, row] : rows_) {
      std::string columns = "logged_at";
      std::string values = MariaTime(utc_us);
      for (const auto& [column, value] : row) {
        columns += ", " + column;
        values += ", " + value;
      }
      sql += "INSERT INTO line3 (" + columns + ") VALUES (" + values + ");\n";
    }
    database_.Execute(kWriterSession + sql);
    return OpenOn(env, database_,
                  "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\ntime zone = UTC\n"
                  "quality suffix = _Q\n");
  }

 private:
  struct Tag {
    std::string name;
    ValueType type;
  };
  std::vector<Tag> tags_;
  std::map<std::int64_t, std::map<std::string, std::string>> rows_;
  test_support::MariaDbTestDatabase database_;
};

// Layout D: the tag-history tables (tables/testing/tag_history_tables.h),
// date-times as DATETIME(6) in UTC.
class MariaTagHistoryStore final : public SampleStore {
 public:
  std::int64_t AddTag(std::string_view name, ValueType type) override {
    return tables_.AddTag(name, type);
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    tables_.AddSample(tag_id, utc_us, value, quality);
  }
  bool Holds(const StoredValue& value, ValueType type) const override {
    return TagHistoryTables::DatatypeOf(type).has_value() && MariaHolds(value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return TagHistoryTables::Holds(quality);
  }
  Keeps keeps() const override {
    return {TagHistoryTables::kTimeStepUs, ValueType::kInt64,
            std::int64_t{TagHistoryTables::kGoodQuality}, std::int64_t{0}};
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    database_.Execute(kWriterSession + tables_.Sql());
    return OpenOn(env, database_, "[Samples]\nlayout = tag history\n");
  }

 private:
  TagHistoryTables tables_{{"DOUBLE", "VARCHAR(255)", "DATETIME(6)", MariaValue}};
  test_support::MariaDbTestDatabase database_;
};

QUORVEL_PROVIDER_SUITE(MariaTagTable, [] { return std::make_unique<MariaTagTableStore>(); });
QUORVEL_PROVIDER_SUITE(MariaNameInRow, [] { return std::make_unique<MariaNameInRowStore>(); });
QUORVEL_PROVIDER_SUITE(MariaWide, [] { return std::make_unique<MariaWideStore>(); });
QUORVEL_PROVIDER_QUERY_SUITE(MariaTagHistory,
                             [] { return std::make_unique<MariaTagHistoryStore>(); });

}  // namespace
}  // namespace quorvel
