#include "src/historian/server_archive/postgres_provider.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "src/historian/backend/sample_pass.h"
#include "src/historian/libpq/password_file.h"
#include "src/historian/libpq/pg_connect.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/libpq/server_message.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/server_archive/server_archive.h"
#include "src/platform/error.h"
#include "src/text/secure_wipe.h"

namespace quorvel {
namespace {

using postgres::ConnectAttempt;
using postgres::ConnectFailure;
using postgres::ConnectParams;
using postgres::PgConnection;

// Wipes the copy of the login that the attempts use, however Open ends.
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
          "): " +
          postgres::MissingPasswordReason(env, attempt.password_file).value_or(attempt.reason));
    case ConnectFailure::kInvalidParameters:
      throw Error("the historian's Data Source is not a PostgreSQL connection libpq can use: " +
                  attempt.reason);
    default:
      throw Error(postgres::ServerMessage(attempt.server, attempt.reason));
  }
}

// A server without a free slot for a caller that does not wait for one.
[[noreturn]] void ThrowNoFreeSlot(const ConnectAttempt& attempt) {
  throw NoFreeSlotError(postgres::ServerMessage(attempt.server, attempt.reason),
                        "PostgreSQL server " + attempt.server);
}

// Whether an attempt's failure ends the wait. A failure that time cannot
// mend ends it, but an SSL failure only when the attempt before failed
// alike: a server that went down in the middle of the handshake fails an
// attempt in the same place once.
bool EndsTheWait(const ConnectAttempt& attempt, ConnectFailure before) {
  if (postgres::MayPassWithTime(attempt.failure)) return false;
  return attempt.failure != ConnectFailure::kSslUnmet || before == ConnectFailure::kSslUnmet;
}

class PostgresSession final : public ProviderSession {
 public:
  PostgresSession(Env& env, std::shared_ptr<postgres::ServerArchive> archive,
                  std::optional<postgres::PasswordFileLookup> password_file)
      : env_(env), archive_(std::move(archive)), password_file_(std::move(password_file)) {}

  std::unique_ptr<Recordset> Execute(std::string_view query) override {
    if (archive_ == nullptr) throw Error("the PostgreSQL archive session is closed");
    return RunSamplePass(*archive_, ParseRawDataQuery(query));
  }

  std::unique_ptr<Recordset> ExecuteThen(std::string_view query, std::string_view next) override {
    if (archive_ == nullptr) throw Error("the PostgreSQL archive session is closed");
    const RawDataQuery parsed = ParseRawDataQuery(query);
    // A hint only: a malformed one is reported when, and if, it runs.
    std::optional<RawDataQuery> next_parsed;
    try {
      next_parsed = ParseRawDataQuery(next);
    } catch (const Error&) {
    }
    return RunSamplePass(*archive_, parsed, next_parsed ? &*next_parsed : nullptr);
  }

  std::vector<std::string> SetupWarnings() override {
    if (!password_file_) return {};
    std::optional<std::string> warning = postgres::PasswordFileWarning(env_, *password_file_);
    if (!warning) return {};
    return {std::move(*warning)};
  }

  // Recordsets still open keep their connection until they are gone.
  void Close() override { archive_.reset(); }

 private:
  Env& env_;
  std::shared_ptr<postgres::ServerArchive> archive_;
  // The password file libpq was left to look in, when no password was given.
  std::optional<postgres::PasswordFileLookup> password_file_;
};

}  // namespace

namespace postgres {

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
    ConnectAttempt attempt = postgres::TryConnect(params);
    if (attempt.connection != nullptr) return std::move(attempt.connection);
    if (attempt.failure == ConnectFailure::kNoFreeSlot && !target.wait.for_free_slot) {
      ThrowNoFreeSlot(attempt);
    }
    if (EndsTheWait(attempt, before)) ThrowFailure(env, attempt);
    if (!postgres::MayPassWithTime(attempt.failure)) {
      // Tried again at once, to tell a server that cannot do SSL from one
      // that went away in the handshake.
      before = attempt.failure;
      continue;
    }
    before = attempt.failure;
    const double left = wait_seconds - (env.MonotonicSeconds() - start);
    if (left <= 0) {
      throw Error(postgres::ServerMessage(attempt.server, attempt.reason) + " (gave up after " +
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

}  // namespace postgres

ProviderOpener MakePostgresOpener(Env& env, PostgresOptions options) {
  return [&env, options = std::move(options)](
             const ConnectionTarget& target) -> std::unique_ptr<ProviderSession> {
    std::unique_ptr<PgConnection> connection = postgres::ConnectWithWait(env, options, target);
    connection->SetAnswerWait(target.answer_wait_seconds);
    std::optional<postgres::PasswordFileLookup> password_file = postgres::PasswordFileInPlayOf(
        connection->get(), target.data_source, !target.password.empty());
    return std::make_unique<PostgresSession>(
        env, std::make_shared<postgres::ServerArchive>(env, std::move(connection)),
        std::move(password_file));
  };
}

}  // namespace quorvel
