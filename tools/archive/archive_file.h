#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/env.h"
#include "tools/archive/sqlite_db.h"
#include "tools/archive/value_type.h"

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
  // Creates a new, empty archive. Refuses (throws Error) when anything of
  // that name exists already; the existing file is left untouched.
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
  // Adds a tag. Throws Error when the name is not a usable tag name or a
  // tag of that name (without regard to case) exists.
  TagRecord AddTag(std::string_view name, ValueType type, std::string_view description);

  // Transactions: Begin, then Commit or Rollback. A transaction still open
  // when the file closes is rolled back.
  void Begin();
  void Commit();
  void Rollback();

  // Finishes the work: leaves a bulk write's file in rollback-journal mode
  // and closes it; a failing close is an error.
  void Close();

 private:
  ArchiveFile(std::string path, std::unique_ptr<Database> db, ArchiveAccess access);
  void CheckFormat();

  std::string path_;
  std::unique_ptr<Database> db_;
  ArchiveAccess access_;
  bool in_transaction_ = false;
};

// Why a name cannot be a tag or user name, or nullopt when it can: it must
// not be empty, start or end with a blank, or hold control characters.
std::optional<std::string> NameProblem(std::string_view name);

// A sample value as stored: none (NULL), an integer, a real or a text.
using StoredValue = std::variant<std::monostate, std::int64_t, double, std::string_view>;
// A quality as stored: a text or an integer.
using StoredQuality = std::variant<std::string_view, std::int64_t>;

inline constexpr std::string_view kGoodQuality = "Good NonSpecific";

// Inserts samples in groups through prepared multi-row statements, which
// is several times faster than one statement per row. Values (texts too)
// are copied when added, so the caller's buffers may change at once.
// Nothing is written before a group is full or Flush is called; every
// sample must be flushed before the transaction commits.
class SampleInserter {
 public:
  static constexpr int kGroupSize = 256;

  // With `replace`, a sample stored at the same tag and time is replaced;
  // otherwise such a sample is refused (see Add).
  SampleInserter(ArchiveFile& archive, bool replace);

  // Queues one sample; `key` identifies it to the caller (a line number).
  // When this writes a group and a sample of it is refused because one of
  // that tag and time is stored already (or earlier in the same group),
  // returns the refused sample's key; the samples of the group before it
  // may be written. Never refuses with `replace`.
  std::optional<std::int64_t> Add(std::int64_t tag_id, std::int64_t time_us,
                                  const StoredValue& value, const StoredQuality& quality,
                                  std::int64_t key = 0);
  // Writes every queued sample; returns as Add does.
  std::optional<std::int64_t> Flush();

 private:
  struct Row {
    std::int64_t key = 0;
    std::int64_t tag_id = 0;
    std::int64_t time_us = 0;
    int value_kind = 0;  // StoredValue's index
    std::int64_t value_integer = 0;
    double value_real = 0;
    std::string value_text;
    bool quality_is_text = true;
    std::int64_t quality_integer = 0;
    std::string quality_text;
  };

  void BindRow(Statement& statement, int first, const Row& row);
  std::optional<std::int64_t> InsertOneByOne(std::size_t from);

  Statement single_;
  Statement group_;
  std::vector<Row> rows_;
  std::size_t queued_ = 0;
};

}  // namespace quorvel
