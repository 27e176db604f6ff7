/*
 * Chooses between the server and the file implementation of ArchiveStore by the form of the
 * location, so that callers need not know which one they hold.
 */
#include "tools/archive/open_archive.h"

#include "tools/archive/pg_archive.h"

namespace quorvel {

// The comparison is case-sensitive, and whatever lacks these prefixes is taken as a file path.
bool IsServerLocation(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<ArchiveStore> CreateArchive(Env& env, const std::string& location) {
  if (IsServerLocation(location)) return PgArchive::Create(env, location);
  return ArchiveFile::Create(env, location);
}

std::unique_ptr<ArchiveStore> OpenArchive(Env& env, const std::string& location,
                                          ArchiveAccess access) {
  if (IsServerLocation(location)) return PgArchive::Open(env, location, access);
  return ArchiveFile::Open(env, location, access);
}

}  // namespace quorvel
