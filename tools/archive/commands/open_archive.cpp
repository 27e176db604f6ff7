#include "tools/archive/commands/open_archive.h"

#include "src/backends.h"
#include "src/historian/data_source_mask.h"
#include "src/platform/error.h"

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

// The backend that writes the archive `location` names: the server
// archive's of its scheme, else the file archive's, once the location is
// known to be a file's path.
const Backend& WriterOf(Env& env, const std::string& location) {
  if (const Backend* server = ServerArchiveBackendOf(BackendsOfThisBuild(), location)) {
    return *server;
  }
  CheckFileLocation(env, location);
  const Backend* file = FileArchiveBackendOf(BackendsOfThisBuild());
  if (file == nullptr)
    throw Error("archive '" + location + "': this build writes no archive files");
  return *file;
}

}  // namespace

bool IsServerArchiveLocation(const std::string& location) {
  return ServerArchiveBackendOf(BackendsOfThisBuild(), location) != nullptr;
}

std::unique_ptr<ArchiveStore> CreateArchive(Env& env, const std::string& location) {
  return WriterOf(env, location).create_archive(env, location);
}

std::unique_ptr<ArchiveStore> OpenArchive(Env& env, const std::string& location,
                                          ArchiveAccess access) {
  return WriterOf(env, location).open_archive(env, location, access);
}

}  // namespace quorvel
