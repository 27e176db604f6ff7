#include "src/historian/file_archive/archive_database.h"

#include <sqlite3.h>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/last_tag.h"
#include "src/historian/file_archive/login_hash.h"
#include "src/platform/system_error.h"

namespace quorvel {
namespace {

// Map the whole file where SQLite allows it (it caps the size at its build
// limit): reading pages then costs no copies. Measured with the
// micro-benchmarks, a row costs 17 ns less this way (173 ns against 190,
// BM_ArchivePass) and a query about 100 ns more (BM_ArchiveQuery).
constexpr char kMmapPragma[] = "PRAGMA mmap_size = 1099511627776";
constexpr char kVersionSql[] = "PRAGMA user_version";
constexpr char kAnyLoginSql[] = "SELECT EXISTS (SELECT 1 FROM login)";
constexpr char kLoginSql[] = "SELECT password_hash FROM login WHERE name = ?1";
// The tag comes from the unique index on its name (NOCASE by the column's
// collation).
constexpr char kTagSql[] = "SELECT id, value_type, name FROM tag WHERE name = ?1";
// Indexed by shape: kForward, kBackward. The pass walks the primary key
// (tag_id, time_us) and needs no sort. Only the end the pass starts from is
// bound: SQLite would compare every row with the other end on both key
// columns, while the reader stops at the first row beyond it (173 ns a row
// against 200 ns with both ends bound, BM_ArchivePass).
constexpr const char* kSampleSql[2] = {
    "SELECT time_us, value, quality FROM sample WHERE tag_id = ?1 AND time_us >= ?2 "
    "ORDER BY time_us ASC",
    "SELECT time_us, value, quality FROM sample WHERE tag_id = ?1 AND time_us <= ?2 "
    "ORDER BY time_us DESC",
};

int ShapeOf(Direction direction) { return direction == Direction::kForward ? 0 : 1; }

std::string WaitText(int milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

// SQLite takes file names as C strings.
void CheckFileName(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    // Error descriptions are C strings: the byte is shown as \0.
    std::string shown;
    for (const char c : path) shown += (c == '\0') ? std::string("\\0") : std::string(1, c);
    throw Error("cannot open archive " + shown + ": a file name cannot hold a NUL byte");
  }
}

}  // namespace

ArchiveDatabase::ArchiveDatabase(Env& env, std::string path, const ArchiveOptions& options)
    : path_(std::move(path)), options_(options), dst_cache_(env) {}

ArchiveDatabase::~ArchiveDatabase() { EndTagTransaction(); }

std::shared_ptr<ArchiveDatabase> ArchiveDatabase::Open(Env& env, const ConnectionTarget& target,
                                                       const ArchiveOptions& options,
                                                       bool sodium_ready) {
  if (target.data_source.empty()) {
    throw Error("the historian connection names no archive file (its Data Source is empty)");
  }
  std::shared_ptr<ArchiveDatabase> database(new ArchiveDatabase(env, target.data_source, options));
  database->OpenFile();
  database->CheckFormatVersion();
  database->PrepareStatements();
  database->CheckLogin(target, sodium_ready);
  return database;
}

void ArchiveDatabase::OpenFile() {
  CheckFileName(path_);
  // The archive is data from elsewhere: its schema gets no say in what runs.
  const Database::Options open{.mode = Database::Mode::kReadOnly,
                               .busy_timeout_ms = options_.busy_timeout_ms,
                               .untrusted = true};
  db_ = std::make_unique<Database>(
      path_, open, [this](const SqliteFailure& failure) { return Failure(failure); });
  db_->Execute(kMmapPragma);
}

void ArchiveDatabase::CheckFormatVersion() {
  const std::int64_t version = db_->QueryInt64(kVersionSql);
  if (const auto problem = FileFormatVersionProblem(version, ArchiveProgram::kQuorvel, path_)) {
    throw Error(*problem);
  }
}

void ArchiveDatabase::PrepareStatements() {
  for (int shape = 0; shape < 2; ++shape) {
    free_samples_[shape].push_back(PrepareReading(kSampleSql[shape]));
  }
  tag_lookup_ = PrepareReading(kTagSql);
  begin_ = db_->Prepare("BEGIN");
  commit_ = db_->Prepare("COMMIT");
}

void ArchiveDatabase::StartTagTransaction() {
  EndTagTransaction();
  begin_.Step();
  in_transaction_ = true;
}

void ArchiveDatabase::EndTagTransaction() noexcept {
  if (!in_transaction_) return;
  // A read transaction has nothing to lose: when the commit cannot end it
  // (a pass of another recordset is still running), it ends with that pass.
  commit_.TryRun();
  in_transaction_ = db_->InTransaction();
}

const ArchiveTag& ArchiveDatabase::FindTag(std::string_view tag_name) {
  return last_tag_.Find(tag_name, [this](std::string_view name) { return LookUpTag(name); });
}

ArchiveTag ArchiveDatabase::LookUpTag(std::string_view tag_name) {
  StartTagTransaction();
  ArchiveTag tag;
  Statement& lookup = tag_lookup_;
  // A name too long to bind cannot name a tag.
  if (lookup.TryBindText(1, tag_name) && lookup.Step()) {
    tag.found = true;
    tag.id = lookup.ColumnInt64(0);
    tag.name.assign(lookup.ColumnText(2));
    const std::string_view type_name = lookup.ColumnText(1);
    const std::optional<ValueType> type = ValueTypeFromStoredName(type_name);
    if (!type) {
      const Error error("archive " + path_ + ": " +
                        backend::UnknownValueTypeText(tag.name, type_name));
      lookup.Reset();
      throw error;
    }
    tag.type = *type;
  }
  lookup.Reset();
  lookup.ClearBindings();
  return tag;
}

void ArchiveDatabase::CheckLogin(const ConnectionTarget& target, bool sodium_ready) {
  if (PrepareReading(kAnyLoginSql).SingleInt64() == 0) return;
  if (!sodium_ready) {
    throw Error("cannot check the login to archive " + path_ +
                ": the libsodium library could not be initialised");
  }
  if (!LoginMatches(target.user_id, target.password)) {
    throw Error("login refused for user '" + target.user_id + "' (archive " + path_ + ")");
  }
}

// One answer for an unknown user and a wrong password alike.
bool ArchiveDatabase::LoginMatches(std::string_view user, std::string_view password) {
  Statement lookup = PrepareReading(kLoginSql);
  if (!lookup.TryBindText(1, user) || !lookup.Step()) return false;
  return VerifyPassword(lookup.ColumnText(0), password);
}

Statement ArchiveDatabase::PrepareReading(const char* sql) {
  SqliteFailure failure;
  std::optional<Statement> statement = db_->TryPrepare(sql, failure);
  if (statement) return std::move(*statement);
  // A missing table or column: a SQLite file, but not laid out as an archive.
  if (failure.primary() == SQLITE_ERROR) {
    throw Error(path_ + " is not a Quorvel archive (" + failure.message + ")");
  }
  throw Failure(failure);
}

Error ArchiveDatabase::Failure(const SqliteFailure& failure) const {
  if (failure.stage == SqliteFailure::Stage::kAllocate) {
    return Error("cannot open archive " + path_ + ": out of memory");
  }
  const bool opening = failure.stage == SqliteFailure::Stage::kOpen;
  const int primary = failure.primary();
  const int system_errno = failure.system_errno;
  const std::string& message = failure.message;
  switch (primary) {
    case SQLITE_NOTADB:
      return Error(path_ + " is not a Quorvel archive (not a SQLite database file)");
    case SQLITE_CORRUPT:
      return Error("archive " + path_ + " is damaged: " + message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error("archive " + path_ + " is locked by a program writing to it; gave up after " +
                   WaitText(options_.busy_timeout_ms));
    case SQLITE_NOMEM:
      return Error("cannot read archive " + path_ + ": out of memory");
    default:
      break;
  }
  if (opening && system_errno != 0 && IsNoSuchFileError(system_errno)) {
    return Error("archive file not found: " + path_);
  }
  std::string reason = message;
  if ((primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) && system_errno != 0) {
    reason = SystemErrorText(system_errno);
  }
  if (!opening && IsWalAccessFailure(failure.code)) {
    reason +=
        " (an archive in WAL journal mode needs write access to its directory; convert it "
        "with PRAGMA journal_mode=DELETE to read it from a read-only place)";
  }
  return Error((opening ? "cannot open archive " : "cannot read archive ") + path_ + ": " + reason);
}

SampleStatement ArchiveDatabase::Samples(std::int64_t tag_id, UtcRange range, Direction direction) {
  const int shape = ShapeOf(direction);
  Statement statement;
  if (free_samples_[shape].empty()) {
    statement = PrepareReading(kSampleSql[shape]);
  } else {
    statement = std::move(free_samples_[shape].back());
    free_samples_[shape].pop_back();
  }
  SampleStatement cursor;
  statement.BindInt64(1, tag_id);
  statement.BindInt64(2, direction == Direction::kForward ? range.first_us : range.last_us);
  cursor.database_ = shared_from_this();
  cursor.statement_ = std::move(statement);
  cursor.shape_ = shape;
  return cursor;
}

void ArchiveDatabase::Return(int shape, Statement statement) {
  statement.Reset();
  statement.ClearBindings();
  free_samples_[shape].push_back(std::move(statement));
}

SampleStatement::SampleStatement(SampleStatement&& other) noexcept
    : database_(std::move(other.database_)),
      statement_(std::move(other.statement_)),
      shape_(other.shape_) {}

SampleStatement& SampleStatement::operator=(SampleStatement&& other) noexcept {
  if (this != &other) {
    End();
    database_ = std::move(other.database_);
    statement_ = std::move(other.statement_);
    shape_ = other.shape_;
  }
  return *this;
}

bool SampleStatement::Step() {
  if (!statement_.valid()) return false;
  try {
    if (statement_.Step()) return true;
  } catch (...) {
    End();
    throw;
  }
  End();
  return false;
}

void SampleStatement::End() noexcept {
  if (!statement_.valid()) return;
  try {
    database_->Return(shape_, std::move(statement_));
  } catch (...) {
    // Keeping the statement failed (out of memory): it is finalised instead.
  }
  statement_ = Statement();
  database_.reset();
}

}  // namespace quorvel
