#include "tools/archive/pg_partitions.h"

#include "tools/archive/pg_transaction.h"

namespace quorvel {

void PartitionMap::Load(postgres::PgConnection& connection) {
  const postgres::PgResult rows = connection.Execute(postgres::kSelectPartitionsSql);
  names_.clear();
  for (int i = 0; i < rows.rows(); ++i) names_.emplace(rows.Bytes(i, 0));
  known_ = false;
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
    admin.Execute(postgres::PartitionLockSql());
    // Another writer may have made it while this one waited for the lock.
    Load(admin);
    if (Holds(time_us)) return;
    const postgres::MonthPartition month = postgres::PartitionFor(time_us);
    admin.Execute(postgres::CreatePartitionSql(month));
    names_.insert(month.name);
  });
}

}  // namespace quorvel
