// The server archive in a build of the file archive only (the Windows
// build, for now): its schemes are known, and every use of them is refused
// with a message that says this build does not read them.

#include "src/historian/server_archive/postgres_backend.h"

#include "src/historian/data_source_mask.h"
#include "src/platform/error.h"

namespace quorvel {

Backend PostgresBackend() {
  Backend backend;
  backend.archive_schemes.assign(kPostgresSchemes.begin(), kPostgresSchemes.end());
  backend.archive_reader = [](Env& /*env*/) {
    return UnavailableProvider("a PostgreSQL server archive (" + std::string(kFileArchiveOnly) +
                               ")");
  };
  backend.refused_forms = {kKeywordValueIsNoArchive};
  backend.long_server_advice = [](std::string_view /*server*/) {
    return std::optional<std::string>("name an archive file in server= (" +
                                      std::string(kFileArchiveOnly) + ")");
  };
  backend.advises_any_server = true;
  backend.help_note =
      "\nThis build reads the file archive only, for now: server= names an archive\n"
      "file; a postgresql:// server archive and source= need the Linux build.\n";
  backend.create_archive = [](Env& /*env*/,
                              const std::string& uri) -> std::unique_ptr<ArchiveStore> {
    throw Error(ServerArchiveNotBuiltMessage(uri));
  };
  backend.open_archive = [](Env& /*env*/, const std::string& uri,
                            ArchiveAccess /*access*/) -> std::unique_ptr<ArchiveStore> {
    throw Error(ServerArchiveNotBuiltMessage(uri));
  };
  return backend;
}

}  // namespace quorvel
