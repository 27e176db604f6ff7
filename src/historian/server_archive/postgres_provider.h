#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "src/historian/libpq/connect_with_wait.h"
#include "src/historian/provider.h"
#include "src/platform/env.h"

namespace quorvel {

// How to name a server connection too long for a setting, for the error
// of a run whose server setting was cut.
inline constexpr std::string_view kPostgresLongServerAdvice =
    "put a long PostgreSQL connection in a service file (pg_service.conf) and name it: "
    "server=postgresql:///?service=NAME";

// An opener of the archive on a PostgreSQL server: Data Source is a
// postgresql:// or postgres:// URI (the scheme in any case) as libpq reads
// it, with its query parameters (sslmode=verify-full, service=NAME, ...).
// User Id and Password, when not empty, are the login, handed to libpq as
// parameters of their own after the URI; an empty password leaves libpq its
// own sources (~/.pgpass, PGPASSFILE, a service file, PGPASSWORD).
//
// Open connects, waiting for a server that does not answer or takes no
// sessions yet as long as the target's ConnectWait says (by default as
// PostgresOptions says). What time cannot mend is not waited for: a refused
// login, an unknown database, a URI libpq cannot read, SSL the connection
// demands and cannot have, a host name that does not exist. A server with
// no free connection slot is waited for, or fails at once with
// NoFreeSlotError when the target says so. Then it checks
// that the database holds an archive of a format version it reads, and
// pins the session: read-only transactions at REPEATABLE READ (which a hot
// standby accepts), lock_timeout and statement_timeout, search_path. Every
// failure is an Error naming the server ("PostgreSQL server HOST port
// PORT: ...") with the server's reason on one line; a refused login reads
// "login refused for user 'NAME' (PostgreSQL server HOST port PORT): ...".
// Passwords of the URI are written as "****" in every message.
//
// Queries are those of ParseRawDataQuery, answered as the embedded archive
// answers them (historian/backend/testing/provider_suite.h): tags found without regard to
// ASCII case (a name the server cannot hold, invalid UTF-8 or a NUL, is a
// tag the archive does not hold), shown time with daylight saving after
// env.IsDaylightSavingTime, numberOfSamples counted after the shown-time
// filter. Rows are streamed one at a time; a second pass started while one
// is still open gets a connection of its own. `env` must outlive the opener
// and every session and recordset it makes.
ProviderOpener MakePostgresOpener(Env& env, PostgresOptions options = {});

}  // namespace quorvel
