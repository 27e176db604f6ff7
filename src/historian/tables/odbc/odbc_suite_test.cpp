// The provider suite (historian/backend/testing/provider_suite.h) on a plant's own
// tables in SQLite files, read through ODBC (libsqliteodbc) and by the
// SQLite library itself (sqlite:PATH): the tables written by the library,
// as the plant's collectors would, one store for each layout and route.

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/testing/provider_suite.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/plant_sql.h"
#include "src/historian/tables/testing/tag_history_tables.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/text/utf8.h"

namespace quorvel {
namespace {

using test_support::SqlName;
using test_support::TagHistoryTables;

// A SQLite file written with the library's own statements.
class SqliteFile {
 public:
  explicit SqliteFile(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(path);
  }
  ~SqliteFile() { sqlite3_close(db_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  void Execute(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + ": " + sql);
    }
  }

  // Runs `sql` with `values` bound to its ?s, in order.
  void Insert(const std::string& sql, const std::vector<StoredValue>& values) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_) + (": " + sql));
    }
    for (std::size_t i = 0; i < values.size(); ++i)
      Bind(statement, static_cast<int>(i + 1), values[i]);
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_) + (": " + sql));
  }

  // The class and value `value` has once stored in a column declared
  // `declared` (its affinity applied).
  bool KeepsAsGiven(std::string_view declared, const StoredValue& value) {
    Execute("DROP TABLE IF EXISTS probe; CREATE TABLE probe (v " + std::string(declared) + ")");
    Insert("INSERT INTO probe VALUES (?)", {value});
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT v FROM probe", -1, &statement, nullptr);
    sqlite3_step(statement);
    bool kept = false;
    switch (sqlite3_column_type(statement, 0)) {
      case SQLITE_INTEGER:
        kept = std::holds_alternative<std::int64_t>(value);
        break;
      case SQLITE_FLOAT:
        kept = std::holds_alternative<double>(value);
        break;
      case SQLITE_TEXT:
        kept = std::holds_alternative<std::string_view>(value);
        break;
      case SQLITE_BLOB:
        kept = std::holds_alternative<StoredBlob>(value);
        break;
      default:
        kept = std::holds_alternative<std::monostate>(value);
        break;
    }
    sqlite3_finalize(statement);
    return kept;
  }

 private:
  static void Bind(sqlite3_stmt* statement, int index, const StoredValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      sqlite3_bind_double(statement, index, *real);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                        SQLITE_TRANSIENT);
    } else if (const auto* blob = std::get_if<StoredBlob>(&value)) {
      sqlite3_bind_blob(statement, index, blob->bytes.data(), static_cast<int>(blob->bytes.size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }

  sqlite3* db_ = nullptr;
};

// The declared type of a value column that gives tags of `type`, by its
// affinity; nullopt for a type no affinity gives (float, int16, int32 and
// datetime tags come from other engines).
std::optional<std::string_view> SqliteTypeOf(ValueType type) {
  switch (type) {
    case ValueType::kDouble:
      return "REAL";
    case ValueType::kInt64:
      return "INTEGER";
    case ValueType::kBool:
      return "BOOLEAN";
    case ValueType::kText:
      return "TEXT";
    default:
      return std::nullopt;
  }
}

// Whether a value stored in a column of `type`'s declared type reads back
// by its class as the same value a Quorvel archive holds: its class
// survives the affinity, and ODBC carries it whole.
bool SqliteHolds(SqliteFile& probe, const StoredValue& value, ValueType type) {
  const std::optional<std::string_view> declared = SqliteTypeOf(type);
  if (!declared) return false;
  if (const auto* real = std::get_if<double>(&value); real != nullptr && std::isnan(*real)) {
    return false;
  }
  if (const auto* text = std::get_if<std::string_view>(&value);
      text != nullptr && (!IsValidUtf8(*text) || ContainsNul(*text))) {
    return false;
  }
  if (const auto* blob = std::get_if<StoredBlob>(&value); blob != nullptr && blob->bytes.empty()) {
    return false;
  }
  return probe.KeepsAsGiven(*declared, value);
}

// Copies of the texts and blobs the stores are given, which the suite's
// own values only view.
class OwnedValues {
 public:
  StoredValue Own(const StoredValue& value) {
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      return std::string_view(texts_.emplace_back(*text));
    }
    if (const auto* blob = std::get_if<StoredBlob>(&value)) {
      return StoredBlob{std::string_view(texts_.emplace_back(blob->bytes))};
    }
    return value;
  }
  StoredValue Own(const StoredQuality& quality) {
    if (const auto* text = std::get_if<std::string_view>(&quality)) return Own(StoredValue(*text));
    return std::get<std::int64_t>(quality);
  }

 private:
  std::deque<std::string> texts_;
};

