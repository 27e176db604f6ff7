/*
 * Wraps a SQLite connection and its prepared statements so that a failed call becomes an exception
 * worded by the connection's owner. A failing call has its code, message and system error gathered
 * into a SqliteFailure, which the Database's describer turns into the Error that is thrown. The
 * order matters throughout: SQLite keeps the message on the connection, so it is copied before a
 * reset or close can change it. The Try methods report failure to the caller instead of throwing.
 */
#include "src/historian/sqlite/sqlite_db.h"

#include <utility>

namespace quorvel {
namespace {

// The name to hand SQLite for a path. SQLite would read ":memory:" or (built
// with URI names on) "file:..." as something other than a file; "./" keeps
// every relative path a path. A Windows path that starts at a drive
// (C:\...) or a share (\\server\...) is taken as it is: neither form is
// one SQLite reads specially.
bool StartsAtRoot(const std::string& path) {
  // Only a single letter before the colon counts as a drive, so "file:a" is not taken for one and
  // gets its "./".
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return path.front() == '/' || path.front() == '\\' || drive;
}

std::string FileName(const std::string& path) {
  // The test for an empty path comes first because StartsAtRoot reads path.front(), which needs at
  // least one character.
  return path.empty() || StartsAtRoot(path) ? path : "./" + path;
}

// The plain wording of failures.
SqliteDescriber ContextDescriber(std::string context) {
  // The context is moved into the closure, since the describer is kept by the Database and used
  // long after the constructor's argument is gone.
  return [context = std::move(context)](const SqliteFailure& failure) {
    switch (failure.stage) {
      case SqliteFailure::Stage::kAllocate:
      case SqliteFailure::Stage::kOpen:
        return Error(context + ": cannot open: " + failure.Reason());
      case SqliteFailure::Stage::kClose:
        return Error(context + ": cannot close: " + failure.Reason());
      default:
        return Error(context + ": " + failure.Reason());
    }
  };
}

}  // namespace

// The codes are compared whole, not by their low byte: another extended form of SQLITE_CANTOPEN,
// such as SQLITE_CANTOPEN_ISDIR, does not match.
bool IsWalAccessFailure(int extended) {
  return extended == SQLITE_CANTOPEN || extended == SQLITE_READONLY_CANTINIT ||
         extended == SQLITE_READONLY_CANTLOCK || extended == SQLITE_READONLY_RECOVERY ||
         extended == SQLITE_IOERR_SHMOPEN || extended == SQLITE_IOERR_SHMSIZE;
}

// The source is left with a null statement, so its destructor finalizes nothing and the handle has
// one owner.
Statement::Statement(Statement&& other) noexcept
    : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-move would finalize the very statement it is about to keep.
  if (this != &other) {
    sqlite3_finalize(statement_);
    database_ = other.database_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

// SQLite refuses a binding when the index is out of range or the statement has been stepped and
// not reset. The other Bind methods that throw share this path through Fail.
void Statement::BindNull(int index) {
  const int code = sqlite3_bind_null(statement_, index);
  if (code != SQLITE_OK) Fail(SqliteFailure::Stage::kBind, code);
}

void Statement::BindInt64(int index, std::int64_t value) {
  const int code = sqlite3_bind_int64(statement_, index, value);
  if (code != SQLITE_OK) Fail(SqliteFailure::Stage::kBind, code);
}

void Statement::BindDouble(int index, double value) {
  const int code = sqlite3_bind_double(statement_, index, value);
  if (code != SQLITE_OK) Fail(SqliteFailure::Stage::kBind, code);
}

void Statement::BindText(int index, std::string_view value) {
  // SQLITE_STATIC makes SQLite keep the caller's pointer instead of a copy. The 64-bit call takes
  // the full size, so a text too long for SQLite is refused rather than having its length cut to
  // an int. A view whose data() is null binds NULL, not an empty text.
  const int code = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC,
                                       SQLITE_UTF8);
  if (code != SQLITE_OK) Fail(SqliteFailure::Stage::kBind, code);
}

bool Statement::TryBindText(int index, std::string_view value) {
  return sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC,
                             SQLITE_UTF8) == SQLITE_OK;
}

void Statement::BindBlob(int index, std::string_view bytes) {
  const int code =
      sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  if (code != SQLITE_OK) Fail(SqliteFailure::Stage::kBind, code);
}

// Picks the binding by the alternative held; what is none of the four types is the empty value and
// binds NULL. Texts and blobs keep the lifetime rule of BindText.
void Statement::BindValue(int index, const StoredValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    BindInt64(index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    BindDouble(index, *real);
  } else if (const auto* text = std::get_if<std::string_view>(&value)) {
    BindText(index, *text);
  } else if (const auto* blob = std::get_if<StoredBlob>(&value)) {
    BindBlob(index, blob->bytes);
  } else {
    BindNull(index);
  }
}

// Step comes here with any code but SQLITE_ROW. The reset on success ends the run, so the
// statement can be bound and stepped again without a call to Reset.
bool Statement::Finish(int code) {
  if (code != SQLITE_DONE) Fail(SqliteFailure::Stage::kStep, code);
  sqlite3_reset(statement_);
  return false;
}

