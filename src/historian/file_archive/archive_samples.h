#pragma once

#include <memory>

#include "src/historian/file_archive/archive_database.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/recordset.h"

namespace quorvel {

// Answers a parsed query from an open archive by the sample pass every
// archive shares (historian/backend/sample_pass.h): the tag is looked up in the
// archive and its samples read by a statement that starts at the near end
// of the range. Throws Error when the archive cannot be read.
std::unique_ptr<Recordset> RunArchiveQuery(const std::shared_ptr<ArchiveDatabase>& database,
                                           const RawDataQuery& query);

}  // namespace quorvel
