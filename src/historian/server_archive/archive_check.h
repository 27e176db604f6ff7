#pragma once

#include "src/historian/libpq/pg_connection.h"

namespace quorvel::postgres {

// Checks that the connection's database holds an archive of a format
// version this program reads (a UTF8 database with quorvel.archive) and
// pins the session's settings for reading it: read-only transactions at
// REPEATABLE READ, lock_timeout, statement_timeout, search_path, generic
// plans. Throws Error naming the database and saying what to do.
void CheckArchive(PgConnection& connection);

}  // namespace quorvel::postgres
