#pragma once

#include <string>

#include "src/historian/libpq/pg_connection.h"

namespace quorvel {

// The lock a server archive's writers take before they make a partition
// (see historian/server_archive/server_schema.h).
enum class WriterLockKind {
  // The row of quorvel.writer_lock, which only the administrator can lock.
  kRow,
  // An archive made by an earlier version, without that table: the advisory
  // lock its writers take, which any role of the database can take too
  // (quorvel-archive upgrade moves the archive on).
  kAdvisory,
};

// How long a writer waits for the writers' lock before it gives up. Another
// writer holds it only while it makes one partition, a fraction of a second.
inline constexpr int kWriterLockWaitSeconds = 60;

// Which lock the archive's writers take.
WriterLockKind ReadWriterLockKind(postgres::PgConnection& connection);

// Takes the writers' lock for the transaction open on `connection`,
// waiting at most `wait_seconds` (lock_timeout). When the time runs out it
// throws Error naming `archive` and the sessions that hold the lock (role,
// application name and server process, from pg_stat_activity); the
// transaction is left open and usable, without the lock. For the advisory
// lock the message advises quorvel-archive upgrade unless told not to.
void TakeWriterLock(postgres::PgConnection& connection, WriterLockKind kind,
                    const std::string& archive, int wait_seconds = kWriterLockWaitSeconds,
                    bool advise_upgrade = true);

}  // namespace quorvel
