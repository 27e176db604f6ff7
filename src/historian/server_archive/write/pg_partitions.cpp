#include "src/historian/server_archive/write/pg_partitions.h"

#include "src/historian/server_archive/write/pg_transaction.h"

namespace quorvel {

void PartitionMap::Load(postgres::PgConnection& connection) {
  const postgres::PgResult rows = connection.Execute(postgres::kSelectPartitionsSql);
  names_.clear();
  for (int i = 0; i < rows.rows(); ++i) names_.emplace(rows.Bytes(i, 0));
  known_ = false;
  lock_ = ReadWriterLockKind(connection);
}

bool PartitionMap::Holds(std::int64_t time_us) {
  if (known_ && (!from_ || time_us >= *from_) && (!to_ || time_us < *to_)) return true;
  const postgres::MonthPartition month = postgres::PartitionFor(time_us);
  if (names_.count(month.name) == 0) return false;
  known_ = true;
  from_ = month.from;
  to_ = month.to;
  return true;
}

void PartitionMap::MakePartitionFor(std::int64_t time_us, postgres::PgConnection& admin) {
  InTransaction(admin, [&] {
    TakeWriterLock(admin, lock_, archive_);
    // The archive was moved on while this writer took the old lock: from
    // now on it serialises with the writers that take the new one.
    if (lock_ == WriterLockKind::kAdvisory && ReadWriterLockKind(admin) == WriterLockKind::kRow) {
      lock_ = WriterLockKind::kRow;
      TakeWriterLock(admin, lock_, archive_);
    }
    // Another writer may have made it while this one waited for the lock.
    Load(admin);
    if (Holds(time_us)) return;
    const postgres::MonthPartition month = postgres::PartitionFor(time_us);
    admin.Execute(postgres::CreatePartitionSql(month));
    names_.insert(month.name);
  });
}

}  // namespace quorvel