SampleStore::Keeps SqliteKeeps();

// How a store's file is read: through libsqliteodbc, or by SQLite's own
// library.
enum class Route { kOdbc, kLibrary };

std::unique_ptr<ProviderSession> OpenFile(Env& env, Route route, const std::string& path) {
  ConnectionTarget target{
      route == Route::kOdbc ? "odbc:Driver={SQLite3};Database=" + path : "sqlite:" + path, "", ""};
  target.source = "source.ini";
  return route == Route::kOdbc ? MakeOdbcTablesOpener(env)(target)
                               : MakeSqliteTablesOpener(env)(target);
}

// A store of a layout whose value column has one declared type: the type
// of the first tag it is given or asked about is the table's.
class SqliteStore : public SampleStore {
 public:
  explicit SqliteStore(Route route) : route_(route), probe_(":memory:") {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    if (!type_) type_ = type;
    tags_.emplace_back(name);
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    rows_.push_back(Row{tag_id, utc_us, owned_.Own(value), owned_.Own(quality)});
  }

  bool Holds(const StoredValue& value, ValueType type) const override {
    if (!type_) type_ = type;
    return type == *type_ && SqliteHolds(probe_, value, type);
  }

  // The quality column is text.
  bool Holds(const StoredQuality& quality) const override {
    return std::holds_alternative<std::string_view>(quality) &&
           IsValidUtf8(std::get<std::string_view>(quality));
  }
  Keeps keeps() const override { return SqliteKeeps(); }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    SqliteFile file(Path());
    Write(file);
    dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini", Description());
    return OpenFile(env, route_, Path());
  }

 protected:
  struct Row {
    std::int64_t tag_id;
    std::int64_t utc_us;
    StoredValue value;
    StoredValue quality;
  };

  std::string value_type() const {
    return std::string(SqliteTypeOf(type_.value_or(ValueType::kDouble)).value_or("REAL"));
  }
  std::string Path() const { return dir_.path() + "/plant.db"; }
  virtual void Write(SqliteFile& file) const = 0;
  virtual std::string Description() const = 0;

  Route route_;
  mutable std::optional<ValueType> type_;
  std::vector<std::string> tags_;
  std::vector<Row> rows_;
  OwnedValues owned_;
  test_support::TempDir dir_;
  mutable SqliteFile probe_;
};

// Layout A: the tag's key in the row, its name in a tag table; times as
// integer microseconds.
class SqliteTagTableStore final : public SqliteStore {
 public:
  using SqliteStore::SqliteStore;

 protected:
  void Write(SqliteFile& file) const override {
    file.Execute(
        "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
        "CREATE TABLE samples (tag_id INTEGER NOT NULL, ts INTEGER NOT NULL, value " +
        value_type() + ", status TEXT, PRIMARY KEY (tag_id, ts))");
    for (std::size_t i = 0; i < tags_.size(); ++i) {
      file.Insert("INSERT INTO tags VALUES (?, ?)",
                  {static_cast<std::int64_t>(i + 1), std::string_view(tags_[i])});
    }
    for (const Row& row : rows_) {
      file.Insert("INSERT INTO samples VALUES (?, ?, ?, ?)",
                  {row.tag_id, row.utc_us, row.value, row.quality});
    }
  }

