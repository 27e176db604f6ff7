#include "historian/archive/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

#include "platform/error.h"

namespace quorvel {
namespace {

std::string Reason(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return message != nullptr && *message != '\0' ? message : sqlite3_errstr(code);
}

// A relative name that starts like a URI is kept a file name.
std::string FileName(const std::string& path) {
  return path.starts_with("file:") ? "./" + path : path;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql, const std::string* context)
    : db_(db), context_(context) {
  const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  if (code != SQLITE_OK) Fail(code);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      context_(other.context_) {}

void Statement::BindNull(int index) {
  const int code = sqlite3_bind_null(statement_, index);
  if (code != SQLITE_OK) Fail(code);
}

void Statement::BindInt64(int index, std::int64_t value) {
  const int code = sqlite3_bind_int64(statement_, index, value);
  if (code != SQLITE_OK) Fail(code);
}

void Statement::BindDouble(int index, double value) {
  const int code = sqlite3_bind_double(statement_, index, value);
  if (code != SQLITE_OK) Fail(code);
}

void Statement::BindText(int index, std::string_view value) {
  const int code = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC,
                                       SQLITE_UTF8);
  if (code != SQLITE_OK) Fail(code);
}

void Statement::BindBlob(int index, std::string_view bytes) {
  const int code =
      sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  if (code != SQLITE_OK) Fail(code);
}

bool Statement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) {
    sqlite3_reset(statement_);
    return false;
  }
  Fail(code);
}

bool Statement::StepUnlessDuplicate() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_DONE) {
    sqlite3_reset(statement_);
    return true;
  }
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) {
    sqlite3_reset(statement_);
    return false;
  }
  Fail(code);
}

void Statement::Reset() { sqlite3_reset(statement_); }

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
bool Statement::IsInteger(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
}
bool Statement::IsReal(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_FLOAT;
}
std::int64_t Statement::ColumnInt64(int column) const {
  return sqlite3_column_int64(statement_, column);
}
double Statement::ColumnDouble(int column) const {
  return sqlite3_column_double(statement_, column);
}
std::string_view Statement::ColumnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

void Statement::Fail(int code) {
  const std::string reason = Reason(db_, code);
  if (statement_ != nullptr) sqlite3_reset(statement_);
  throw Error(*context_ + ": " + reason);
}

Database::Database(const std::string& path, Mode mode, std::string context)
    : context_(std::move(context)) {
  const int flags = (mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(FileName(path).c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    const std::string reason = Reason(db_, code);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(context_ + ": cannot open: " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::Execute(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    const std::string reason = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw Error(context_ + ": " + reason);
  }
}

Statement Database::Prepare(std::string_view sql) { return Statement(db_, sql, &context_); }

std::int64_t Database::QueryInt64(std::string_view sql) {
  Statement statement = Prepare(sql);
  if (!statement.Step()) throw Error(context_ + ": no result for " + std::string(sql));
  return statement.ColumnInt64(0);
}

void Database::Close() {
  if (db_ == nullptr) return;
  const int code = sqlite3_close(db_);
  if (code != SQLITE_OK) Fail("cannot close", code);
  db_ = nullptr;
}

void Database::Fail(const std::string& what, int code) {
  throw Error(context_ + ": " + what + ": " + Reason(db_, code));
}

}  // namespace quorvel
