#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/archive_store.h"
#include "src/historian/sqlite/sqlite_db.h"
#include "src/platform/env.h"

namespace quorvel {

// An archive file (format version 1) opened by quorvel-archive. Every
// failure throws Error naming the file.
class ArchiveFile : public ArchiveStore {
 public:
  // Creates a new, empty archive (with 64 KiB pages, which make bulk
  // writes cheaper). Refuses (throws Error) when anything of that name
  // exists already; the existing file is left untouched.
  static std::unique_ptr<ArchiveFile> Create(Env& env, const std::string& path);
  // Opens an existing archive. Throws Error when the file is missing, is
  // not an archive, or has another format version than 1.
  static std::unique_ptr<ArchiveFile> Open(Env& env, const std::string& path, ArchiveAccess access);

  ~ArchiveFile() override;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  Database& database() { return *db_; }

  const std::string& path() const override { return path_; }
  std::int64_t FormatVersion() override;
  std::optional<TagRecord> FindTag(std::string_view name) override;
  std::vector<TagRecord> Tags() override;
  TagRecord AddTag(std::string_view name, ValueType type, std::string_view description) override;
  // Begin starts an immediate transaction: the file is locked for writing
  // at once, not at the first write.
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  // A SampleInserter.
  std::unique_ptr<SampleWriter> NewSampleWriter(bool replace) override;
  // One writer at a time: SQLite writes one transaction at a time.
  int WriterCount() const override { return 1; }
  std::unique_ptr<ArchiveStore> OpenAnother() override { return nullptr; }
  // Few, large transactions: each commit syncs the file.
  std::int64_t SamplesPerTransaction() const override { return 1 << 22; }
  std::int64_t CountSamples(std::int64_t tag_id, std::int64_t first_us,
                            std::int64_t last_us) override;
  std::vector<TagSampleCount> SampleCounts() override;
  // Users are login rows with libsodium Argon2id hashes.
  std::optional<std::string> FindUser(std::string_view name) override;
  std::vector<std::string> Users() override;
  bool StoreUser(std::string_view name, std::string_view password, bool replace,
                 int connection_limit) override;
  void DropUser(std::string_view name) override;
  bool OpenWithoutUsers() const override { return true; }
  // Leaves a bulk write's file in rollback-journal mode and closes it.
  // Statements prepared on the database must be gone by then.
  void Close() override;

 private:
  ArchiveFile(std::string path, std::unique_ptr<Database> db, ArchiveAccess access);
  void CheckFormat();
  TagRecord ReadTag(const Statement& query);

  std::string path_;
  std::unique_ptr<Database> db_;
  ArchiveAccess access_;
  bool in_transaction_ = false;
};

}  // namespace quorvel
