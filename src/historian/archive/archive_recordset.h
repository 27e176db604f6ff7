#pragma once

#include <memory>

#include "historian/archive/archive_database.h"
#include "historian/raw_data_query.h"
#include "historian/recordset.h"

namespace quorvel {

// Answers a parsed query from an open archive: the samples of the query's
// tag (none when the archive does not hold it) whose shown time lies in the
// window, ends included; Backward gives the newest first and stops after the
// newest EffectiveLimit() rows, Forward the oldest first. Rows are read as
// the caller moves through them, never collected. Throws Error when the
// archive cannot be read.
std::unique_ptr<Recordset> RunArchiveQuery(const std::shared_ptr<ArchiveDatabase>& database,
                                           const RawDataQuery& query);

}  // namespace quorvel
