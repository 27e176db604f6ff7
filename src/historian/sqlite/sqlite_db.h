#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"
#include "src/platform/error.h"

namespace quorvel {

// The one way the program talks to SQLite: the archive's reader, its writer
// and the tests' archive builder all go through Database and Statement.
// What a failure says is up to the owner of a Database (each program words
// its errors its own way): the wrapper hands every failed call to the
// owner's describer as a SqliteFailure and throws the Error it returns.

// A failed SQLite call.
struct SqliteFailure {
  enum class Stage {
    kAllocate,  // SQLite could not allocate a connection (out of memory)
    kOpen,
    kPrepare,
    kBind,
    kStep,  // also a query of one row that has none (code SQLITE_DONE)
    kExecute,
    kClose,
  };

  Stage stage = Stage::kStep;
  int code = SQLITE_ERROR;  // the extended result code
  int system_errno = 0;     // sqlite3_system_errno: the OS's error behind it, if any
  std::string message;      // SQLite's message; empty when it has none
  std::string_view sql;     // kPrepare, kExecute: the statement

  int primary() const { return code & 0xff; }
  // The message, or SQLite's text for the code when there is none.
  std::string Reason() const { return message.empty() ? sqlite3_errstr(code) : message; }
};

// Whether a failure's extended code is one of those of a database in WAL
// journal mode that the connection cannot share the write-ahead log of
// (its -shm file cannot be made or locked: a read-only place).
bool IsWalAccessFailure(int extended);

// Turns a failure into the Error to throw.
using SqliteDescriber = std::function<Error(const SqliteFailure&)>;

class Database;

// A prepared SQLite statement of a Database, which must outlive it. Every
// failure throws the Error the database's describer makes. Texts and blobs
// bound are not copied: they must stay valid until the next Step or Reset.
// The readers of columns are inline: they run for every row a pass reads.
class Statement {
 public:
  // No statement: only moving one in makes it usable.
  Statement() = default;
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Whether there is a statement (not one default-made or moved from).
  bool valid() const { return statement_ != nullptr; }

  // Parameters count from 1.
  void BindNull(int index);
  void BindInt64(int index, std::int64_t value);
  void BindDouble(int index, double value);
  void BindText(int index, std::string_view value);
  void BindBlob(int index, std::string_view bytes);
  void BindValue(int index, const StoredValue& value);
  // Binds a text; false when SQLite cannot take it (too long for it, out of
  // memory), which throws nothing.
  bool TryBindText(int index, std::string_view value);
  void ClearBindings() { sqlite3_clear_bindings(statement_); }

  // Runs the statement to its next row: true when there is one, false when
  // it is done (the statement is reset then).
  bool Step() {
    const int code = sqlite3_step(statement_);
    return code == SQLITE_ROW || Finish(code);
  }
  // Runs a statement that writes one row: false when a primary-key or
  // unique constraint refused it (the statement is reset then).
  bool StepUnlessDuplicate();
  // Runs a statement that returns no rows and resets it; false when it
  // failed. Throws nothing.
  bool TryRun() noexcept;
  // Steps a query of one row and returns its first column. A query that
  // returns no row is a failure (kStep, SQLITE_DONE, "no result for SQL").
  std::int64_t SingleInt64();
  // Makes the statement ready to run again; bindings are kept.
  void Reset() { sqlite3_reset(statement_); }

  // Its parameters, counted from 1, and the name of one as the SQL writes
  // it ("$1", ":name"; empty for a plain "?").
  int ParameterCount() const { return sqlite3_bind_parameter_count(statement_); }
  std::string_view ParameterName(int index) const {
    const char* name = sqlite3_bind_parameter_name(statement_, index);
    return name != nullptr ? std::string_view(name) : std::string_view();
  }
  int ColumnCount() const { return sqlite3_column_count(statement_); }

