#include "tools/archive/archive_file.h"

#include "historian/archive_format.h"
#include "platform/error.h"

namespace quorvel {
namespace {

std::string Context(const std::string& path) { return "archive '" + path + "'"; }

void ApplyBulkSettings(Database& db) {
  db.Execute(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; "
      "PRAGMA temp_store = MEMORY;");
}

}  // namespace

std::optional<std::string> NameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.front() == ' ' || name.back() == ' ') return "the name starts or ends with a blank";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "the name holds a control character (a tab or a line end, for example)";
    }
  }
  return std::nullopt;
}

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
  db->Execute("BEGIN;" + std::string(kArchiveSchemaSql) + "COMMIT;");
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(path, std::move(db), ArchiveAccess::kWrite));
}

std::unique_ptr<ArchiveFile> ArchiveFile::Open(Env& env, const std::string& path,
                                               ArchiveAccess access) {
  if (!env.PathExists(path)) {
    throw Error("archive '" + path + "' does not exist; make one with: quorvel-archive create " +
                path);
  }
  const auto mode =
      access == ArchiveAccess::kRead ? Database::Mode::kReadOnly : Database::Mode::kReadWrite;
  auto db = std::make_unique<Database>(path, mode, Context(path));
  std::unique_ptr<ArchiveFile> archive(new ArchiveFile(path, std::move(db), access));
  archive->CheckFormat();
  if (access == ArchiveAccess::kBulkWrite) ApplyBulkSettings(*archive->db_);
  return archive;
}

void ArchiveFile::CheckFormat() {
  std::int64_t version = 0;
  std::int64_t tables = 0;
  try {
    version = db_->QueryInt64("PRAGMA user_version");
    tables = db_->QueryInt64(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
        "('tag', 'sample', 'login')");
  } catch (const Error& e) {
    std::string_view reason = e.what();
    if (reason.starts_with(db_->context() + ": ")) reason.remove_prefix(db_->context().size() + 2);
    throw Error("'" + path_ + "' is not a Quorvel archive: " + std::string(reason));
  }
  if (version == 0 && tables != 3) {
    throw Error("'" + path_ + "' is not a Quorvel archive: it holds no archive tables");
  }
  if (version != kArchiveFormatVersion) {
    throw Error(Context(path_) + " has format version " + std::to_string(version) +
                "; this quorvel-archive handles version " + std::to_string(kArchiveFormatVersion) +
                " only: use the program that made the file");
  }
  if (tables != 3) {
    throw Error(Context(path_) + " is damaged: its tag, sample or login table is missing");
  }
}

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
  auto added = FindTag(name);
  if (!added) throw Error(Context(path_) + ": the new tag '" + std::string(name) + "' is lost");
  return *added;
}

void ArchiveFile::Begin() {
  db_->Execute("BEGIN IMMEDIATE");
  in_transaction_ = true;
}

void ArchiveFile::Commit() {
  db_->Execute("COMMIT");
  in_transaction_ = false;
}

void ArchiveFile::Rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  db_->Execute("ROLLBACK");
}

void ArchiveFile::Close() {
  if (!db_) return;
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
  std::unique_ptr<Database> db = std::move(db_);
  db->Close();
}

}  // namespace quorvel
