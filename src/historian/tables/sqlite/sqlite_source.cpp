/*
 * Opens a SQLite file read-only and streams the samples of a tag's window out of it. OpenLink
 * pairs a database with the session on it, and Read hands such links' work to ReadOnIdleLink with
 * SqliteRows as the row reader. SqliteRows has at most one statement started at a time: Next runs
 * it to its end or Reset cuts it short, and both clear its bindings before letting go of it.
 */
#include "src/historian/tables/sqlite/sqlite_source.h"

#include <sqlite3.h>

#include <utility>

#include "src/historian/backend/window_stream.h"
#include "src/platform/error.h"
#include "src/platform/system_error.h"

namespace quorvel::tables {
namespace {

// The rows of a window's statements, one statement after the other, each
// stepped through one row at a time.
class SqliteRows {
 public:
  SqliteRows(SqliteSession& session, RowShape shape, std::vector<WindowStatement> statements)
      : session_(session), shape_(std::move(shape)), statements_(std::move(statements)) {}
  SqliteRows(const SqliteRows&) = delete;
  SqliteRows& operator=(const SqliteRows&) = delete;

  // Statements without rows are passed over: three statements of 2, 0 and 1 rows give true three
  // times, then false, and false again on later calls because next_ stays at 3.
  bool Next(StoredSample& sample) {
    for (;;) {
      if (current_ == nullptr) {
        if (next_ == statements_.size()) return false;
        const WindowStatement& statement = statements_[next_++];
        // The texts are bound uncopied, so the parameters must be those of the element in
        // statements_; a local copy would be gone while its rows are still stepped through.
        current_ = &session_.Start(statement.statement, statement.params);
      }
      if (current_->Step()) {
        ReadSqliteRow(shape_, *current_, sample);
        return true;
      }
      current_->ClearBindings();
      current_ = nullptr;
    }
  }
  void Abandon() noexcept { Reset(); }
  void Stop() noexcept { Reset(); }

 private:
  // Rows not stepped to are dropped with the statement's reset.
  void Reset() noexcept {
    // A half-read SELECT keeps its read transaction open, so the reset comes first. With no
    // statement started this does nothing, which makes repeated calls harmless.
    if (current_ != nullptr) {
      current_->Reset();
      current_->ClearBindings();
    }
    current_ = nullptr;
  }

  SqliteSession& session_;
  RowShape shape_;
  // The statements' parameters: the texts bound are theirs.
  std::vector<WindowStatement> statements_;
  std::size_t next_ = 0;
  // Owned by the session; null between statements.
  Statement* current_ = nullptr;
};

// Whole seconds are shortened: 5000 gives "5 s", 1500 gives "1500 ms".
std::string WaitText(int milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

// What a failure on the plant's file says: the file first.
SqliteDescriber Describer(const std::string& path, int busy_timeout_ms) {
  return [path, busy_timeout_ms](const SqliteFailure& failure) {
    const bool opening = failure.stage == SqliteFailure::Stage::kOpen ||
                         failure.stage == SqliteFailure::Stage::kAllocate;
    switch (failure.primary()) {
      case SQLITE_NOTADB:
        return Error("SQLite database " + path + ": the file is not a SQLite database");
      case SQLITE_CORRUPT:
        return Error("SQLite database " + path + " is damaged: " + failure.Reason());
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return Error("SQLite database " + path +
                     " is locked by a program writing to it; gave up after " +
                     WaitText(busy_timeout_ms));
      default:
        break;
    }
    if (opening && failure.system_errno != 0 && IsNoSuchFileError(failure.system_errno)) {
      return Error("SQLite database " + path + " does not exist");
    }
    std::string reason = failure.Reason();
    if ((failure.primary() == SQLITE_CANTOPEN || failure.primary() == SQLITE_IOERR) &&
        failure.system_errno != 0) {
      // The system's reason is more exact than SQLite's general one, as "Is a directory" for a
      // directory.
      reason = SystemErrorText(failure.system_errno);
    }
    if (!opening && IsWalAccessFailure(failure.code)) {
      reason +=
          " (a database in WAL journal mode is read with its -shm file, which needs write "
          "access to the file's directory)";
    }
    return Error((opening ? "cannot open SQLite database " : "cannot read SQLite database ") +
                 path + ": " + reason);
  };
}

}  // namespace

std::unique_ptr<Database> OpenSqliteReadOnly(const std::string& path, int busy_timeout_ms) {
  // SQLite would open a temporary database for an empty name, and take
  // the name up to a NUL byte for the whole.
  if (path.empty()) throw Error("the historian connection sqlite: names no SQLite database file");
  // The message keeps the part before the NUL and shows the byte as a visible \0.
  if (path.find('\0') != std::string::npos) {
    throw Error("SQLite database " + path.substr(0, path.find('\0')) +
                "\\0...: a file name cannot hold a NUL byte");
  }
  Database::Options options;
  options.mode = Database::Mode::kReadOnly;
  options.busy_timeout_ms = busy_timeout_ms;
  options.untrusted = true;
  auto database = std::make_unique<Database>(path, options, Describer(path, busy_timeout_ms));
  database->Execute("PRAGMA query_only = 1");
  return database;
}

SqliteTableSource::SqliteTableSource(Env& env, SourceDescription source, std::string path,
                                     int busy_timeout_ms)
    : SessionRouteSource(env, std::move(source)),
      path_(std::move(path)),
      busy_timeout_ms_(busy_timeout_ms) {
  // Called once path_ and busy_timeout_ms_ are set, since OpenLink reads both.
  OpenFirstLink();
}

std::shared_ptr<SqliteTableSource::Link> SqliteTableSource::OpenLink() {
  auto link = std::make_shared<Link>();
  link->database = OpenSqliteReadOnly(path_, busy_timeout_ms_);
  // The session keeps a reference to the database; Link declares the database first, so the
  // session is destroyed before it.
  link->session = std::make_unique<SqliteSession>(*link->database);
  return link;
}

TagSamples SqliteTableSource::Read(std::string_view tag_name, const SampleRequest& request,
                                   const SampleRequest* next) {
  static_cast<void>(next);
  // shared_from_this needs the source to be owned by a shared_ptr already; otherwise it throws
  // std::bad_weak_ptr.
  return ReadOnIdleLink<SqliteRows>(shared_from_this(), tag_name, request);
}

}  // namespace quorvel::tables
