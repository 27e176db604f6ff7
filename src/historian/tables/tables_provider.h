#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/source_summary.h"
#include "src/historian/libpq/connect_with_wait.h"
#include "src/historian/provider.h"
#include "src/historian/shown_clock.h"
#include "src/platform/env.h"

namespace quorvel {

// An opener of a plant's own tables on a PostgreSQL server, read in place
// as the target's source description (historian/tables/source_description.h)
// tells: Data Source is a postgresql:// URI, connected to exactly as the
// server archive connects (service files, the password file, masking,
// the bounded wait, answerWait, a hot standby; libpq/connect_with_wait.h), and
// its database holds the plant's tables, not a Quorvel archive.
//
// Open reads the description, connects, checks the tables and columns it
// names against the catalog and prepares the session's statements. A
// mistake of the description's is an Error "source FILE line N: ...".
// Queries are answered as every archive answers them
// (historian/backend/testing/provider_suite.h). `env` must outlive the opener and
// every session and recordset it makes.
ProviderOpener MakeTablesOpener(Env& env, PostgresOptions options = {});

// An opener of a plant's own tables on an engine ODBC reaches: Data Source
// is "odbc:" and an ODBC connection string (historian/odbc/odbc_connection_text.h),
// the settings' login added to it as UID and PWD in braces, and the tables
// are read as the target's source description tells, as the opener above
// reads them. `env` must outlive the opener and what it makes.
ProviderOpener MakeOdbcTablesOpener(Env& env);

// An opener of a plant's own tables in a SQLite database file, read by
// the SQLite library itself: Data Source is "sqlite:" and the file's path
// (historian/scheme_router.h), opened read-only, never made; the login is
// not asked for. The tables are read as the target's source description
// tells, as the openers above read them, every value as stored (SQLite's
// ODBC driver gives reals to 15 significant digits only). answerWait, when
// given, bounds the wait for a lock a writer holds. `env` must outlive the
// opener and what it makes.
ProviderOpener MakeSqliteTablesOpener(Env& env);

// Connects to the tables `target` names (its source the description; a
// postgresql:// URI, an odbc: connection string or a sqlite: file) as the openers' sessions
// do and summarizes them; with `time_ranges`, each tag's first and last
// sample too. Throws Error.
SourceSummary SummarizeSource(Env& env, const ConnectionTarget& target, bool time_ranges,
                              const PostgresOptions& options = {});

// Reads the source description `file` and checks what can be checked
// without the database. Throws Error "source FILE line N: WHAT; accepted:
// ...".
void CheckSourceDescription(Env& env, const std::string& file);

}  // namespace quorvel
