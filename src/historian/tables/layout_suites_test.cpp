// The provider suite (historian/backend/testing/provider_suite.h) on a plant's own
// tables: each layout's store is written once and run on every engine the
// tables are read from, PostgreSQL (through libpq and through psqlodbc),
// MariaDB (odbc-mariadb) and SQLite files (libsqliteodbc and SQLite's own
// library). The tables are written as the plant's collectors would: plain
// SQL on the servers, SQLite's own statements in a file. What differs
// between the engines (column types, time literals, the names that only
// quoting keeps names, what a column holds) is the engine's dialect.

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/testing/provider_suite.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/mariadb_test_server.h"
#include "src/historian/tables/testing/open_tables.h"
#include "src/historian/tables/testing/plant_sql.h"
#include "src/historian/tables/testing/tag_history_tables.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/text/utf8.h"

namespace quorvel {
namespace {

using test_support::SqlName;
using test_support::SqlText;
using test_support::TagHistoryTables;

// --- What a store writes into a row -------------------------------------------

// One value of a row: a sample's value for a tag type, the layout's time, a
// plain integer (a key, microseconds) or a text (a name, a quality).
struct Cell {
  enum class Kind { kValue, kTime, kInteger, kText };
  Kind kind;
  StoredValue value;
  ValueType type = ValueType::kDouble;
};

Cell ValueCell(const StoredValue& value, ValueType type) {
  return {Cell::Kind::kValue, value, type};
}
Cell TimeCell(std::int64_t utc_us) { return {Cell::Kind::kTime, utc_us}; }
Cell IntegerCell(std::int64_t integer) { return {Cell::Kind::kInteger, integer}; }
Cell TextCell(std::string_view text) { return {Cell::Kind::kText, text}; }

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
  // A quality as the cell of its column: text, or a number.
  Cell Quality(const StoredQuality& quality) {
    if (const auto* text = std::get_if<std::string_view>(&quality)) {
      return TextCell(std::get<std::string_view>(Own(StoredValue(*text))));
    }
    return IntegerCell(std::get<std::int64_t>(quality));
  }

 private:
  std::deque<std::string> texts_;
};

// --- The engines ---------------------------------------------------------------

// A database engine as the stores see it: its dialect (the SQL types of
// the layouts' columns, how a description reads its times, which values a
// column holds) and a database of its own to write the tables into and
// open a session on.
class Engine {
 public:
  virtual ~Engine() = default;

  // The SQL types of the layouts' columns that are not values.
  struct Types {
    std::string_view key;     // a tag table's key
    std::string_view name;    // a tag's name
    std::string_view time;    // the layout's time
    std::string_view micros;  // integer microseconds since 1970
    std::string_view text;    // a quality
  };
  // Where a layout whose names only quoting keeps names keeps its rows: a
  // schema ("" for none) and a table, with an index on the tag and time.
  struct HostileTable {
    std::string_view schema;
    std::string_view table;
    bool indexed = false;
  };

  virtual Types types() const = 0;
  // The SQL type of a value column that gives tags of `type`.
  virtual std::string_view ValueColumn(ValueType type) const = 0;
  // The source description's keys that say how the layout's times read,
  // after its `time` key.
  virtual std::string_view TimeKeys() const = 0;
  // The schema of the tag-table layout's tables, "" for none.
  virtual std::string_view Schema() const { return ""; }
  virtual HostileTable hostile_table() const = 0;
  // How the tag-history tables are written.
  virtual TagHistoryTables::Dialect history() const = 0;

  // Whether a value column of `type`'s SQL type holds `value` so that it
  // reads back as the same stored value does from a Quorvel archive.
  virtual bool Holds(const StoredValue& value, ValueType type) const = 0;
  // Whether a text column keeps a quality text whole.
  virtual bool KeepsText(std::string_view text) const {
    static_cast<void>(text);
    return true;
  }
  virtual SampleStore::Keeps keeps() const { return {}; }

