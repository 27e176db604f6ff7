#include "tools/archive/commands/open_archive.h"

#include "historian/data_source_mask.h"
#include "historian/postgres/write/pg_archive.h"
#include "platform/error.h"
#include "text/ascii_case.h"

namespace quorvel {
namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// A location that is no server URI is the path of a file; one that reads
// as a connection of another form would be looked for as a file and named
// in the message, password and all.
void CheckFileLocation(const std::string& location) {
  if (IsKeywordValueConnection(location)) {
    throw Error("archive '" + MaskDataSource(location) +
                "' is written as keyword=value pairs, which quorvel-archive does not read: name "
                "a server archive by a postgresql:// URI or a service "
                "(postgresql:///?service=NAME), and a file whose name holds '=' as ./NAME");
  }
  if (MaskDataSource(location) != location) {
    throw Error("archive '" + MaskDataSource(location) +
                "' is neither a file's path nor a postgresql:// or postgres:// URI, and holds a "
                "password, which is never given on the command line");
  }
}

}  // namespace

bool IsServerLocation(std::string_view location) {
  return StartsWithIgnoringCase(location, "postgresql://") ||
         StartsWithIgnoringCase(location, "postgres://");
}

std::unique_ptr<ArchiveStore> CreateArchive(Env& env, const std::string& location) {
  if (IsServerLocation(location)) return PgArchive::Create(env, location);
  CheckFileLocation(location);
  return ArchiveFile::Create(env, location);
}

std::unique_ptr<ArchiveStore> OpenArchive(Env& env, const std::string& location,
                                          ArchiveAccess access) {
  if (IsServerLocation(location)) return PgArchive::Open(env, location, access);
  CheckFileLocation(location);
  return ArchiveFile::Open(env, location, access);
}

}  // namespace quorvel
