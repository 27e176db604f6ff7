/*
 * Creates, opens and edits an archive held in one SQLite file. Objects come only from Create,
 * which claims the name and writes the schema, and from Open, which checks the format before it
 * hands the object out. Tags, users and counts go through statements prepared for each call, while
 * samples are left to a SampleInserter. Begin, Commit and Rollback keep in_transaction_ in step
 * with the database, so that Close knows whether work is left to undo. After Close the database
 * pointer is null, and methods that query must not be called.
 */
#include "src/historian/file_archive/write/archive_file.h"

#include "src/historian/backend/archive_format.h"
#include "src/historian/file_archive/login_hash.h"
#include "src/historian/file_archive/write/sample_inserter.h"
#include "src/platform/error.h"
#include "src/text/shell_word.h"

namespace quorvel {
namespace {

std::string Context(const std::string& path) { return "archive '" + path + "'"; }

// WAL mode is recorded in the file itself and outlasts the connection, which is why Close has to
// undo it; the other settings end with the connection. A negative cache size counts KiB: 65536 KiB
// are 64 MiB.
void ApplyBulkSettings(Database& db) {
  db.Execute(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; "
      "PRAGMA temp_store = MEMORY;");
}

}  // namespace

ArchiveFile::ArchiveFile(std::string path, std::unique_ptr<Database> db, ArchiveAccess access)
    : path_(std::move(path)), db_(std::move(db)), access_(access) {}

ArchiveFile::~ArchiveFile() {
  try {
    Close();
  } catch (const Error&) {
    // Callers that care about the outcome call Close themselves.
  }
}

std::unique_ptr<ArchiveFile> ArchiveFile::Create(Env& env, const std::string& path) {
  try {
    env.CreateFile(path, CreateMode::kExclusive)->Close();
  } catch (const AlreadyExists&) {
    throw Error("'" + path +
                "' exists already; create never overwrites a file: choose another name, or "
                "remove the file first if it is no longer needed");
  }
  // SQLite takes an empty file for an empty database; the file was made
  // with an exclusive create so that an existing file is never touched.
  auto db = std::make_unique<Database>(path, Database::Mode::kReadWrite, Context(path));
  // Larger pages than SQLite's default make bulk writes markedly cheaper
  // (fewer pages to log and write) and suit long scans of samples.
  db->Execute("PRAGMA page_size = 65536;");
  // The page size takes effect only while the database is still empty, so it is set before this.
  // One transaction holds the whole schema, so a failure part way leaves no half-made set of
  // tables.
  db->Execute("BEGIN;" + std::string(kArchiveSchemaSql) + "COMMIT;");
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(path, std::move(db), ArchiveAccess::kWrite));
}

std::unique_ptr<ArchiveFile> ArchiveFile::Open(Env& env, const std::string& path,
                                               ArchiveAccess access) {
  if (!env.PathExists(path)) {
    throw Error("archive '" + path + "' does not exist; make one with: quorvel-archive create " +
                CommandWord(path, env.PathSeparator()));
  }
  // Write and bulk write open the file alike; they differ in the journal settings applied below
  // and undone by Close.
  const auto mode =
      access == ArchiveAccess::kRead ? Database::Mode::kReadOnly : Database::Mode::kReadWrite;
  auto db = std::make_unique<Database>(path, mode, Context(path));
  std::unique_ptr<ArchiveFile> archive(new ArchiveFile(path, std::move(db), access));
  archive->CheckFormat();
  // The switch to WAL writes to the file, so it waits until the format check has passed.
  if (access == ArchiveAccess::kBulkWrite) ApplyBulkSettings(*archive->db_);
  return archive;
}