  // Statements that make tables; rows into a table (with the column list
  // `columns`, "" for all).
  virtual void Execute(const std::string& sql) = 0;
  virtual void Insert(const std::string& table, const std::string& columns,
                      const std::vector<Cell>& cells) = 0;
  // A session on everything written, the tables as `description` says.
  virtual std::unique_ptr<ProviderSession> Open(Env& env, const std::string& description) = 0;
};

// An engine whose tables are written as SQL text, run in one go when the
// store opens.
class SqlTextEngine : public Engine {
 public:
  void Execute(const std::string& sql) override { sql_ += sql + "\n"; }
  void Insert(const std::string& table, const std::string& columns,
              const std::vector<Cell>& cells) override {
    std::string values;
    for (const Cell& cell : cells) {
      if (!values.empty()) values += ", ";
      values += Literal(cell);
    }
    sql_ += "INSERT INTO " + table + (columns.empty() ? "" : " (" + columns + ")") + " VALUES (" +
            values + ");\n";
  }

 protected:
  virtual std::string ValueLiteral(const StoredValue& value, ValueType type) const = 0;
  virtual std::string TimeLiteral(std::int64_t utc_us) const = 0;

  // The statements written so far.
  const std::string& sql() const { return sql_; }
  static void AddDescription(Env& env, const std::string& description) {
    dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini", description);
  }

 private:
  std::string Literal(const Cell& cell) const {
    switch (cell.kind) {
      case Cell::Kind::kValue:
        return ValueLiteral(cell.value, cell.type);
      case Cell::Kind::kTime:
        return TimeLiteral(std::get<std::int64_t>(cell.value));
      case Cell::Kind::kInteger:
        return std::to_string(std::get<std::int64_t>(cell.value));
      case Cell::Kind::kText:
        return SqlText(std::get<std::string_view>(cell.value));
    }
    return "NULL";
  }

  std::string sql_;
};

// How PostgreSQL's tables are reached: through libpq, or through ODBC's
// PostgreSQL driver (psqlodbc), which must answer alike.
enum class PgRoute { kLibpq, kOdbc };

// A database of the PostgreSQL test cluster; times with their zone.
class PostgresEngine final : public SqlTextEngine {
 public:
  explicit PostgresEngine(PgRoute route) : route_(route) {}

  Types types() const override { return {"integer", "text", "timestamptz", "bigint", "text"}; }
  std::string_view ValueColumn(ValueType type) const override {
    return test_support::SqlTypeOf(type);
  }
  std::string_view TimeKeys() const override { return ""; }
  std::string_view Schema() const override { return "history"; }
  HostileTable hostile_table() const override { return {"plant \"x\"", "read;ings -- t"}; }
  TagHistoryTables::Dialect history() const override {
    return {"double precision", "varchar(255)", "timestamp", test_support::SqlValue};
  }

  // psqlodbc (13) reads a time stamp of a year past 9999 as midnight of the
  // current day, so none is stored for it.
  bool Holds(const StoredValue& value, ValueType type) const override {
    constexpr std::int64_t kLastOdbcInstant = 253'402'300'799'999'999;  // 9999-12-31
    const auto* integer = std::get_if<std::int64_t>(&value);
    if (route_ == PgRoute::kOdbc && type == ValueType::kDateTime && integer != nullptr &&
        *integer > kLastOdbcInstant) {
      return false;
    }
    return test_support::SqlColumnHolds(value, type);
  }

  std::unique_ptr<ProviderSession> Open(Env& env, const std::string& description) override {
    database_.Execute(sql());
    if (route_ == PgRoute::kLibpq) {
      return test_support::OpenPgTables(dynamic_cast<FakeEnv&>(env), database_, description);
    }
    AddDescription(env, description);
    ConnectionTarget target{
        "odbc:Driver={PostgreSQL Unicode};Servername=" + database_.server().host +
            ";Port=" + std::to_string(database_.server().port) + ";Database=" + database_.name(),
        database_.server().user, ""};
    target.source = "source.ini";
    return MakeOdbcTablesOpener(env)(target);
  }

 protected:
  std::string ValueLiteral(const StoredValue& value, ValueType type) const override {
    return test_support::SqlValue(value, type);
  }
  std::string TimeLiteral(std::int64_t utc_us) const override {
    return test_support::SqlInstant(utc_us);
  }

