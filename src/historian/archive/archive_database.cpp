#include "historian/archive/archive_database.h"

#include <sodium.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "historian/archive_format.h"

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

// Binds a copy of the text; false when SQLite cannot take it (too long).
bool BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  if (text.size() > INT_MAX) return false;
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

// The name to hand SQLite for a path. SQLite would read ":memory:" or (built
// with URI names on) "file:..." as something other than a file; "./" keeps
// every relative path a path.
std::string SqliteFileName(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    // Error descriptions are C strings: the byte is shown as \0.
    std::string shown;
    for (const char c : path) shown += (c == '\0') ? std::string("\\0") : std::string(1, c);
    throw Error("cannot open archive " + shown + ": a file name cannot hold a NUL byte");
  }
  return path.front() == '/' ? path : "./" + path;
}

bool IsWalTrouble(int extended) {
  return extended == SQLITE_CANTOPEN || extended == SQLITE_READONLY_CANTINIT ||
         extended == SQLITE_READONLY_CANTLOCK || extended == SQLITE_READONLY_RECOVERY ||
         extended == SQLITE_IOERR_SHMOPEN || extended == SQLITE_IOERR_SHMSIZE;
}

}  // namespace

void ArchiveDatabase::StatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

void ArchiveDatabase::DatabaseDeleter::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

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
  const std::string name = SqliteFileName(path_);
  sqlite3* db = nullptr;
  const int result =
      sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(db);
  if (db_ == nullptr) throw Error("cannot open archive " + path_ + ": out of memory");
  sqlite3_extended_result_codes(db, 1);
  if (result != SQLITE_OK) throw Failure(result, /*opening=*/true);
  sqlite3_busy_timeout(db, options_.busy_timeout_ms);
  // The archive is data from elsewhere: its schema gets no say in what runs.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
  const int mmap_result = sqlite3_exec(db, kMmapPragma, nullptr, nullptr, nullptr);
  if (mmap_result != SQLITE_OK) throw Failure(mmap_result, false);
}

void ArchiveDatabase::CheckFormatVersion() {
  StatementPtr statement = Prepare(kVersionSql, false);
  const int result = sqlite3_step(statement.get());
  if (result != SQLITE_ROW) throw Failure(result, false);
  const int version = sqlite3_column_int(statement.get(), 0);
  if (version <= 0) {
    throw Error(path_ + " is not a Quorvel archive (format version " + std::to_string(version) +
                ")");
  }
  if (version > kArchiveFormatVersion) {
    throw Error(path_ + " has archive format version " + std::to_string(version) +
                "; this Quorvel reads version " + std::to_string(kArchiveFormatVersion) +
                " \u2014 update Quorvel");
  }
}

void ArchiveDatabase::PrepareStatements() {
  for (int shape = 0; shape < 2; ++shape) {
    free_samples_[shape].push_back(Prepare(kSampleSql[shape], true));
  }
  tag_lookup_ = Prepare(kTagSql, true);
  begin_ = Prepare("BEGIN", false);
  commit_ = Prepare("COMMIT", false);
}

void ArchiveDatabase::StartTagTransaction() {
  EndTagTransaction();
  const int result = sqlite3_step(begin_.get());
  sqlite3_reset(begin_.get());
  if (result != SQLITE_DONE) throw Failure(result, false);
  in_transaction_ = true;
}

void ArchiveDatabase::EndTagTransaction() noexcept {
  if (!in_transaction_) return;
  // A read transaction has nothing to lose: when the commit cannot end it
  // (a pass of another recordset is still running), it ends with that pass.
  sqlite3_step(commit_.get());
  sqlite3_reset(commit_.get());
  in_transaction_ = sqlite3_get_autocommit(db_.get()) == 0;
}

const ArchiveTag& ArchiveDatabase::FindTag(std::string_view tag_name) {
  if (last_tag_valid_ && last_tag_query_ == tag_name) return last_tag_;
  last_tag_valid_ = false;
  StartTagTransaction();
  last_tag_ = ArchiveTag{};
  last_tag_query_.assign(tag_name);
  sqlite3_stmt* lookup = tag_lookup_.get();
  // A name too long to bind cannot name a tag.
  if (BindText(lookup, 1, tag_name)) {
    const int result = sqlite3_step(lookup);
    if (result == SQLITE_ROW) {
      last_tag_.found = true;
      last_tag_.id = sqlite3_column_int64(lookup, 0);
      last_tag_.name.assign(ColumnText(lookup, 2));
      const std::string_view type_name = ColumnText(lookup, 1);
      const std::optional<ValueType> type = ValueTypeFromStoredName(type_name);
      if (!type) {
        const Error error("archive " + path_ + ": tag '" + last_tag_.name +
                          "' has the value type '" + std::string(type_name) +
                          "', which is not one of " + ValueTypeList(" and "));
        sqlite3_reset(lookup);
        throw error;
      }
      last_tag_.type = *type;
    } else if (result != SQLITE_DONE) {
      sqlite3_reset(lookup);
      throw Failure(result, false);
    }
  }
  sqlite3_reset(lookup);
  sqlite3_clear_bindings(lookup);
  last_tag_valid_ = true;
  return last_tag_;
}

