#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "src/historian/libpq/pg_connection.h"
#include "src/historian/server_archive/server_schema.h"
#include "src/historian/server_archive/write/pg_writer_lock.h"

namespace quorvel {

// The monthly partitions of a server archive's sample table, as one writer
// knows them. A sample can only be stored in a month that has a partition,
// and making one changes the table's definition, so it is made ahead of the
// month's samples (MakePartitionFor) and never by an export.
class PartitionMap {
 public:
  // `archive` names the archive in messages.
  explicit PartitionMap(std::string archive = {}) : archive_(std::move(archive)) {}
  // Reads the partitions that exist, and which writers' lock the archive
  // has.
  void Load(postgres::PgConnection& connection);
  // Whether the time's month has a partition; cheap for runs of samples of
  // one month.
  bool Holds(std::int64_t time_us);
  // Makes the partition of the time's month unless it exists, on `admin`:
  // a connection of its own, outside the writer's transaction, in a short
  // transaction under the writers' lock (see TakeWriterLock, which bounds
  // the wait for it), so that writers that need the same month at once make
  // it once. Attaching takes only a SHARE UPDATE
  // EXCLUSIVE lock on the sample table, which neither running exports nor
  // open writing transactions hold against it.
  void MakePartitionFor(std::int64_t time_us, postgres::PgConnection& admin);

 private:
  std::string archive_;
  WriterLockKind lock_ = WriterLockKind::kRow;
  std::set<std::string> names_;
  // The month of the last time found, [from, to) (an end the 64-bit
  // microseconds cannot hold is open).
  bool known_ = false;
  std::optional<std::int64_t> from_;
  std::optional<std::int64_t> to_;
};

}  // namespace quorvel