 private:
  PgRoute route_;
  test_support::TestDatabase database_;
};

// The range of a TIMESTAMP(6): 1970-01-01 00:00:01 to 2038-01-19 03:14:07.999999 UTC.
constexpr std::int64_t kFirstMariaTimestamp = 1'000'000;
constexpr std::int64_t kLastMariaTimestamp = 2'147'483'647'999'999;

// A UTC time as a literal of the MariaDB writer's session ('+00:00').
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

// A database of the MariaDB test server, read through ODBC; times as
// DATETIME(6) in UTC.
class MariaEngine final : public SqlTextEngine {
 public:
  Types types() const override { return {"INT", "VARCHAR(300)", "DATETIME(6)", "BIGINT", "TEXT"}; }
  std::string_view ValueColumn(ValueType type) const override {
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
  std::string_view TimeKeys() const override { return "time zone = UTC\n"; }
  HostileTable hostile_table() const override { return {"", "read;ings -- t`x", true}; }
  TagHistoryTables::Dialect history() const override {
    return {"DOUBLE", "VARCHAR(255)", "DATETIME(6)", MariaValue};
  }

  // No infinities or NaNs, instants in a TIMESTAMP's range.
  bool Holds(const StoredValue& value, ValueType type) const override {
    if (const auto* real = std::get_if<double>(&value); real != nullptr && !std::isfinite(*real)) {
      return false;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value);
        integer != nullptr && type == ValueType::kDateTime &&
        (*integer < kFirstMariaTimestamp || *integer > kLastMariaTimestamp)) {
      return false;
    }
    return test_support::SqlColumnHolds(value, type);
  }

  std::unique_ptr<ProviderSession> Open(Env& env, const std::string& description) override {
    // Names in double quotes and texts without backslash escapes, as the
    // helpers of plant_sql.h write them; times in UTC.
    database_.Execute(
        "SET sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES';"
        "SET time_zone = '+00:00';\n" +
        sql());
    AddDescription(env, description);
    ConnectionTarget target{database_.OdbcDataSource(), database_.server().user,
                            database_.server().password};
    target.source = "source.ini";
    return MakeOdbcTablesOpener(env)(target);
  }

 protected:
  std::string ValueLiteral(const StoredValue& value, ValueType type) const override {
    return MariaValue(value, type);
  }
  std::string TimeLiteral(std::int64_t utc_us) const override { return MariaTime(utc_us); }

 private:
  test_support::MariaDbTestDatabase database_;
};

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

// How a SQLite file is read: through libsqliteodbc, or by SQLite's own
// library.
enum class SqliteRoute { kOdbc, kLibrary };

// A SQLite file in a directory of its own, its rows bound to statements;
// times as integer microseconds.
class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(SqliteRoute route) : route_(route), probe_(":memory:") {}

  Types types() const override { return {"INTEGER", "TEXT", "INTEGER", "INTEGER", "TEXT"}; }
  std::string_view ValueColumn(ValueType type) const override {
    return SqliteTypeOf(type).value_or("REAL");
  }
  std::string_view TimeKeys() const override { return "time unit = us\n"; }
  HostileTable hostile_table() const override { return {"", "read;ings -- t\"x_y"}; }
  TagHistoryTables::Dialect history() const override {
    return {"REAL", "TEXT", "TEXT", SqliteLiteral};
  }

  // Its class survives the affinity, and ODBC carries it whole.
  bool Holds(const StoredValue& value, ValueType type) const override {
    const std::optional<std::string_view> declared = SqliteTypeOf(type);
    if (!declared) return false;
    if (const auto* real = std::get_if<double>(&value); real != nullptr && std::isnan(*real)) {
      return false;
    }
    if (const auto* text = std::get_if<std::string_view>(&value);
        text != nullptr && (!IsValidUtf8(*text) || ContainsNul(*text))) {
      return false;
    }
    if (const auto* blob = std::get_if<StoredBlob>(&value);
        blob != nullptr && blob->bytes.empty()) {
      return false;
    }
    return probe_.KeepsAsGiven(*declared, value);
  }
  bool KeepsText(std::string_view text) const override { return IsValidUtf8(text); }
  // SQLite's integers are one type (int64), and it has no type of instants.
  SampleStore::Keeps keeps() const override {
    SampleStore::Keeps keeps;
    keeps.integer_type = ValueType::kInt64;
    keeps.datetime_tags = false;
    return keeps;
  }

  void Execute(const std::string& sql) override { File().Execute(sql); }
  void Insert(const std::string& table, const std::string& columns,
              const std::vector<Cell>& cells) override {
    std::string marks;
    std::vector<StoredValue> values;
    for (const Cell& cell : cells) {
      marks += marks.empty() ? "?" : ", ?";
      values.push_back(cell.value);
    }
    File().Insert("INSERT INTO " + table + (columns.empty() ? "" : " (" + columns + ")") +
                      " VALUES (" + marks + ")",
                  values);
  }

