#include "historian/tables/tables_provider.h"

#include <memory>
#include <optional>
#include <utility>

#include "historian/postgres/password_file.h"
#include "historian/raw_data_query.h"
#include "historian/sample_pass.h"
#include "historian/tables/source_description.h"
#include "historian/tables/table_source.h"
#include "historian/tables/zone_rules.h"
#include "platform/error.h"

namespace quorvel {
namespace {

class TablesSession final : public ProviderSession {
 public:
  TablesSession(Env& env, std::shared_ptr<tables::TableSource> source,
                std::optional<postgres::PasswordFileLookup> password_file)
      : env_(env), source_(std::move(source)), password_file_(std::move(password_file)) {}

  std::unique_ptr<Recordset> Execute(std::string_view query) override {
    if (source_ == nullptr) throw Error("the PostgreSQL source session is closed");
    return RunSamplePass(*source_, ParseRawDataQuery(query));
  }

  std::unique_ptr<Recordset> ExecuteThen(std::string_view query, std::string_view next) override {
    if (source_ == nullptr) throw Error("the PostgreSQL source session is closed");
    const RawDataQuery parsed = ParseRawDataQuery(query);
    // A hint only: a malformed one is reported when, and if, it runs.
    std::optional<RawDataQuery> next_parsed;
    try {
      next_parsed = ParseRawDataQuery(next);
    } catch (const Error&) {
    }
    return RunSamplePass(*source_, parsed, next_parsed ? &*next_parsed : nullptr);
  }

  std::vector<std::string> SetupWarnings() override {
    if (!password_file_) return {};
    std::optional<std::string> warning = postgres::PasswordFileWarning(env_, *password_file_);
    if (!warning) return {};
    return {std::move(*warning)};
  }

  // Recordsets still open keep their connection until they are gone.
  void Close() override { source_.reset(); }

 private:
  Env& env_;
  std::shared_ptr<tables::TableSource> source_;
  std::optional<postgres::PasswordFileLookup> password_file_;
};

}  // namespace

void CheckSourceDescription(Env& env, const std::string& file) {
  const tables::SourceDescription source = tables::ReadSourceDescription(env, file);
  if (source.time_zone.given()) tables::LoadZone(env, source);
}

ProviderOpener MakeTablesOpener(Env& env, PostgresOptions options) {
  return [&env, options = std::move(options)](
             const ConnectionTarget& target) -> std::unique_ptr<ProviderSession> {
    tables::SourceDescription source = tables::ReadSourceDescription(env, target.source);
    std::unique_ptr<postgres::PgConnection> connection =
        postgres::ConnectWithWait(env, options, target);
    connection->SetAnswerWait(target.answer_wait_seconds);
    std::optional<postgres::PasswordFileLookup> password_file = postgres::PasswordFileInPlayOf(
        connection->get(), target.data_source, !target.password.empty());
    return std::make_unique<TablesSession>(
        env, std::make_shared<tables::TableSource>(env, std::move(source), std::move(connection)),
        std::move(password_file));
  };
}

}  // namespace quorvel
