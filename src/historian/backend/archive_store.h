#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"

namespace quorvel {

// How an archive is opened. kBulkWrite is for long runs of inserts: it
// uses a write-ahead log with a large cache while open and leaves the file
// in the ordinary rollback-journal mode when closed, so readers find one
// self-contained file.
enum class ArchiveAccess { kRead, kWrite, kBulkWrite };

// A tag as the archive holds it.
struct TagRecord {
  std::int64_t id = 0;
  std::string name;
  ValueType type = ValueType::kFloat;
  std::string description;
};

// The longest tag or user name, in bytes: the longest value a settings
// file holds, so that every name can be asked for in one.
inline constexpr std::size_t kMaxNameBytes = 254;

// Why a name cannot be a tag or user name, or nullopt when it can: it must
// not be empty, start or end with a blank, hold control characters, or be
// longer than kMaxNameBytes.
std::optional<std::string> NameProblem(std::string_view name);

// Why a name is too long for a tag or user name, or nullopt when it is not.
std::optional<std::string> NameLengthProblem(std::string_view name);

// What a tag holds, as one row of the archive's sample counts.
struct TagSampleCount {
  std::int64_t tag_id = 0;
  std::int64_t samples = 0;
  std::int64_t first_us = 0;
  std::int64_t last_us = 0;
};

// How many sessions a server archive's user may have at once unless told
// otherwise: above the 64 connections one export run may open.
inline constexpr int kDefaultConnectionLimit = 128;

// Writes the samples of one transaction, in groups, while the caller reads
// on. Values (texts too) are copied when added, so the caller's buffers may
// change at once. Every sample must be flushed before the transaction
// commits, and between Add and Flush the caller must not use the archive
// otherwise. Errors of the archive are thrown by the Add or Flush that
// learns of them.
class SampleWriter {
 public:
  virtual ~SampleWriter() = default;

  // Queues one sample; `key` identifies it to the caller (a line number).
  // Returns the key of a sample that was refused because one of that tag
  // and time is stored already (or came earlier): possibly a sample added
  // before this one. After a refusal the caller stops and rolls back. Never
  // refuses when the writer replaces samples.
  virtual std::optional<std::int64_t> Add(std::int64_t tag_id, std::int64_t time_us,
                                          const StoredValue& value, const StoredQuality& quality,
                                          std::int64_t key = 0) = 0;
  // Writes every queued sample and waits until they are written; returns
  // as Add does.
  virtual std::optional<std::int64_t> Flush() = 0;
};

// An archive that quorvel-archive manages: a file, or a database on a
// server. The shared parts of the program (import, generate, info, users)
// work through this interface only, so the same checks and messages serve
// both. Every failure throws Error naming the archive.
class ArchiveStore {
 public:
  virtual ~ArchiveStore() = default;

  // How messages name the archive: the path, or the server's address
  // without any password.
  virtual const std::string& path() const = 0;
  virtual std::int64_t FormatVersion() = 0;

  // The tag of that name, compared without regard to (ASCII) case.
  virtual std::optional<TagRecord> FindTag(std::string_view name) = 0;
  // Every tag, by id.
  virtual std::vector<TagRecord> Tags() = 0;
  // Adds a tag. Throws Error when the name is not a usable tag name or a
  // tag of that name (without regard to case) exists.
  virtual TagRecord AddTag(std::string_view name, ValueType type, std::string_view description) = 0;

  // Transactions: Begin, then Commit or Rollback. A transaction still open
  // when the archive closes is rolled back.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // A writer of samples into the open transaction. With `replace`, a sample
  // stored at the same tag and time is replaced; otherwise such a sample is
  // refused.
  virtual std::unique_ptr<SampleWriter> NewSampleWriter(bool replace) = 0;
  // How many writers may write samples at once, each on a connection of
  // its own from OpenAnother: 1 for a file, more for a server, which
  // serves each connection with a process of its own.
  virtual int WriterCount() const = 0;
  // Another connection to the same archive, for a writer of its own.
  // REQUIRES: WriterCount() > 1.
  virtual std::unique_ptr<ArchiveStore> OpenAnother() = 0;
  // How many samples a writer that may commit as it goes (generate) puts
  // in one transaction.
  virtual std::int64_t SamplesPerTransaction() const = 0;
  // How many samples the tag holds from first_us to last_us, both included.
  virtual std::int64_t CountSamples(std::int64_t tag_id, std::int64_t first_us,
                                    std::int64_t last_us) = 0;
  // The sample count and time range of every tag that has samples.
  virtual std::vector<TagSampleCount> SampleCounts() = 0;

  // Login users. FindUser gives the stored spelling of a user's name
  // (compared without regard to ASCII case), or nullopt.
  virtual std::optional<std::string> FindUser(std::string_view name) = 0;
  // Every user, in the order of their names.
  virtual std::vector<std::string> Users() = 0;
  // Stores a new user, or with `replace` a new password of the existing
  // user `name` (its stored spelling). Returns false when a user of that
  // name came from another program meanwhile (nothing is changed then).
  // `connection_limit` is the most sessions the user may have at once on a
  // server; a file, which has no sessions, ignores it.
  virtual bool StoreUser(std::string_view name, std::string_view password, bool replace,
                         int connection_limit) = 0;
  virtual void DropUser(std::string_view name) = 0;
  // Whether opening the archive needs no login while it has no users (a
  // file), as against a server, which always asks for one.
  virtual bool OpenWithoutUsers() const = 0;
  // Lines for whoever added `user`: what the user may do, and what it can
  // do beyond the archive that the archive does not control (a server's
  // other databases). None for a file.
  virtual std::vector<std::string> UserNotes(std::string_view /*user*/) { return {}; }

  // What Create could not do itself and leaves to the user, as notes.
  virtual std::vector<std::string> Notes() const { return {}; }
  // Moves an archive made by an earlier version on to what this version
  // makes; returns one line for each step, done or found done already.
  virtual std::vector<std::string> Upgrade() {
    return {"archive '" + path() + "' has the newest format: nothing to upgrade"};
  }

  // Finishes the work; a failing close is an error. Writers must be gone
  // by then. Idempotent; after it only destruction may follow.
  virtual void Close() = 0;
};

}  // namespace quorvel