void ArchiveDatabase::CheckLogin(const ConnectionTarget& target, bool sodium_ready) {
  StatementPtr any = Prepare(kAnyLoginSql, true);
  const int result = sqlite3_step(any.get());
  if (result != SQLITE_ROW) throw Failure(result, false);
  if (sqlite3_column_int(any.get(), 0) == 0) return;
  if (!sodium_ready) {
    throw Error("cannot check the login to archive " + path_ +
                ": the libsodium library could not be initialised");
  }
  if (!VerifyPassword(target.user_id, target.password)) {
    throw Error("login refused for user '" + target.user_id + "' (archive " + path_ + ")");
  }
}

// One answer for an unknown user and a wrong password alike.
bool ArchiveDatabase::VerifyPassword(std::string_view user, std::string_view password) {
  StatementPtr lookup = Prepare(kLoginSql, true);
  if (!BindText(lookup.get(), 1, user)) return false;
  const int result = sqlite3_step(lookup.get());
  if (result == SQLITE_DONE) return false;
  if (result != SQLITE_ROW) throw Failure(result, false);
  const std::string_view stored = ColumnText(lookup.get(), 0);
  // libsodium reads the hash as a C string of at most STRBYTES.
  std::array<char, crypto_pwhash_STRBYTES> hash{};
  if (stored.size() >= hash.size()) return false;
  std::memcpy(hash.data(), stored.data(), stored.size());
  const bool match = crypto_pwhash_str_verify(hash.data(), password.data(), password.size()) == 0;
  sodium_memzero(hash.data(), hash.size());
  return match;
}

ArchiveDatabase::StatementPtr ArchiveDatabase::Prepare(const char* sql, bool reads_tables) {
  sqlite3_stmt* statement = nullptr;
  const int result =
      sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  StatementPtr owned(statement);
  if (result == SQLITE_OK) return owned;
  // A missing table or column: a SQLite file, but not laid out as an archive.
  if (reads_tables && (result & 0xff) == SQLITE_ERROR) {
    throw Error(path_ + " is not a Quorvel archive (" + sqlite3_errmsg(db_.get()) + ")");
  }
  throw Failure(result, false);
}

// Turns a failed SQLite call into a description the user can act on.
Error ArchiveDatabase::Failure(int result, bool opening) const {
  const int primary = result & 0xff;
  const int system_errno = sqlite3_system_errno(db_.get());
  const std::string message = sqlite3_errmsg(db_.get());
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
  if (opening && system_errno == ENOENT) return Error("archive file not found: " + path_);
  std::string reason = message;
  if ((primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) && system_errno != 0) {
    reason = std::generic_category().message(system_errno);
  }
  if (!opening && IsWalTrouble(result)) {
    reason +=
        " (an archive in WAL journal mode needs write access to its directory; convert it "
        "with PRAGMA journal_mode=DELETE to read it from a read-only place)";
  }
  return Error((opening ? "cannot open archive " : "cannot read archive ") + path_ + ": " + reason);
}

Error ArchiveDatabase::ReadError(int result) const { return Failure(result, false); }

SampleStatement ArchiveDatabase::Samples(std::int64_t tag_id, UtcRange range, Direction direction) {
  const int shape = ShapeOf(direction);
  StatementPtr statement;
  if (free_samples_[shape].empty()) {
    statement = Prepare(kSampleSql[shape], true);
  } else {
    statement = std::move(free_samples_[shape].back());
    free_samples_[shape].pop_back();
  }
  SampleStatement cursor;
  sqlite3_bind_int64(statement.get(), 1, tag_id);
  sqlite3_bind_int64(statement.get(), 2,
                     direction == Direction::kForward ? range.first_us : range.last_us);
  cursor.database_ = shared_from_this();
  cursor.statement_ = std::move(statement);
  cursor.shape_ = shape;
  return cursor;
}

void ArchiveDatabase::Return(int shape, StatementPtr statement) {
  sqlite3_reset(statement.get());
  sqlite3_clear_bindings(statement.get());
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
  if (statement_ == nullptr) return false;
  const int result = sqlite3_step(statement_.get());
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) {
    End();
    return false;
  }
  const Error error = database_->ReadError(result);
  End();
  throw error;
}

void SampleStatement::End() noexcept {
  if (statement_ == nullptr) return;
  try {
    database_->Return(shape_, std::move(statement_));
  } catch (...) {
    // Keeping the statement failed (out of memory): it is finalised instead.
  }
  statement_.reset();
  database_.reset();
}

}  // namespace quorvel
