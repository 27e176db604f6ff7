#pragma once

// A plant's own tables as a backend of both programs: read on PostgreSQL
// (libpq), through ODBC and in a SQLite file; summarized for quorvel-archive
// info --source. A build without them (not_built/tables_backend.cpp)
// registers the PostgreSQL schemes refused.

#include <vector>

#include "src/historian/backend/backend.h"
#include "src/historian/libpq/postgres_schemes.h"
#include "src/historian/odbc/odbc_connection_text.h"
#include "src/historian/scheme_router.h"

namespace quorvel {

Backend TablesBackend();

// What both registrations of the tables give (the not_built/ one too), so
// that every build refuses and names a plant's connections alike.
// A plant's ODBC data source and SQLite file hold its own tables, never a
// Quorvel archive; an archive file is named by its path alone.
inline constexpr RefusedForm kOdbcIsNoArchive = {
    IsOdbcConnection,
    "names an ODBC data source, whose tables Quorvel reads only as a source description tells: "
    "give [Historian] source=FILE"};
inline constexpr RefusedForm kSqliteIsNoArchive = {
    IsSqliteConnection,
    "names a SQLite database, whose tables Quorvel reads only as a source description tells: "
    "give [Historian] source=FILE (a Quorvel archive file is named by its path alone: "
    "server=PATH)"};
// The connections a plant's tables are read from, as info --source names
// them.
inline std::vector<SourceForm> TablesSourceForms() {
  return {{{kPostgresSchemes.begin(), kPostgresSchemes.end()}, "a postgresql:// URI"},
          {{"odbc"}, "an odbc: connection string"},
          {{"sqlite"}, "a sqlite: file"}};
}

}  // namespace quorvel
