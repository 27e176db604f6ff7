#include "tools/archive/commands/open_archive.h"

#include "historian/data_source_mask.h"
#include "historian/scheme_router.h"
#include "platform/error.h"
#include "tools/archive/server/server_archives.h"

namespace quorvel {
namespace {

// A location that is no server URI is the path of a file; one that reads
// as a connection of another form would be looked for as a file and named
// in the message, password and all. A file that exists is the archive
// meant, whatever its name holds.
void CheckFileLocation(Env& env, const std::string& location) {
  if (env.PathExists(location)) return;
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

std::unique_ptr<ArchiveStore> CreateArchive(Env& env, const std::string& location) {
  if (IsServerArchiveUri(location)) return CreateServerArchive(env, location);
  CheckFileLocation(env, location);
  return ArchiveFile::Create(env, location);
}

std::unique_ptr<ArchiveStore> OpenArchive(Env& env, const std::string& location,
                                          ArchiveAccess access) {
  if (IsServerArchiveUri(location)) return OpenServerArchive(env, location, access);
  CheckFileLocation(env, location);
  return ArchiveFile::Open(env, location, access);
}

}  // namespace quorvel
