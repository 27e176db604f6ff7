#include "src/historian/libpq/connect_with_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "src/historian/libpq/password_file.h"
#include "src/historian/libpq/pg_connect.h"
#include "src/historian/libpq/server_message.h"
#include "src/platform/error.h"
#include "src/text/secure_wipe.h"

namespace quorvel::postgres {
namespace {

// Wipes the copy of the login that the attempts use, however the wait ends.
struct ParamsWiper {
  ConnectParams& params;
  ~ParamsWiper() {
    SecureWipe(params.data_source);
    SecureWipe(params.user);
    SecureWipe(params.password);
  }
};

std::string Seconds(double seconds) { return std::to_string(std::lround(seconds)); }

[[noreturn]] void ThrowFailure(Env& env, const ConnectAttempt& attempt) {
  switch (attempt.failure) {
    case ConnectFailure::kLoginRefused:
      throw Error(
          "login refused for user '" + attempt.user + "' (PostgreSQL server " + attempt.server +
          "): " + MissingPasswordReason(env, attempt.password_file).value_or(attempt.reason));
    case ConnectFailure::kInvalidParameters:
      throw Error("the historian's Data Source is not a PostgreSQL connection libpq can use: " +
                  attempt.reason);
    default:
      throw Error(ServerMessage(attempt.server, attempt.reason));
  }
}

// A server without a free slot for a caller that does not wait for one.
[[noreturn]] void ThrowNoFreeSlot(const ConnectAttempt& attempt) {
  throw NoFreeSlotError(ServerMessage(attempt.server, attempt.reason),
                        "PostgreSQL server " + attempt.server);
}

// Whether an attempt's failure ends the wait. A failure that time cannot
// mend ends it, but an SSL failure only when the attempt before failed
// alike: a server that went down in the middle of the handshake fails an
// attempt in the same place once.
bool EndsTheWait(const ConnectAttempt& attempt, ConnectFailure before) {
  if (MayPassWithTime(attempt.failure)) return false;
  return attempt.failure != ConnectFailure::kSslUnmet || before == ConnectFailure::kSslUnmet;
}

}  // namespace

std::unique_ptr<PgConnection> ConnectWithWait(Env& env, const PostgresOptions& options,
                                              const ConnectionTarget& target) {
  ConnectParams params;
  ParamsWiper wiper{params};
  params.data_source = target.data_source;
  params.user = target.user_id;
  params.password = target.password;
  params.default_connect_timeout_seconds = options.connect_timeout_seconds;
  params.look_up_host = [&env](const std::string& name) { return env.LookUpHostName(name); };
  params.env = &env;
  const double wait_seconds =
      target.wait.seconds >= 0 ? target.wait.seconds : options.connect_wait_seconds;
  const double start = env.MonotonicSeconds();
  bool waiting = false;
  ConnectFailure before = ConnectFailure::kNone;
  for (;;) {
    ConnectAttempt attempt = TryConnect(params);
    if (attempt.connection != nullptr) return std::move(attempt.connection);
    if (attempt.failure == ConnectFailure::kNoFreeSlot && !target.wait.for_free_slot) {
      ThrowNoFreeSlot(attempt);
    }
    if (EndsTheWait(attempt, before)) ThrowFailure(env, attempt);
    if (!MayPassWithTime(attempt.failure)) {
      // Tried again at once, to tell a server that cannot do SSL from one
      // that went away in the handshake.
      before = attempt.failure;
      continue;
    }
    before = attempt.failure;
    const double left = wait_seconds - (env.MonotonicSeconds() - start);
    if (left <= 0) {
      throw Error(ServerMessage(attempt.server, attempt.reason) + " (gave up after " +
                  Seconds(wait_seconds) + " seconds)");
    }
    if (!waiting) {
      waiting = true;
      if (target.warn) {
        target.warn("PostgreSQL server " + attempt.server + " is not accepting connections (" +
                    attempt.reason + "); waiting up to " + Seconds(wait_seconds) +
                    " seconds for it");
      }
    }
    const double pause = std::min(options.retry_seconds, left);
    if (options.sleep) {
      options.sleep(pause);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
  }
}

}  // namespace quorvel::postgres