void ArchiveFile::CheckFormat() {
  std::int64_t version = 0;
  std::int64_t tables = 0;
  try {
    // SQLite reads the file's header at the first query, not when it opens the file, so this is
    // where a text file, for example, is found out.
    version = db_->QueryInt64("PRAGMA user_version");
    tables = db_->QueryInt64(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
        "('tag', 'sample', 'login')");
  } catch (const Error& e) {
    std::string_view reason = e.what();
    const std::string context = Context(path_);
    // Drops the leading "archive '...': " from the message, because the new one names the path
    // itself; the 2 is the length of the colon and the blank.
    if (reason.starts_with(context + ": ")) reason.remove_prefix(context.size() + 2);
    throw Error("'" + path_ + "' is not a Quorvel archive: " + std::string(reason));
  }
  // 0 is what SQLite reports when no version was ever set, so without the full set of tables the
  // file is taken for some other database. Version 1 with two of the tables passes this test and
  // is reported as damaged below. The version is judged before the tables, so a file of version 2
  // gets the version message whatever tables it has.
  if (version == 0 && tables != 3) {
    throw Error("'" + path_ + "' is not a Quorvel archive: it holds no archive tables");
  }
  if (const auto problem =
          FileFormatVersionProblem(version, ArchiveProgram::kArchiveTool, Context(path_))) {
    throw Error(*problem);
  }
  if (tables != 3) {
    throw Error(Context(path_) + " is damaged: its tag, sample or login table is missing");
  }
}

// The query must stand on a row and select id, name, value_type and description in this order.
TagRecord ArchiveFile::ReadTag(const Statement& query) {
  TagRecord tag;
  tag.id = query.ColumnInt64(0);
  tag.name = query.ColumnText(1);
  const auto type = ValueTypeFromName(query.ColumnText(2));
  if (!type) {
    throw Error(Context(path_) + " is damaged: tag '" + tag.name + "' has the unknown type '" +
                std::string(query.ColumnText(2)) + "'");
  }
  tag.type = *type;
  tag.description = query.ColumnText(3);
  return tag;
}

std::optional<TagRecord> ArchiveFile::FindTag(std::string_view name) {
  // The SQL asks for plain equality; that "fic101.pv" finds "FIC101.PV" comes from how the schema
  // declares the column.
  Statement query =
      db_->Prepare("SELECT id, name, value_type, description FROM tag WHERE name = ?1");
  query.BindText(1, name);
  if (!query.Step()) return std::nullopt;
  return ReadTag(query);
}

std::vector<TagRecord> ArchiveFile::Tags() {
  Statement query = db_->Prepare("SELECT id, name, value_type, description FROM tag ORDER BY id");
  std::vector<TagRecord> tags;
  while (query.Step()) tags.push_back(ReadTag(query));
  return tags;
}

TagRecord ArchiveFile::AddTag(std::string_view name, ValueType type, std::string_view description) {
  if (const auto problem = NameProblem(name)) {
    throw Error("cannot add tag '" + std::string(name) + "': " + *problem);
  }
  // Looked up before the insert so that the message can show the existing tag in its stored
  // spelling.
  if (const auto existing = FindTag(name)) {
    throw Error(Context(path_) + " has a tag '" + existing->name + "' already (names are " +
                "compared without regard to case); choose another name for '" + std::string(name) +
                "'");
  }
  Statement insert =
      db_->Prepare("INSERT INTO tag (name, value_type, description) VALUES (?1, ?2, ?3)");
  insert.BindText(1, name);
  insert.BindText(2, ValueTypeName(type));
  insert.BindText(3, description);
  insert.Step();
  // Reading the row back gives the caller the id that SQLite assigned and the texts as stored.
  auto added = FindTag(name);
  if (!added) throw Error(Context(path_) + ": the new tag '" + std::string(name) + "' is lost");
  return *added;
}

std::int64_t ArchiveFile::FormatVersion() { return db_->QueryInt64("PRAGMA user_version"); }

void ArchiveFile::Begin() {
  db_->Execute("BEGIN IMMEDIATE");
  // Set only once BEGIN has succeeded, so a failed start leaves nothing to roll back.
  in_transaction_ = true;
}

void ArchiveFile::Commit() {
  db_->Execute("COMMIT");
  // When COMMIT throws, the flag stays set, and Rollback or Close still ends the transaction.
  in_transaction_ = false;
}

