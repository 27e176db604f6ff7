#include "historian/odbc_connection_text.h"
#include "historian/postgres/postgres_provider.h"
#include "historian/scheme_router.h"
#include "historian/tables/tables_provider.h"
#include "server_archives.h"

namespace quorvel {

void AddServerArchives(ProviderRegistry& providers, Env& env) {
  const ProviderOpener server_archive = MakePostgresOpener(env);
  const ProviderOpener plant_tables = MakeTablesOpener(env);
  for (const std::string_view scheme : kServerArchiveSchemes) {
    providers.AddUriScheme(scheme, server_archive);
    providers.AddSourceScheme(scheme, plant_tables);
  }
  providers.AddSourceScheme("odbc", MakeOdbcTablesOpener(env));
  providers.AddSourceScheme("sqlite", MakeSqliteTablesOpener(env));
}

// An ODBC connection string through a DSN, a SQLite file by a shorter
// path, a PostgreSQL URI through a service file.
std::string LongServerAdvice(std::string_view server) {
  if (IsSqliteConnection(server)) {
    return "name the SQLite file by a shorter path: a relative one, or a symbolic link to it";
  }
  return std::string(IsOdbcConnection(server) ? kOdbcLongServerAdvice : kPostgresLongServerAdvice);
}

std::function<void(const std::string& file)> SourceDescriptionChecker(Env& env) {
  return [&env](const std::string& file) { CheckSourceDescription(env, file); };
}

std::string ArchivesOfThisBuild() { return ""; }

}  // namespace quorvel
