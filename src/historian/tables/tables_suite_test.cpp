// The provider suite (historian/backend/testing/provider_suite.h) on a plant's own
// tables in databases of the test cluster, written with plain SQL as the
// plant's collectors would, one store for each layout.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/testing/provider_suite.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/server_archive/postgres_provider.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/plant_sql.h"
#include "src/historian/tables/testing/tag_history_tables.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using test_support::SqlInstant;
using test_support::SqlName;
using test_support::SqlText;
using test_support::SqlTypeOf;
using test_support::SqlValue;
using test_support::TagHistoryTables;

// How a store's tables are reached: through libpq, or through ODBC's
// PostgreSQL driver (psqlodbc), which must answer alike.
enum class Route { kLibpq, kOdbc };

// A store of a plant's tables in a database of the test cluster.
class TablesStore : public SampleStore {
 public:
  explicit TablesStore(Route route) : route_(route) {}

 protected:
  // Whether a column holds `value` for a tag of `type` so that it reads
  // back as from a Quorvel archive. psqlodbc (13) reads a time stamp of a
  // year past 9999 as midnight of the current day, so none is stored for
  // it.
  bool ColumnHolds(const StoredValue& value, ValueType type) const {
    constexpr std::int64_t kLastOdbcInstant = 253'402'300'799'999'999;  // 9999-12-31
    const auto* integer = std::get_if<std::int64_t>(&value);
    if (route_ == Route::kOdbc && type == ValueType::kDateTime && integer != nullptr &&
        *integer > kLastOdbcInstant) {
      return false;
    }
    return test_support::SqlColumnHolds(value, type);
  }

  // A session on the tables of the store's database as `description`
  // describes them.
  std::unique_ptr<ProviderSession> OpenTables(Env& env, std::string_view description) const {
    dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini", std::string(description));
    if (route_ == Route::kOdbc) {
      ConnectionTarget target{
          "odbc:Driver={PostgreSQL Unicode};Servername=" + database_.server().host +
              ";Port=" + std::to_string(database_.server().port) + ";Database=" + database_.name(),
          database_.server().user, ""};
      target.source = "source.ini";
      return MakeOdbcTablesOpener(env)(target);
    }
    PostgresOptions options;
    options.connect_wait_seconds = 0;
    ConnectionTarget target{database_.SocketUri(), "", ""};
    target.source = "source.ini";
    return MakeTablesOpener(env, options)(target);
  }

  test_support::TestDatabase database_;

 private:
  Route route_;
};

// A store of a layout whose value column has one SQL type: the type of
// the first tag it is given or asked about is the table's, and it holds
// no tag of another.
class PlantStore : public TablesStore {
 public:
  using TablesStore::TablesStore;

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    if (!type_) type_ = type;
    tags_.emplace_back(name);
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    rows_.push_back(
        Row{tag_id, utc_us, SqlValue(value, *type_), SqlText(std::get<std::string_view>(quality))});
  }

  bool Holds(const StoredValue& value, ValueType type) const override {
    if (!type_) type_ = type;
    return type == *type_ && ColumnHolds(value, type);
  }

  // The quality column is text.
  bool Holds(const StoredQuality& quality) const override {
    return std::holds_alternative<std::string_view>(quality);
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    const std::string sql = TablesSql();
    database_.Execute(sql);
    return OpenTables(env, Description());
  }

 protected:
  struct Row {
    std::int64_t tag_id;
    std::int64_t utc_us;
    std::string value;
    std::string quality;
  };

  std::string_view value_type() const { return SqlTypeOf(type_.value_or(ValueType::kDouble)); }
  virtual std::string TablesSql() const = 0;
  virtual std::string Description() const = 0;

  mutable std::optional<ValueType> type_;
  std::vector<std::string> tags_;
  std::vector<Row> rows_;
};

// Layout A: the tag's key in the row, its name in a tag table; times with
// their zone.
class TagTableStore final : public PlantStore {
 public:
  using PlantStore::PlantStore;

 protected:
  std::string TablesSql() const override {
    std::string sql =
        "CREATE SCHEMA history;\n"
        "CREATE TABLE history.tags (id integer PRIMARY KEY, name text NOT NULL);\n"
        "CREATE TABLE history.samples (tag_id integer NOT NULL, ts timestamptz NOT NULL, "
        "value " +
        std::string(value_type()) + ", status text, PRIMARY KEY (tag_id, ts));\n";
    for (std::size_t i = 0; i < tags_.size(); ++i) {
      sql += "INSERT INTO history.tags VALUES (" + std::to_string(i + 1) + ", " +
             SqlText(tags_[i]) + ");\n";
    }
    for (const Row& row : rows_) {
      sql += "INSERT INTO history.samples VALUES (" + std::to_string(row.tag_id) + ", " +
             SqlInstant(row.utc_us) + ", " + row.value + ", " + row.quality + ");\n";
    }
    return sql;
  }

  std::string Description() const override {
    return "[Samples]\ntable = history.samples\ntag = tag_id\ntime = ts\nvalue = value\n"
           "quality = status\n[Tags]\ntable = history.tags\nkey = id\nname = name\n";
  }
};

// Layout B: the tag's name in the row, times as integer microseconds since
// 1970; every name one that only quoting keeps a name.
class NameInRowStore final : public PlantStore {
 public:
  using PlantStore::PlantStore;