  std::unique_ptr<ProviderSession> Open(Env& env, const std::string& description) override {
    File();
    file_.reset();  // written and closed before it is read
    dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini", description);
    const std::string path = Path();
    ConnectionTarget target{
        route_ == SqliteRoute::kOdbc ? "odbc:Driver={SQLite3};Database=" + path : "sqlite:" + path,
        "", ""};
    target.source = "source.ini";
    return route_ == SqliteRoute::kOdbc ? MakeOdbcTablesOpener(env)(target)
                                        : MakeSqliteTablesOpener(env)(target);
  }

 private:
  std::string Path() const { return dir_.path() + "/plant.db"; }
  SqliteFile& File() {
    if (!file_) file_.emplace(Path());
    return *file_;
  }

  SqliteRoute route_;
  test_support::TempDir dir_;
  std::optional<SqliteFile> file_;
  mutable SqliteFile probe_;
};

// --- The layouts -------------------------------------------------------------------

using EngineFactory = std::function<std::unique_ptr<Engine>()>;

// A store of a layout on an engine's database.
class LayoutStore : public SampleStore {
 public:
  explicit LayoutStore(const EngineFactory& engine) : engine_(engine()) {}

  Keeps keeps() const override { return engine_->keeps(); }

 protected:
  Engine& engine() const { return *engine_; }
  OwnedValues& owned() { return owned_; }

 private:
  std::unique_ptr<Engine> engine_;
  OwnedValues owned_;
};

// A store of a layout whose value column has one SQL type: the type of
// the first tag it is given or asked about is the table's, and it holds
// no tag of another.
class OneTypeStore : public LayoutStore {
 public:
  using LayoutStore::LayoutStore;

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    if (!type_) type_ = type;
    tags_.emplace_back(name);
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    rows_.push_back(Row{tag_id, utc_us, owned().Own(value), owned().Quality(quality)});
  }

  bool Holds(const StoredValue& value, ValueType type) const override {
    if (!type_) type_ = type;
    return type == *type_ && engine().Holds(value, type);
  }

  // The quality column is text.
  bool Holds(const StoredQuality& quality) const override {
    const auto* text = std::get_if<std::string_view>(&quality);
    return text != nullptr && engine().KeepsText(*text);
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    Write();
    return engine().Open(env, Description());
  }

 protected:
  struct Row {
    std::int64_t tag_id;
    std::int64_t utc_us;
    StoredValue value;
    Cell quality;
  };

  std::string value_type() const {
    return std::string(engine().ValueColumn(type_.value_or(ValueType::kDouble)));
  }
  Cell ValueOf(const Row& row) const { return ValueCell(row.value, *type_); }
  std::string_view NameOf(const Row& row) const {
    return tags_[static_cast<std::size_t>(row.tag_id - 1)];
  }
  virtual void Write() = 0;
  virtual std::string Description() const = 0;

  mutable std::optional<ValueType> type_;
  std::vector<std::string> tags_;
  std::vector<Row> rows_;
};

// Layout A: the tag's key in the row, its name in a tag table.
class TagTableStore final : public OneTypeStore {
 public:
  using OneTypeStore::OneTypeStore;

 protected:
  void Write() override {
    const Engine::Types types = engine().types();
    const std::string schema = Prefix();
    if (!schema.empty()) engine().Execute("CREATE SCHEMA " + std::string(engine().Schema()) + ";");
    engine().Execute("CREATE TABLE " + schema + "tags (id " + std::string(types.key) +
                     " PRIMARY KEY, name " + std::string(types.name) + " NOT NULL);");
    engine().Execute("CREATE TABLE " + schema + "samples (tag_id " + std::string(types.key) +
                     " NOT NULL, ts " + std::string(types.time) + " NOT NULL, value " +
                     value_type() + ", status " + std::string(types.text) +
                     ", PRIMARY KEY (tag_id, ts));");
    for (std::size_t i = 0; i < tags_.size(); ++i) {
      engine().Insert(schema + "tags", "",
                      {IntegerCell(static_cast<std::int64_t>(i + 1)), TextCell(tags_[i])});
    }
    for (const Row& row : rows_) {
      engine().Insert(schema + "samples", "",
                      {IntegerCell(row.tag_id), TimeCell(row.utc_us), ValueOf(row), row.quality});
    }
  }