  std::string Description() const override {
    return "[Samples]\ntable = samples\ntag = tag_id\ntime = ts\ntime unit = us\nvalue = value\n"
           "quality = status\n[Tags]\ntable = tags\nkey = id\nname = name\n";
  }
};

// Layout B: the tag's name in the row; every name one that only quoting
// keeps a name.
class SqliteNameInRowStore final : public SqliteStore {
 public:
  using SqliteStore::SqliteStore;

 protected:
  void Write(SqliteFile& file) const override {
    file.Execute("CREATE TABLE " + SqlName(kTable) + " (" + SqlName(kTag) + " TEXT NOT NULL, " +
                 SqlName(kTime) + " INTEGER NOT NULL, " + SqlName(kValue) + " " + value_type() +
                 ", " + SqlName(kQuality) + " TEXT)");
    for (const Row& row : rows_) {
      file.Insert("INSERT INTO " + SqlName(kTable) + " VALUES (?, ?, ?, ?)",
                  {std::string_view(tags_[static_cast<std::size_t>(row.tag_id - 1)]), row.utc_us,
                   row.value, row.quality});
    }
  }

  std::string Description() const override {
    return "[Samples]\ntable = " + std::string(kTable) + "\ntag = " + kTag + "\ntime = " + kTime +
           "\ntime unit = us\nvalue = " + kValue + "\nquality = " + kQuality + "\n";
  }

 private:
  static constexpr char kTable[] = "read;ings -- t\"x_y";
  static constexpr char kTag[] = "Sen'sor";
  static constexpr char kTime[] = "t\"us";
  static constexpr char kValue[] = "value; DROP TABLE x";
  static constexpr char kQuality[] = "qual ity";
};

// Layout C: one row per time, a column per tag of the tag's own declared
// type and one of its quality.
class SqliteWideStore final : public SampleStore {
 public:
  explicit SqliteWideStore(Route route) : route_(route), probe_(":memory:") {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    tags_.push_back({std::string(name), type});
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    const Tag& tag = tags_[static_cast<std::size_t>(tag_id - 1)];
    std::map<std::string, StoredValue>& row = rows_[utc_us];
    row[tag.name] = owned_.Own(value);
    row[tag.name + "_Q"] = owned_.Own(quality);
  }

  // A NULL is no sample in this layout.
  bool Holds(const StoredValue& value, ValueType type) const override {
    return !std::holds_alternative<std::monostate>(value) && SqliteHolds(probe_, value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return std::holds_alternative<std::string_view>(quality);
  }
  Keeps keeps() const override { return SqliteKeeps(); }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    const std::string path = dir_.path() + "/plant.db";
    SqliteFile file(path);
    std::string sql = "CREATE TABLE line3 (logged_at INTEGER PRIMARY KEY";
    for (const Tag& tag : tags_) {
      sql += ", " + SqlName(tag.name) + " " + std::string(SqliteTypeOf(tag.type).value_or("REAL")) +
             ", " + SqlName(tag.name + "_Q") + " TEXT";
    }
    file.Execute(sql + ")");
    for (const auto& [utc_us, row] : rows_) {
      std::string columns = "logged_at";
      std::string marks = "?";
      std::vector<StoredValue> values = {utc_us};
      for (const auto& [column, value] : row) {
        columns += ", " + SqlName(column);
        marks += ", ?";
        values.push_back(value);
      }
      file.Insert("INSERT INTO line3 (" + columns + ") VALUES (" + marks + ")", values);
    }
    dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini",
                                        "[Samples]\nlayout = wide\ntable = line3\ntime = "
                                        "logged_at\ntime unit = us\nquality suffix = _Q\n");
    return OpenFile(env, route_, path);
  }

 private:
  struct Tag {
    std::string name;
    ValueType type;
  };
  Route route_;
  std::vector<Tag> tags_;
  std::map<std::int64_t, std::map<std::string, StoredValue>> rows_;
  OwnedValues owned_;
  test_support::TempDir dir_;
  mutable SqliteFile probe_;
};

