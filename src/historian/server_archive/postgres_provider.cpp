#include "src/historian/server_archive/postgres_provider.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/historian/backend/sample_pass.h"
#include "src/historian/libpq/password_file.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/server_archive/server_archive.h"
#include "src/platform/error.h"

namespace quorvel {
namespace {

using postgres::PgConnection;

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
