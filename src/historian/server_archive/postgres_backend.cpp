#include "src/historian/server_archive/postgres_backend.h"

#include "src/historian/server_archive/postgres_provider.h"
#include "src/historian/server_archive/write/pg_archive.h"

namespace quorvel {

Backend PostgresBackend() {
  Backend backend;
  backend.archive_schemes.assign(kPostgresSchemes.begin(), kPostgresSchemes.end());
  backend.archive_reader = [](Env& env) { return MakePostgresOpener(env); };
  // A PostgreSQL URI through a service file: the advice for every server
  // that no other backend claims.
  backend.refused_forms = {kKeywordValueIsNoArchive};
  backend.long_server_advice = [](std::string_view /*server*/) {
    return std::optional<std::string>(kPostgresLongServerAdvice);
  };
  backend.advises_any_server = true;
  backend.create_archive = [](Env& env, const std::string& uri) -> std::unique_ptr<ArchiveStore> {
    return PgArchive::Create(env, uri);
  };
  backend.open_archive = [](Env& env, const std::string& uri,
                            ArchiveAccess access) -> std::unique_ptr<ArchiveStore> {
    return PgArchive::Open(env, uri, access);
  };
  return backend;
}

}  // namespace quorvel
