/*
 * Answers the three server entry points by throwing: each passes its URI or data source to
 * RefuseServer, which masks it for the message, so no connection is tried.
 */
#include "historian/data_source_mask.h"
#include "platform/error.h"
#include "tools/archive/server/server_archives.h"

namespace quorvel {
namespace {

// [[noreturn]] lets the callers, which must yield a value, end without a return statement.
[[noreturn]] void RefuseServer(const std::string& uri) {
  throw Error("archive '" + MaskDataSource(uri) +
              "' is on a PostgreSQL server: this build reads and writes archive files only, "
              "for now");
}

}  // namespace

std::unique_ptr<ArchiveStore> CreateServerArchive(Env& /*env*/, const std::string& uri) {
  RefuseServer(uri);
}

std::unique_ptr<ArchiveStore> OpenServerArchive(Env& /*env*/, const std::string& uri,
                                                ArchiveAccess /*access*/) {
  RefuseServer(uri);
}

SourceSummary SummarizeServerSource(Env& /*env*/, const ConnectionTarget& target,
                                    bool /*time_ranges*/) {
  RefuseServer(target.data_source);
}

}  // namespace quorvel
