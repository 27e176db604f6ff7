/*
 * Forwards the three server entry points to PgArchive and SummarizeSource with their arguments
 * unchanged. It adds no checks and catches nothing, so an Error thrown there reaches the caller as
 * it is.
 */
#include "historian/postgres/write/pg_archive.h"
#include "historian/tables/tables_provider.h"
#include "tools/archive/server/server_archives.h"

namespace quorvel {

std::unique_ptr<ArchiveStore> CreateServerArchive(Env& env, const std::string& uri) {
  return PgArchive::Create(env, uri);
}

std::unique_ptr<ArchiveStore> OpenServerArchive(Env& env, const std::string& uri,
                                                ArchiveAccess access) {
  return PgArchive::Open(env, uri, access);
}

SourceSummary SummarizeServerSource(Env& env, const ConnectionTarget& target, bool time_ranges) {
  return SummarizeSource(env, target, time_ranges);
}

}  // namespace quorvel