// SQLite's integers are one type (int64), and it has no type of instants.
SampleStore::Keeps SqliteKeeps() {
  SampleStore::Keeps keeps;
  keeps.integer_type = ValueType::kInt64;
  keeps.datetime_tags = false;
  return keeps;
}

// A value as a SQLite literal of a column of `type`'s affinity.
std::string SqliteLiteral(const StoredValue& value, ValueType type) {
  if (const auto* real = std::get_if<double>(&value)) {
    if (std::isinf(*real)) return *real > 0 ? "9e999" : "-9e999";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, *real);
    return std::string(text, result.ptr) + "e0";
  }
  if (const auto* blob = std::get_if<StoredBlob>(&value)) {
    std::string literal = "X'";
    for (const unsigned char byte : blob->bytes) {
      constexpr char kDigits[] = "0123456789ABCDEF";
      literal += kDigits[byte >> 4];
      literal += kDigits[byte & 0xF];
    }
    return literal + "'";
  }
  return test_support::SqlValue(value, type);
}

// Layout D: the tag-history tables (tables/testing/tag_history_tables.h);
// no date-time tags, as SQLite has no type of instants.
class SqliteTagHistoryStore final : public SampleStore {
 public:
  explicit SqliteTagHistoryStore(Route route) : route_(route), probe_(":memory:") {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    return tables_.AddTag(name, type);
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    tables_.AddSample(tag_id, utc_us, value, quality);
  }
  bool Holds(const StoredValue& value, ValueType type) const override {
    return TagHistoryTables::DatatypeOf(type).has_value() && SqliteHolds(probe_, value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return TagHistoryTables::Holds(quality);
  }
  Keeps keeps() const override {
    Keeps keeps = SqliteKeeps();
    keeps.time_step_us = TagHistoryTables::kTimeStepUs;
    keeps.good = std::int64_t{TagHistoryTables::kGoodQuality};
    keeps.bad = std::int64_t{0};
    return keeps;
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    SqliteFile(Path()).Execute(tables_.Sql());
    dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini", "[Samples]\nlayout = tag history\n");
    return OpenFile(env, route_, Path());
  }

 private:
  std::string Path() const { return dir_.path() + "/plant.db"; }

  Route route_;
  TagHistoryTables tables_{{"REAL", "TEXT", "TEXT", SqliteLiteral}};
  test_support::TempDir dir_;
  mutable SqliteFile probe_;
};

QUORVEL_PROVIDER_QUERY_SUITE(SqliteTagTable,
                             [] { return std::make_unique<SqliteTagTableStore>(Route::kOdbc); });
QUORVEL_PROVIDER_QUERY_SUITE(SqliteNameInRow,
                             [] { return std::make_unique<SqliteNameInRowStore>(Route::kOdbc); });
QUORVEL_PROVIDER_QUERY_SUITE(SqliteWide,
                             [] { return std::make_unique<SqliteWideStore>(Route::kOdbc); });
QUORVEL_PROVIDER_QUERY_SUITE(SqliteTagHistory,
                             [] { return std::make_unique<SqliteTagHistoryStore>(Route::kOdbc); });
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileTagTable,
                             [] { return std::make_unique<SqliteTagTableStore>(Route::kLibrary); });
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileNameInRow, [] {
  return std::make_unique<SqliteNameInRowStore>(Route::kLibrary);
});
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileWide,
                             [] { return std::make_unique<SqliteWideStore>(Route::kLibrary); });
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileTagHistory, [] {
  return std::make_unique<SqliteTagHistoryStore>(Route::kLibrary);
});

}  // namespace
}  // namespace quorvel
