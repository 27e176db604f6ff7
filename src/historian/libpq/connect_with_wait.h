#pragma once

// Connecting to a PostgreSQL server as every reader of one does: the
// bounded wait for a server that does not answer or takes no sessions yet,
// the messages of a refused login, the passwords masked.

#include <functional>
#include <memory>

#include "src/historian/libpq/pg_connection.h"
#include "src/historian/provider.h"
#include "src/platform/env.h"

namespace quorvel {

// How long a connection waits, unless the target says otherwise, for a server that
// does not answer or takes no sessions yet (not running, starting up,
// shutting down, in recovery, full) before it gives up: a nightly run
// outlasts a restart of the server.
inline constexpr double kPostgresConnectWaitSeconds = 120;
inline constexpr double kPostgresRetrySeconds = 2;

struct PostgresOptions {
  double connect_wait_seconds = kPostgresConnectWaitSeconds;
  double retry_seconds = kPostgresRetrySeconds;
  // Used when neither the URI, a service file nor PGCONNECT_TIMEOUT sets
  // connect_timeout.
  int connect_timeout_seconds = 10;
  // Waits between attempts; empty: the real clock. Tests pass one that
  // returns at once.
  std::function<void(double seconds)> sleep;
};

namespace postgres {

// Connects to the server `target` names, waiting for one that does not
// answer or takes no sessions yet as long as the target's ConnectWait says
// (by default as `options` says); what time cannot mend is not waited for.
// A refused login reads "login refused for user 'NAME' (PostgreSQL server
// HOST port PORT): ..."; passwords are masked in every message. For every
// reader of a PostgreSQL database. Throws Error (NoFreeSlotError).
std::unique_ptr<PgConnection> ConnectWithWait(Env& env, const PostgresOptions& options,
                                              const ConnectionTarget& target);

}  // namespace postgres

}  // namespace quorvel