 protected:
  std::string TablesSql() const override {
    std::string sql = "CREATE SCHEMA " + SqlName(kSchema) + ";\nCREATE TABLE " + Table() + " (" +
                      SqlName(kTag) + " text NOT NULL, " + SqlName(kTime) + " bigint NOT NULL, " +
                      SqlName(kValue) + " " + std::string(value_type()) + ", " + SqlName(kQuality) +
                      " text);\n";
    for (const Row& row : rows_) {
      sql += "INSERT INTO " + Table() + " VALUES (" +
             SqlText(tags_[static_cast<std::size_t>(row.tag_id - 1)]) + ", " +
             std::to_string(row.utc_us) + ", " + row.value + ", " + row.quality + ");\n";
    }
    return sql;
  }

  std::string Description() const override {
    return "[Samples]\ntable = " + std::string(kSchema) + "." + kTable + "\ntag = " + kTag +
           "\ntime = " + kTime + "\ntime unit = us\nvalue = " + kValue + "\nquality = " + kQuality +
           "\n";
  }

 private:
  static constexpr char kSchema[] = "plant \"x\"";
  static constexpr char kTable[] = "read;ings -- t";
  static constexpr char kTag[] = "Sen'sor";
  static constexpr char kTime[] = "t\"us";
  static constexpr char kValue[] = "value; DROP TABLE x";
  static constexpr char kQuality[] = "qual ity";
  static std::string Table() { return SqlName(kSchema) + "." + SqlName(kTable); }
};

// Layout C: one row per time, a column per tag of the tag's own type and
// one of its quality; samples of one time share a row.
class WideStore final : public TablesStore {
 public:
  using TablesStore::TablesStore;

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    tags_.push_back({std::string(name), type});
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    const Tag& tag = tags_[static_cast<std::size_t>(tag_id - 1)];
    std::map<std::string, std::string>& row = rows_[utc_us];
    row[SqlName(tag.name)] = SqlValue(value, tag.type);
    row[SqlName(tag.name + "_Q")] = SqlText(std::get<std::string_view>(quality));
  }

  // A NULL is no sample in this layout.
  bool Holds(const StoredValue& value, ValueType type) const override {
    return !std::holds_alternative<std::monostate>(value) && ColumnHolds(value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return std::holds_alternative<std::string_view>(quality);
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    std::string sql = "CREATE TABLE line3 (logged_at timestamptz PRIMARY KEY";
    for (const Tag& tag : tags_) {
      sql += ", " + SqlName(tag.name) + " " + std::string(SqlTypeOf(tag.type)) + ", " +
             SqlName(tag.name + "_Q") + " text";
    }
    sql += ");\n";
    for (const auto& [utc_us, row] : rows_) {
      std::string columns = "logged_at";
      std::string values = SqlInstant(utc_us);
      for (const auto& [column, value] : row) {
        columns += ", " + column;
        values += ", " + value;
      }
      sql += "INSERT INTO line3 (" + columns + ") VALUES (" + values + ");\n";
    }
    database_.Execute(sql);
    return OpenTables(env,
                      "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\n"
                      "quality suffix = _Q\n");
  }

 private:
  struct Tag {
    std::string name;
    ValueType type;
  };
  std::vector<Tag> tags_;
  std::map<std::int64_t, std::map<std::string, std::string>> rows_;
};

// Layout D: the tag-history tables (tables/testing/tag_history_tables.h).
class TagHistoryStore final : public TablesStore {
 public:
  explicit TagHistoryStore(Route route)
      : TablesStore(route),
        tables_({"double precision", "varchar(255)", "timestamp", test_support::SqlValue}) {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    return tables_.AddTag(name, type);
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    tables_.AddSample(tag_id, utc_us, value, quality);
  }
  bool Holds(const StoredValue& value, ValueType type) const override {
    return TagHistoryTables::DatatypeOf(type).has_value() && ColumnHolds(value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return TagHistoryTables::Holds(quality);
  }
  Keeps keeps() const override {
    return {TagHistoryTables::kTimeStepUs, ValueType::kInt64,
            std::int64_t{TagHistoryTables::kGoodQuality}, std::int64_t{0}};
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    database_.Execute(tables_.Sql());
    return OpenTables(env, "[Samples]\nlayout = tag history\n");
  }

 private:
  TagHistoryTables tables_;
};

QUORVEL_PROVIDER_SUITE(TagTable, [] { return std::make_unique<TagTableStore>(Route::kLibpq); });
QUORVEL_PROVIDER_SUITE(NameInRow, [] { return std::make_unique<NameInRowStore>(Route::kLibpq); });
QUORVEL_PROVIDER_SUITE(Wide, [] { return std::make_unique<WideStore>(Route::kLibpq); });
QUORVEL_PROVIDER_QUERY_SUITE(TagHistory,
                             [] { return std::make_unique<TagHistoryStore>(Route::kLibpq); });
QUORVEL_PROVIDER_SUITE(OdbcTagTable, [] { return std::make_unique<TagTableStore>(Route::kOdbc); });
QUORVEL_PROVIDER_SUITE(OdbcNameInRow,
                       [] { return std::make_unique<NameInRowStore>(Route::kOdbc); });
QUORVEL_PROVIDER_SUITE(OdbcWide, [] { return std::make_unique<WideStore>(Route::kOdbc); });
QUORVEL_PROVIDER_QUERY_SUITE(OdbcTagHistory,
                             [] { return std::make_unique<TagHistoryStore>(Route::kOdbc); });

}  // namespace
}  // namespace quorvel