bool Statement::StepUnlessDuplicate() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_DONE) {
    sqlite3_reset(statement_);
    return true;
  }
  // These are extended codes, which the Database constructor switches on; with plain codes both
  // would arrive as SQLITE_CONSTRAINT and match neither. Other constraints, such as NOT NULL, go
  // on to Fail.
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) {
    sqlite3_reset(statement_);
    return false;
  }
  Fail(SqliteFailure::Stage::kStep, code);
}

// The outcome is taken from the step, and the reset follows either way. A statement that yields a
// row counts as failed too, since only SQLITE_DONE gives true.
bool Statement::TryRun() noexcept {
  const int code = sqlite3_step(statement_);
  sqlite3_reset(statement_);
  return code == SQLITE_DONE;
}

std::int64_t Statement::SingleInt64() {
  if (!Step()) {
    // The query ended without an error, so SQLite has no message to offer and the failure is
    // filled in by hand, with the SQL in its text.
    SqliteFailure failure;
    failure.stage = SqliteFailure::Stage::kStep;
    failure.code = SQLITE_DONE;
    const char* sql = sqlite3_sql(statement_);
    failure.message = std::string("no result for ") + (sql != nullptr ? sql : "");
    throw database_->Describe(failure);
  }
  // The statement still stands on its row here: to run it again, the caller resets it first. A
  // NULL in the column reads as 0.
  return ColumnInt64(0);
}

void Statement::Fail(SqliteFailure::Stage stage, int code) {
  // What SQLite says is taken before the reset, which may change it.
  const SqliteFailure failure = database_->Failure(stage, code);
  if (statement_ != nullptr) sqlite3_reset(statement_);
  throw database_->Describe(failure);
}

// The describer is stored before the file is opened, so a failure to open can already be
// described.
Database::Database(const std::string& path, const Options& options, SqliteDescriber describe)
    : describe_(std::move(describe)) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (options.mode) {
    case Mode::kReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::kReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::kCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  const int code = sqlite3_open_v2(FileName(path).c_str(), &db_, flags, nullptr);
  // SQLite hands out a connection even when opening fails, to carry the error; a null one means it
  // had no memory for it.
  if (db_ == nullptr) throw Describe(Failure(SqliteFailure::Stage::kAllocate, SQLITE_NOMEM));
  // StepUnlessDuplicate and IsWalAccessFailure rely on the extended codes this turns on for later
  // calls.
  sqlite3_extended_result_codes(db_, 1);
  if (code != SQLITE_OK) {
    // The message is read while the connection exists. It is closed by hand because the destructor
    // does not run for an object whose constructor throws.
    const SqliteFailure failure = Failure(SqliteFailure::Stage::kOpen, code);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Describe(failure);
  }
  sqlite3_busy_timeout(db_, options.busy_timeout_ms);
  if (options.untrusted) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
  }
}

Database::Database(const std::string& path, Mode mode, std::string context)
    : Database(path, Options{.mode = mode}, ContextDescriber(std::move(context))) {}

// The message is copied but `sql` stays a view of the caller's text, so it is valid only as long
// as that text. Without a connection the message stays empty, and Reason falls back on the text
// for the code.
SqliteFailure Database::Failure(SqliteFailure::Stage stage, int code, std::string_view sql) const {
  SqliteFailure failure;
  failure.stage = stage;
  failure.code = code;
  failure.sql = sql;
  if (db_ != nullptr) {
    failure.system_errno = sqlite3_system_errno(db_);
    const char* message = sqlite3_errmsg(db_);
    if (message != nullptr) failure.message = message;
  }
  return failure;
}

void Database::Execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    // sqlite3_exec's own copy of the message: none when there was no
    // memory for it.
    SqliteFailure failure = Failure(SqliteFailure::Stage::kExecute, code, sql);
    failure.message = message != nullptr ? message : "";
    sqlite3_free(message);
    throw Describe(failure);
  }
}

std::optional<Statement> Database::TryPrepare(std::string_view sql, SqliteFailure& failure) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so the text need not be terminated. Only the first statement in it is
  // compiled, as no pointer to the rest is asked for. Text holding just blanks or comments
  // succeeds with a null statement, for which valid() is false.
  const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code == SQLITE_OK) return Statement(this, statement);
  sqlite3_finalize(statement);
  failure = Failure(SqliteFailure::Stage::kPrepare, code, sql);
  return std::nullopt;
}

Statement Database::Prepare(std::string_view sql) {
  SqliteFailure failure;
  std::optional<Statement> statement = TryPrepare(sql, failure);
  if (!statement) throw Describe(failure);
  // The move is needed because a Statement cannot be copied out of the optional.
  return std::move(*statement);
}

std::int64_t Database::QueryInt64(std::string_view sql) { return Prepare(sql).SingleInt64(); }

void Database::Close() {
  if (db_ == nullptr) return;
  // Unlike sqlite3_close_v2 in the destructor, sqlite3_close refuses with SQLITE_BUSY while
  // statements remain. db_ is cleared only after success, so after a refusal the connection is
  // still there for another Close or for the destructor.
  const int code = sqlite3_close(db_);
  if (code != SQLITE_OK) throw Describe(Failure(SqliteFailure::Stage::kClose, code));
  db_ = nullptr;
}

}  // namespace quorvel
