#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"
#include "src/historian/sqlite/sqlite_db.h"

namespace quorvel::test_support {

// A writer of small archive files that goes to SQLite directly, so that
// tests can store any value, also ones quorvel-archive would refuse.

// Creates an archive file (by default with kArchiveSchemaSql: format
// version 1) and fills it in one transaction, committed by Close or
// destruction. Every failure throws Error with SQLite's message.
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(const std::string& path, std::string_view schema = kArchiveSchemaSql);
  ~ArchiveBuilder();
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Returns the new tag's id.
  std::int64_t AddTag(std::string_view name, std::string_view value_type);
  // The UTC time is microseconds since 1970-01-01.
  void AddSample(std::int64_t tag_id, std::int64_t time_us, const StoredValue& value,
                 const StoredValue& quality = kGoodQuality);
  // Stores a crypto_pwhash_str hash of the password (cheapest settings).
  void AddLogin(std::string_view name, std::string_view password);
  // Runs any SQL (PRAGMAs, damage, ...).
  void Exec(const std::string& sql);
  // Commits and closes. Idempotent.
  void Close();

 private:
  Statement& Prepared(Statement& statement, std::string_view sql);

  std::optional<Database> db_;
  Statement insert_tag_;
  Statement insert_sample_;
};

}  // namespace quorvel::test_support