void ArchiveFile::Rollback() {
  if (!in_transaction_) return;
  // Cleared before the statement runs, so a failed ROLLBACK is not tried again by Close.
  in_transaction_ = false;
  db_->Execute("ROLLBACK");
}

std::unique_ptr<SampleWriter> ArchiveFile::NewSampleWriter(bool replace) {
  return std::make_unique<SampleInserter>(*this, replace);
}

std::int64_t ArchiveFile::CountSamples(std::int64_t tag_id, std::int64_t first_us,
                                       std::int64_t last_us) {
  // Both ends count: with the range 10 to 20, samples at 10 and at 20 are included. A first time
  // later than the last gives 0.
  Statement count =
      db_->Prepare("SELECT count(*) FROM sample WHERE tag_id = ?1 AND time_us BETWEEN ?2 AND ?3");
  count.BindInt64(1, tag_id);
  count.BindInt64(2, first_us);
  count.BindInt64(3, last_us);
  return count.Step() ? count.ColumnInt64(0) : 0;
}

std::vector<TagSampleCount> ArchiveFile::SampleCounts() {
  // The primary key orders samples by tag and time, so this is one scan.
  Statement counts = db_->Prepare(
      "SELECT tag_id, count(*), min(time_us), max(time_us) FROM sample GROUP BY tag_id");
  std::vector<TagSampleCount> result;
  // A tag without samples forms no group, so it has no entry here rather than one with a count of
  // 0.
  while (counts.Step()) {
    result.push_back(TagSampleCount{counts.ColumnInt64(0), counts.ColumnInt64(1),
                                    counts.ColumnInt64(2), counts.ColumnInt64(3)});
  }
  return result;
}

std::optional<std::string> ArchiveFile::FindUser(std::string_view name) {
  Statement query = db_->Prepare("SELECT name FROM login WHERE name = ?1");
  query.BindText(1, name);
  if (!query.Step()) return std::nullopt;
  return std::string(query.ColumnText(0));
}

std::vector<std::string> ArchiveFile::Users() {
  Statement query = db_->Prepare("SELECT name FROM login ORDER BY name");
  std::vector<std::string> names;
  while (query.Step()) names.emplace_back(query.ColumnText(0));
  return names;
}

bool ArchiveFile::StoreUser(std::string_view name, std::string_view password, bool replace,
                            int /*connection_limit*/) {
  const std::string hash = HashPassword(password);
  // With replace, an existing login keeps its row and only its hash changes; "excluded" is the row
  // that the INSERT tried to add. The conflict clause relies on login names being unique in the
  // schema.
  Statement store = db_->Prepare(
      replace ? "INSERT INTO login (name, password_hash) VALUES (?1, ?2) "
                "ON CONFLICT (name) DO UPDATE SET password_hash = excluded.password_hash"
              : "INSERT INTO login (name, password_hash) VALUES (?1, ?2)");
  store.BindText(1, name);
  store.BindText(2, hash);
  return store.StepUnlessDuplicate();
}

void ArchiveFile::DropUser(std::string_view name) {
  // A name without a login matches no row, which is not an error.
  Statement remove = db_->Prepare("DELETE FROM login WHERE name = ?1");
  remove.BindText(1, name);
  remove.Step();
}

void ArchiveFile::Close() {
  if (!db_) return;
  // The transaction must end first: SQLite cannot leave WAL mode inside one.
  if (in_transaction_) {
    try {
      Rollback();
    } catch (const Error&) {
      // Closing the connection rolls back what is left.
    }
  }
  if (access_ == ArchiveAccess::kBulkWrite) {
    try {
      db_->Execute("PRAGMA journal_mode = DELETE");
    } catch (const Error&) {
      // Another connection has the file open: it stays in WAL mode, which
      // every reader understands; the samples are committed either way.
    }
  }
  // Moved out before closing, so the object counts as closed even if this throws, and the
  // destructor does not try again.
  std::unique_ptr<Database> db = std::move(db_);
  db->Close();
}

}  // namespace quorvel