  std::string Description() const override {
    return "[Samples]\ntable = " + Prefix() + "samples\ntag = tag_id\ntime = ts\n" +
           std::string(engine().TimeKeys()) +
           "value = value\nquality = status\n[Tags]\ntable = " + Prefix() +
           "tags\nkey = id\nname = name\n";
  }

 private:
  std::string Prefix() const {
    return engine().Schema().empty() ? "" : std::string(engine().Schema()) + ".";
  }
};

// Layout B: the tag's name in the row, times as integer microseconds since
// 1970; every name one that only quoting keeps a name.
class NameInRowStore final : public OneTypeStore {
 public:
  using OneTypeStore::OneTypeStore;

 protected:
  void Write() override {
    const Engine::Types types = engine().types();
    const Engine::HostileTable where = engine().hostile_table();
    if (!where.schema.empty()) engine().Execute("CREATE SCHEMA " + SqlName(where.schema) + ";");
    std::string index;
    if (where.indexed) index = ", KEY (" + SqlName(kTag) + ", " + SqlName(kTime) + ")";
    engine().Execute("CREATE TABLE " + Table() + " (" + SqlName(kTag) + " " +
                     std::string(types.name) + " NOT NULL, " + SqlName(kTime) + " " +
                     std::string(types.micros) + " NOT NULL, " + SqlName(kValue) + " " +
                     value_type() + ", " + SqlName(kQuality) + " " + std::string(types.text) +
                     index + ");");
    for (const Row& row : rows_) {
      engine().Insert(Table(), "",
                      {TextCell(NameOf(row)), IntegerCell(row.utc_us), ValueOf(row), row.quality});
    }
  }

  std::string Description() const override {
    const Engine::HostileTable where = engine().hostile_table();
    const std::string schema = where.schema.empty() ? "" : std::string(where.schema) + ".";
    return "[Samples]\ntable = " + schema + std::string(where.table) + "\ntag = " + kTag +
           "\ntime = " + kTime + "\ntime unit = us\nvalue = " + kValue + "\nquality = " + kQuality +
           "\n";
  }

 private:
  static constexpr char kTag[] = "Sen'sor";
  static constexpr char kTime[] = "t\"us";
  static constexpr char kValue[] = "value; DROP TABLE x";
  static constexpr char kQuality[] = "qual ity";
  std::string Table() const {
    const Engine::HostileTable where = engine().hostile_table();
    return (where.schema.empty() ? "" : SqlName(where.schema) + ".") + SqlName(where.table);
  }
};

// Layout C: one row per time, a column per tag of the tag's own type and
// one of its quality; samples of one time share a row.
class WideStore final : public LayoutStore {
 public:
  using LayoutStore::LayoutStore;

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    tags_.push_back({std::string(name), type});
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    const Tag& tag = tags_[static_cast<std::size_t>(tag_id - 1)];
    std::map<std::string, Cell>& row = rows_[utc_us];
    row.insert_or_assign(tag.name, ValueCell(owned().Own(value), tag.type));
    row.insert_or_assign(tag.name + "_Q", owned().Quality(quality));
  }

  // A NULL is no sample in this layout.
  bool Holds(const StoredValue& value, ValueType type) const override {
    return !std::holds_alternative<std::monostate>(value) && engine().Holds(value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return std::holds_alternative<std::string_view>(quality);
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    const Engine::Types types = engine().types();
    std::string sql = "CREATE TABLE line3 (logged_at " + std::string(types.time) + " PRIMARY KEY";
    for (const Tag& tag : tags_) {
      sql += ", " + SqlName(tag.name) + " " + std::string(engine().ValueColumn(tag.type)) + ", " +
             SqlName(tag.name + "_Q") + " " + std::string(types.text);
    }
    engine().Execute(sql + ");");
    for (const auto& [utc_us, row] : rows_) {
      std::string columns = "logged_at";
      std::vector<Cell> cells = {TimeCell(utc_us)};
      for (const auto& [column, cell] : row) {
        columns += ", " + SqlName(column);
        cells.push_back(cell);
      }
      engine().Insert("line3", columns, cells);
    }
    return engine().Open(env, "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\n" +
                                  std::string(engine().TimeKeys()) + "quality suffix = _Q\n");
  }

 private:
  struct Tag {
    std::string name;
    ValueType type;
  };
  std::vector<Tag> tags_;
  std::map<std::int64_t, std::map<std::string, Cell>> rows_;
};

