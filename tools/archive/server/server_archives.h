#pragma once

// quorvel-archive's link to the archives on a database server: postgres.cpp
// in a build with them, absent.cpp (refusing every server with a message
// that says why) in a build of the file archive only.

#include <memory>
#include <string>

#include "historian/archive_store.h"
#include "historian/provider.h"
#include "historian/source_summary.h"
#include "platform/env.h"

namespace quorvel {

// A new, empty archive on the server the postgresql:// URI names.
std::unique_ptr<ArchiveStore> CreateServerArchive(Env& env, const std::string& uri);
// The archive on the server the URI names.
std::unique_ptr<ArchiveStore> OpenServerArchive(Env& env, const std::string& uri,
                                                ArchiveAccess access);
// What the plant's tables `target` names hold (info --source).
SourceSummary SummarizeServerSource(Env& env, const ConnectionTarget& target, bool time_ranges);

}  // namespace quorvel
