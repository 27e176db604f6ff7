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
#include "time/utc_time.h"

namespace quorvel {
namespace {

// The tags a dry run shows the time range of.
constexpr std::size_t kTagsReported = 3;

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
    std::vector<std::string> warnings;
    if (password_file_) {
      if (std::optional<std::string> warning =
              postgres::PasswordFileWarning(env_, *password_file_)) {
        warnings.push_back(std::move(*warning));
      }
    }
    for (std::string& advice : source_->IndexAdvice()) {
      warnings.push_back(source_->description().Where(0) + ": " + advice);
    }
    return warnings;
  }

  // The layout, the number of tags, and the time range of the first few.
  std::vector<std::string> SetupReport() override {
    const std::vector<tables::ListedTag> tags = source_->ListTags();
    const tables::SourceDescription& description = source_->description();
    std::vector<std::string> lines = {"source     : layout " +
                                      std::string(tables::LayoutName(description.layout)) + ", " +
                                      std::to_string(tags.size()) + " tags"};
    for (std::size_t i = 0; i < tags.size() && i < kTagsReported; ++i) {
      const tables::ListedTag& tag = tags[i];
      std::string line = "source tag : " + tag.name + " (" +
                         (tag.type ? std::string(ValueTypeName(*tag.type)) : tag.sql_type) + ")";
      if (!tag.type) {
        line += " fits no value type";
      } else if (const std::optional<UtcRange> range = source_->TimeRange(tag.name)) {
        line += " " + FormatIsoTime(range->first_us) + " to " + FormatIsoTime(range->last_us);
      } else {
        line += " no samples";
      }
      lines.push_back(std::move(line));
    }
    return lines;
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

namespace {

std::shared_ptr<tables::TableSource> OpenSource(Env& env, const PostgresOptions& options,
                                                const ConnectionTarget& target) {
  tables::SourceDescription source = tables::ReadSourceDescription(env, target.source);
  std::unique_ptr<postgres::PgConnection> connection =
      postgres::ConnectWithWait(env, options, target);
  connection->SetAnswerWait(target.answer_wait_seconds);
  return std::make_shared<tables::TableSource>(env, std::move(source), std::move(connection));
}

}  // namespace

SourceSummary SummarizeSource(Env& env, const ConnectionTarget& target, bool time_ranges,
                              const PostgresOptions& options) {
  const std::shared_ptr<tables::TableSource> source = OpenSource(env, options, target);
  SourceSummary summary;
  summary.layout = tables::LayoutName(source->description().layout);
  for (tables::ListedTag& tag : source->ListTags()) {
    SourceTagSummary listed{std::move(tag.name), tag.type, std::move(tag.sql_type), std::nullopt};
    if (time_ranges && listed.type) listed.range = source->TimeRange(listed.name);
    summary.tags.push_back(std::move(listed));
  }
  summary.index_advice = source->IndexAdvice();
  return summary;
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