// Layout D: the tag-history tables (tables/testing/tag_history_tables.h).
class TagHistoryStore final : public LayoutStore {
 public:
  explicit TagHistoryStore(const EngineFactory& engine)
      : LayoutStore(engine), tables_(this->engine().history()) {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    return tables_.AddTag(name, type);
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    tables_.AddSample(tag_id, utc_us, value, quality);
  }
  bool Holds(const StoredValue& value, ValueType type) const override {
    return TagHistoryTables::DatatypeOf(type).has_value() && engine().Holds(value, type);
  }
  bool Holds(const StoredQuality& quality) const override {
    return TagHistoryTables::Holds(quality);
  }
  Keeps keeps() const override {
    Keeps keeps = LayoutStore::keeps();
    keeps.time_step_us = TagHistoryTables::kTimeStepUs;
    keeps.integer_type = ValueType::kInt64;
    keeps.good = std::int64_t{TagHistoryTables::kGoodQuality};
    keeps.bad = std::int64_t{0};
    return keeps;
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    engine().Execute(tables_.Sql());
    return engine().Open(env, "[Samples]\nlayout = tag history\n");
  }

 private:
  TagHistoryTables tables_;
};

// --- Every layout on every engine -----------------------------------------------

template <typename Store>
SampleStoreFactory On(EngineFactory engine) {
  return [engine = std::move(engine)] { return std::make_unique<Store>(engine); };
}

std::unique_ptr<Engine> PostgresLibpq() {
  return std::make_unique<PostgresEngine>(PgRoute::kLibpq);
}
std::unique_ptr<Engine> PostgresOdbc() { return std::make_unique<PostgresEngine>(PgRoute::kOdbc); }
std::unique_ptr<Engine> Maria() { return std::make_unique<MariaEngine>(); }
std::unique_ptr<Engine> SqliteOdbc() { return std::make_unique<SqliteEngine>(SqliteRoute::kOdbc); }
std::unique_ptr<Engine> SqliteLibrary() {
  return std::make_unique<SqliteEngine>(SqliteRoute::kLibrary);
}

// The recordset contract runs on the engines whose Keeps are the defaults.
QUORVEL_PROVIDER_SUITE(TagTable, On<TagTableStore>(PostgresLibpq));
QUORVEL_PROVIDER_SUITE(NameInRow, On<NameInRowStore>(PostgresLibpq));
QUORVEL_PROVIDER_SUITE(Wide, On<WideStore>(PostgresLibpq));
QUORVEL_PROVIDER_QUERY_SUITE(TagHistory, On<TagHistoryStore>(PostgresLibpq));
QUORVEL_PROVIDER_SUITE(OdbcTagTable, On<TagTableStore>(PostgresOdbc));
QUORVEL_PROVIDER_SUITE(OdbcNameInRow, On<NameInRowStore>(PostgresOdbc));
QUORVEL_PROVIDER_SUITE(OdbcWide, On<WideStore>(PostgresOdbc));
QUORVEL_PROVIDER_QUERY_SUITE(OdbcTagHistory, On<TagHistoryStore>(PostgresOdbc));
QUORVEL_PROVIDER_SUITE(MariaTagTable, On<TagTableStore>(Maria));
QUORVEL_PROVIDER_SUITE(MariaNameInRow, On<NameInRowStore>(Maria));
QUORVEL_PROVIDER_SUITE(MariaWide, On<WideStore>(Maria));
QUORVEL_PROVIDER_QUERY_SUITE(MariaTagHistory, On<TagHistoryStore>(Maria));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteTagTable, On<TagTableStore>(SqliteOdbc));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteNameInRow, On<NameInRowStore>(SqliteOdbc));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteWide, On<WideStore>(SqliteOdbc));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteTagHistory, On<TagHistoryStore>(SqliteOdbc));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileTagTable, On<TagTableStore>(SqliteLibrary));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileNameInRow, On<NameInRowStore>(SqliteLibrary));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileWide, On<WideStore>(SqliteLibrary));
QUORVEL_PROVIDER_QUERY_SUITE(SqliteFileTagHistory, On<TagHistoryStore>(SqliteLibrary));

}  // namespace
}  // namespace quorvel
