#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "historian/archive_format.h"
#include "platform/env.h"
#include "tools/archive/sqlite_db.h"

namespace quorvel {

// A tag as the archive holds it.
struct TagRecord {
  std::int64_t id = 0;
  std::string name;
  ValueType type = ValueType::kFloat;
  std::string description;
};

// How an archive is opened. kBulkWrite is for long runs of inserts: it
// uses a write-ahead log with a large cache while open and leaves the file
// in the ordinary rollback-journal mode when closed, so readers find one
// self-contained file.
enum class ArchiveAccess { kRead, kWrite, kBulkWrite };

// An archive file (format version 1) opened by quorvel-archive. Every
// failure throws Error naming the file.
class ArchiveFile {
 public:
  // Creates a new, empty archive (with 64 KiB pages, which make bulk
  // writes cheaper). Refuses (throws Error) when anything of that name
  // exists already; the existing file is left untouched.
  static std::unique_ptr<ArchiveFile> Create(Env& env, const std::string& path);
  // Opens an existing archive. Throws Error when the file is missing, is
  // not an archive, or has another format version than 1.
  static std::unique_ptr<ArchiveFile> Open(Env& env, const std::string& path, ArchiveAccess access);

  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  const std::string& path() const { return path_; }
  Database& database() { return *db_; }

  // The tag of that name, compared without regard to (ASCII) case.
  std::optional<TagRecord> FindTag(std::string_view name);
  // Every tag, by id.
  std::vector<TagRecord> Tags();
  // Adds a tag. Throws Error when the name is not a usable tag name or a
  // tag of that name (without regard to case) exists.
  TagRecord AddTag(std::string_view name, ValueType type, std::string_view description);

  // Transactions: Begin, then Commit or Rollback. A transaction still open
  // when the file closes is rolled back.
  void Begin();
  void Commit();
  void Rollback();

  // Finishes the work: leaves a bulk write's file in rollback-journal mode
  // and closes it; a failing close is an error. Statements prepared on the
  // database (inserters too) must be gone by then. Idempotent; after it
  // only destruction may follow.
  void Close();

 private:
  ArchiveFile(std::string path, std::unique_ptr<Database> db, ArchiveAccess access);
  void CheckFormat();
  TagRecord ReadTag(const Statement& query);

  std::string path_;
  std::unique_ptr<Database> db_;
  ArchiveAccess access_;
  bool in_transaction_ = false;
};

// Why a name cannot be a tag or user name, or nullopt when it can: it must
// not be empty, start or end with a blank, or hold control characters.
std::optional<std::string> NameProblem(std::string_view name);

}  // namespace quorvel
