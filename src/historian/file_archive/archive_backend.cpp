/*
 * Binds the backend's three entry points to the archive file: reading goes through the opener of
 * read-only sessions, while creating and opening a store go to ArchiveFile, which also receives
 * the requested access.
 */
#include "src/historian/file_archive/archive_backend.h"

#include "src/historian/file_archive/archive_provider.h"
#include "src/historian/file_archive/write/archive_file.h"

namespace quorvel {

Backend FileArchiveBackend() {
  Backend backend;
  backend.file_reader = [](Env& env) { return MakeArchiveOpener(env); };
  backend.create_archive = [](Env& env, const std::string& path) -> std::unique_ptr<ArchiveStore> {
    return ArchiveFile::Create(env, path);
  };
  backend.open_archive = [](Env& env, const std::string& path,
                            ArchiveAccess access) -> std::unique_ptr<ArchiveStore> {
    return ArchiveFile::Open(env, path, access);
  };
  return backend;
}

}  // namespace quorvel