  // Columns count from 0; valid after Step returned true. The readers take
  // the column's value once and read it with the sqlite3_value_* calls:
  // every sqlite3_column_* call looks the column up again and checks the
  // connection's error state. SQLite calls such a value unprotected: no
  // connection mutex is held for it. Connections are opened without
  // mutexes and a statement is used by one thread at a time, so there is
  // none to hold, and the value stays valid until the statement steps. A
  // row of a pass costs 169 ns this way against 192 ns with the
  // sqlite3_column_* calls (BM_ArchivePass).
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  bool IsInteger(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
  }
  bool IsReal(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_FLOAT; }
  std::int64_t ColumnInt64(int column) const {
    return sqlite3_value_int64(sqlite3_column_value(statement_, column));
  }
  double ColumnDouble(int column) const {
    return sqlite3_value_double(sqlite3_column_value(statement_, column));
  }
  // The text of the column (empty for NULL). Texts and blobs are views into
  // SQLite's buffer, valid until the next Step, Reset or destruction.
  std::string_view ColumnText(int column) const {
    return ValueText(sqlite3_column_value(statement_, column));
  }
  // The value as SQLite holds it: NULL, an integer, a real, a text or a
  // blob.
  StoredValue ColumnValue(int column) const {
    sqlite3_value* const stored = sqlite3_column_value(statement_, column);
    switch (sqlite3_value_type(stored)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_value_int64(stored));
      case SQLITE_FLOAT:
        return sqlite3_value_double(stored);
      case SQLITE_TEXT:
        return ValueText(stored);
      case SQLITE_BLOB:
        return StoredBlob{ValueBlob(stored)};
      default:
        return std::monostate{};
    }
  }

 private:
  friend class Database;
  Statement(const Database* database, sqlite3_stmt* statement)
      : database_(database), statement_(statement) {}

  static std::string_view ValueText(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int bytes = sqlite3_value_bytes(value);
    if (text == nullptr) return {};
    return {text, static_cast<std::size_t>(bytes)};
  }
  static std::string_view ValueBlob(sqlite3_value* value) {
    const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
    const int bytes = sqlite3_value_bytes(value);
    if (blob == nullptr) return {};
    return {blob, static_cast<std::size_t>(bytes)};
  }

  // The end of a Step that found no row: false when done, else the failure.
  bool Finish(int code);
  [[noreturn]] void Fail(SqliteFailure::Stage stage, int code);

  const Database* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// An open SQLite database file. Not copyable or movable (its statements
// point at it); closes on destruction.
class Database {
 public:
  enum class Mode {
    kReadOnly,
    kReadWrite,
    kCreate,  // read-write, made when missing
  };
  struct Options {
    Mode mode = Mode::kReadOnly;
    // How long a statement waits for another connection's lock; 0 waits
    // not at all.
    int busy_timeout_ms = 5000;
    // The file comes from elsewhere: its schema gets no say in what runs
    // (SQLite's defensive mode, and no trusted schema).
    bool untrusted = false;
  };

  // Opens the file at `path` (a relative path is handed to SQLite as
  // "./path", so that no name is taken for ":memory:" or a URI). Every
  // failure, this one's too, throws the Error `describe` makes of it.
  Database(const std::string& path, const Options& options, SqliteDescriber describe);
  // With the plain wording, which starts every description with `context`
  // ("archive 'a.qva'") and gives SQLite's reason: "<context>: <reason>",
  // "<context>: cannot open: <reason>", "<context>: cannot close: <reason>".
  Database(const std::string& path, Mode mode, std::string context);
  ~Database() { sqlite3_close_v2(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements of SQL text.
  void Execute(std::string_view sql);
  Statement Prepare(std::string_view sql);
  // Prepares a statement; on failure, nullopt and `failure` says why, for
  // callers that tell some failures apart before describing them.
  std::optional<Statement> TryPrepare(std::string_view sql, SqliteFailure& failure);
  // Runs a query of one integer ("PRAGMA user_version").
  std::int64_t QueryInt64(std::string_view sql);
  // Whether a transaction is open (the connection is not in autocommit).
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::int64_t LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
  // Closes the file; a failing close is an error. Statements must be gone
  // by then. Idempotent.
  void Close();

  // What SQLite says about the last failed call on this connection.
  SqliteFailure Failure(SqliteFailure::Stage stage, int code, std::string_view sql = {}) const;
  // The Error the owner's describer makes of a failure.
  Error Describe(const SqliteFailure& failure) const { return describe_(failure); }

 private:
  friend class Statement;

  sqlite3* db_ = nullptr;
  SqliteDescriber describe_;
};

}  // namespace quorvel
