#pragma once

// The program's link to the archives on a database server. A build with
// them (server_archives_postgres.cpp) registers the PostgreSQL readers; a
// build of the file archive only (server_archives_absent.cpp, the Windows
// build for now) registers a reader that refuses every server with a
// message saying so.

#include <functional>
#include <string>
#include <string_view>

#include "historian/provider_registry.h"
#include "platform/env.h"

namespace quorvel {

// Adds the readers of server archives and of a plant's own tables to
// `providers`.
void AddServerArchives(ProviderRegistry& providers, Env& env);

// How to name a server connection too long for a setting (`server`, as far
// as it was read).
std::string LongServerAdvice(std::string_view server);

// Checks a source description without the database (--check); throws Error.
std::function<void(const std::string& file)> SourceDescriptionChecker(Env& env);

// What --help adds about the archives this build reads ("" when it reads
// them all).
std::string ArchivesOfThisBuild();

}  // namespace quorvel
