#include "src/historian/server_archive/write/pg_writer_lock.h"

#include <libpq-fe.h>

#include <cstdint>
#include <vector>

#include "src/historian/server_archive/server_schema.h"
#include "src/platform/error.h"
#include "src/text/shell_word.h"

namespace quorvel {
namespace {

using postgres::PgConnection;
using postgres::PgResult;

// The sessions that hold the row lock: the transaction whose id the row's
// xmax holds keeps an exclusive lock on that id until it ends.
constexpr std::string_view kRowHoldersSql =
    "SELECT a.pid::text, coalesce(a.usename::text, ''), coalesce(a.application_name, '') "
    "FROM quorvel.writer_lock w JOIN pg_catalog.pg_locks l ON l.locktype = 'transactionid' AND "
    "l.transactionid = w.xmax AND l.mode = 'ExclusiveLock' AND l.granted JOIN "
    "pg_catalog.pg_stat_activity a ON a.pid = l.pid WHERE l.pid <> pg_catalog.pg_backend_pid() "
    "ORDER BY a.pid";

// An advisory lock on a 64-bit key is listed with the key's high half as
// classid, its low half as objid and objsubid 1.
std::string AdvisoryHoldersSql() {
  const auto key = static_cast<std::uint64_t>(postgres::kPartitionLockKey);
  return "SELECT a.pid::text, coalesce(a.usename::text, ''), coalesce(a.application_name, '') "
         "FROM pg_catalog.pg_locks l JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid WHERE "
         "l.locktype = 'advisory' AND l.database = (SELECT oid FROM pg_catalog.pg_database WHERE "
         "datname = pg_catalog.current_database()) AND l.classid = " +
         std::to_string(key >> 32) + " AND l.objid = " + std::to_string(key & 0xffffffffu) +
         " AND l.objsubid = 1 AND l.granted AND l.pid <> pg_catalog.pg_backend_pid() ORDER BY "
         "a.pid";
}

// "role 'R' (application 'A', server process P)", for each holder.
std::string Holders(PgConnection& connection, WriterLockKind kind) {
  const PgResult rows = connection.Execute(
      kind == WriterLockKind::kRow ? std::string(kRowHoldersSql) : AdvisoryHoldersSql());
  std::string text;
  for (int i = 0; i < rows.rows(); ++i) {
    if (i > 0) text += ", ";
    text += "role '" + std::string(rows.Bytes(i, 1)) + "' (application '" +
            std::string(rows.Bytes(i, 2)) + "', server process " + std::string(rows.Bytes(i, 0)) +
            ")";
  }
  return text;
}

[[noreturn]] void ThrowTimedOut(PgConnection& connection, WriterLockKind kind,
                                const std::string& archive, int wait_seconds, bool advise_upgrade) {
  const std::string holders = Holders(connection, kind);
  std::string message =
      "archive '" + archive + "': gave up after " + std::to_string(wait_seconds) +
      " seconds waiting for the writers' lock, which " +
      (holders.empty() ? "a session that has ended since held; try again" : holders + " holds");
  if (kind == WriterLockKind::kAdvisory && advise_upgrade) {
    message +=
        "; this archive still has the lock of earlier versions, which its reader roles can take "
        "too: once every quorvel-archive writing to it is this version, move it on with: "
        "quorvel-archive upgrade " +
        ShellWord(archive);
  }
  throw Error(message);
}

}  // namespace

WriterLockKind ReadWriterLockKind(PgConnection& connection) {
  const PgResult result = connection.Execute(postgres::kSelectHasWriterLockSql);
  return result.Bytes(0, 0) == "t" ? WriterLockKind::kRow : WriterLockKind::kAdvisory;
}

void TakeWriterLock(PgConnection& connection, WriterLockKind kind, const std::string& archive,
                    int wait_seconds, bool advise_upgrade) {
  // In a savepoint, so that a lock wait that times out leaves the
  // transaction usable for asking who holds the lock.
  connection.Execute("SAVEPOINT quorvel_writer_lock; SET LOCAL lock_timeout = '" +
                     std::to_string(wait_seconds) + "s'");
  const std::string lock = kind == WriterLockKind::kRow ? std::string(postgres::kWriterRowLockSql)
                                                        : postgres::PartitionLockSql();
  const PgResult result(PQexec(connection.get(), lock.c_str()));
  if (result && PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
    // The lock stays with the transaction; the wait's bound goes.
    connection.Execute("RELEASE SAVEPOINT quorvel_writer_lock; SET LOCAL lock_timeout TO DEFAULT");
    return;
  }
  if (!result || postgres::ResultSqlState(result.get()) != "55P03") {
    connection.ThrowIfFailed(result, "taking the writers' lock of archive '" + archive + "'");
  }
  connection.Execute(
      "ROLLBACK TO SAVEPOINT quorvel_writer_lock; RELEASE SAVEPOINT quorvel_writer_lock");
  ThrowTimedOut(connection, kind, archive, wait_seconds, advise_upgrade);
}

}  // namespace quorvel
