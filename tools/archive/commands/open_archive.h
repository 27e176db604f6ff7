#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_store.h"
#include "src/historian/file_archive/write/archive_file.h"
#include "src/platform/env.h"

namespace quorvel {

// An archive argument names a database on a server when it is a URI of a
// scheme a backend of this build (src/backends.h) writes archives for, the
// same rule by which the exporter picks its provider; otherwise it names a
// file.

// Whether `location` names an archive on a server.
bool IsServerArchiveLocation(const std::string& location);

// Makes a new, empty archive: a file, or the archive's tables in an
// existing database on a server. Both refuse a location that is no server
// URI but reads as a connection with a password (a misspelt scheme) or as
// libpq's keyword=value pairs, showing it masked.
std::unique_ptr<ArchiveStore> CreateArchive(Env& env, const std::string& location);
// Opens an existing archive, a file or a database on a server.
std::unique_ptr<ArchiveStore> OpenArchive(Env& env, const std::string& location,
                                          ArchiveAccess access);

}  // namespace quorvel
