#include "src/historian/tables/tables_provider.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "src/historian/backend/sample_pass.h"
#include "src/historian/backend/source_summary.h"
#include "src/historian/data_source_mask.h"
#include "src/historian/libpq/password_file.h"
#include "src/historian/odbc/odbc_connection.h"
#include "src/historian/odbc/odbc_connection_text.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/scheme_router.h"
#include "src/historian/tables/libpq/pg_source.h"
#include "src/historian/tables/odbc/odbc_source.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/sqlite/sqlite_source.h"
#include "src/historian/tables/zone_rules.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/text/secure_wipe.h"
#include "src/time/timestamp.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

// The tags a dry run shows the time range of.
constexpr std::size_t kTagsReported = 3;

// A tag a dry run shows, and the time range of its samples when it has a
// value type and samples.
struct ShownTag {
  tables::ListedTag tag;
  std::optional<UtcRange> range;
};

std::string_view TimeUnitText(tables::TimeUnit unit) {
  switch (unit) {
    case tables::TimeUnit::kSeconds:
      return "s";
    case tables::TimeUnit::kMillis:
      return "ms";
    case tables::TimeUnit::kMicros:
      return "us";
    case tables::TimeUnit::kNone:
      break;
  }
  return "";
}

// The warning about a tag whose samples lie before 1980 or more than a day
// after `now_us` (the host's local time read as UTC: it is up to 12 hours
// behind UTC, which the margin allows for), where a plant's history is not:
// most likely times of another unit than the description says. Nothing for
// plausible times.
std::optional<std::string> ImplausibleTimesWarning(const tables::SourceDescription& description,
                                                   const std::string& tag, const UtcRange& range,
                                                   std::int64_t now_us) {
  constexpr std::int64_t kFirst1980Us = 315'532'800'000'000;  // 1980-01-01T00:00:00Z
  const std::int64_t latest = now_us + (24 + 12) * kMicrosPerHour;
  if (range.first_us >= kFirst1980Us && range.last_us <= latest) return std::nullopt;
  std::string warning = "tag " + tag + "'s times run from " + FormatRangeEnd(range.first_us) +
                        " to " + FormatRangeEnd(range.last_us);
  if (description.time_unit != tables::TimeUnit::kNone) {
    warning += ": is 'time unit = " + std::string(TimeUnitText(description.time_unit)) +
               "' right for column " + description.time.name + "?";
  }
  return warning;
}

class TablesSession final : public ProviderSession {
 public:
  TablesSession(Env& env, std::shared_ptr<tables::LayoutSource> source,
                std::optional<postgres::PasswordFileLookup> password_file)
      : env_(env), source_(std::move(source)), password_file_(std::move(password_file)) {}

  std::unique_ptr<Recordset> Execute(std::string_view query) override {
    if (source_ == nullptr) throw Error(ClosedMessage());
    return RunSamplePass(*source_, ParseRawDataQuery(query));
  }

  std::unique_ptr<Recordset> ExecuteThen(std::string_view query, std::string_view next) override {
    if (source_ == nullptr) throw Error(ClosedMessage());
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
    const std::string where = source_->description().Where(0) + ": ";
    for (const tables::ListedTag& tag : ListedTags()) {
      if (std::optional<std::string> warning = tables::SameTagWarning(tag)) {
        warnings.push_back(where + *warning);
      }
    }
    for (std::string& advice : source_->IndexAdvice()) warnings.push_back(where + advice);
    for (std::string& warning : source_->SetupWarnings()) warnings.push_back(std::move(warning));
    const std::int64_t now_us = UnixMicrosFromCivil(env_.LocalNow());
    for (const ShownTag& shown : ShownTags()) {
      if (!shown.range) continue;
      if (std::optional<std::string> warning = ImplausibleTimesWarning(
              source_->description(), shown.tag.name, *shown.range, now_us)) {
        warnings.push_back(std::move(*warning));
      }
    }
    return warnings;
  }

  // The layout, the number of tags, and the time range of the first few.
  std::vector<std::string> SetupReport() override {
    const tables::SourceDescription& description = source_->description();
    std::vector<std::string> lines = {"source     : layout " +
                                      std::string(tables::LayoutName(description.layout)) + ", " +
                                      std::to_string(ListedTags().size()) + " tags"};
    for (const ShownTag& shown : ShownTags()) {
      const tables::ListedTag& tag = shown.tag;
      const std::string type = !tag.type_history.empty() ? tag.type_history
                               : tag.type                ? std::string(ValueTypeName(*tag.type))
                                                         : tag.sql_type;
      lines.push_back(SourceTagLine(tag.name, type, tag.type.has_value(), shown.range));
    }
    return lines;
  }

  // Recordsets still open keep their connection until they are gone.
  void Close() override { source_.reset(); }

 private:
  std::string ClosedMessage() const { return "the " + engine_ + " source session is closed"; }

  // The tables' tags, listed once for the report and its warnings.
  const std::vector<tables::ListedTag>& ListedTags() {
    if (!listed_) listed_ = source_->ListTags();
    return *listed_;
  }

  // The first few tags and their time ranges, read once.
  const std::vector<ShownTag>& ShownTags() {
    if (shown_) return *shown_;
    std::vector<ShownTag> shown;
    const std::vector<tables::ListedTag>& tags = ListedTags();
    for (std::size_t i = 0; i < tags.size() && i < kTagsReported; ++i) {
      ShownTag tag{tags[i], std::nullopt};
      if (tag.tag.type) tag.range = source_->TimeRange(tag.tag.name);
      shown.push_back(std::move(tag));
    }
    shown_ = std::move(shown);
    return *shown_;
  }

  Env& env_;
  std::shared_ptr<tables::LayoutSource> source_;
  std::optional<postgres::PasswordFileLookup> password_file_;
  std::optional<std::vector<tables::ListedTag>> listed_;
  std::optional<std::vector<ShownTag>> shown_;
  // For messages once the source is gone.
  std::string engine_ = std::string(source_->name());
};

}  // namespace

void CheckSourceDescription(Env& env, const std::string& file) {
  const tables::SourceDescription source = tables::ReadSourceDescription(env, file);
  if (source.time_zone.given()) tables::LoadZone(env, source);
}

namespace {

// The bound of an ODBC login: a data source that does not answer in
// that time fails.
constexpr int kOdbcLoginTimeoutSeconds = 10;

// The user a driver's refusal names ("... for user \"x\"", "... for user
// 'x'@'host'"), for a login whose connection string names none (the DSN's
// or the driver's default user); "" when it names none either.
std::string UserNamedIn(std::string_view reason) {
  constexpr std::string_view kForUser = "for user ";
  const std::size_t at = reason.find(kForUser);
  if (at == std::string_view::npos || at + kForUser.size() >= reason.size()) return "";
  const char quote = reason[at + kForUser.size()];
  if (quote != '"' && quote != '\'') return "";
  const std::size_t begin = at + kForUser.size() + 1;
  const std::size_t end = reason.find(quote, begin);
  return end == std::string_view::npos ? "" : std::string(reason.substr(begin, end - begin));
}

// Why a SQLite driver could not open its database, where its own words
// ("connect failed") do not say: the file is not there.
std::optional<std::string> MissingSqliteFile(Env& env, std::string_view text) {
  const std::string driver = AsciiLowerCase(OdbcAttributeValue(text, "Driver").value_or(""));
  if (driver.find("sqlite") == std::string::npos) return std::nullopt;
  const std::optional<std::string> database = OdbcAttributeValue(text, "Database");
  if (!database || database->empty() || env.PathExists(*database)) return std::nullopt;
  return "the database file '" + *database + "' does not exist";
}

// Connects to the ODBC data source of `target`, the settings' login added
// to the connection string. A refused login, a driver or DSN that is not
// installed and a SQLite file that is not there get a message of their own.
// A connection string that gives the user or the password twice is refused
// before it is tried: drivers differ in which one they log in with, and
// the refusal would name another user than the one the server refused.
std::unique_ptr<odbc::OdbcConnection> ConnectOdbc(Env& env, const ConnectionTarget& target,
                                                  std::string_view more_attributes) {
  const std::string_view text = OdbcTextOf(target.data_source);
  const std::string label = OdbcDataSourceLabel(text);
  std::string login = OdbcWithLogin(std::string(text) + std::string(more_attributes),
                                    target.user_id, target.password);
  if (const std::optional<std::string> twice = OdbcLoginGivenTwice(login)) {
    SecureWipe(login);
    throw Error("ODBC data source " + label + ": the connection string '" +
                MaskDataSource(target.data_source) + "' gives " + *twice +
                "; drivers differ in which one they log in with: give it once");
  }
  const std::string user = OdbcLoginUser(login).value_or("");
  std::unique_ptr<odbc::OdbcConnection> connection;
  try {
    connection = std::make_unique<odbc::OdbcConnection>(login, label, kOdbcLoginTimeoutSeconds);
    SecureWipe(login);
  } catch (const odbc::OdbcError& error) {
    SecureWipe(login);
    switch (odbc::FailureOf(error)) {
      case odbc::ConnectFailure::kLoginRefused: {
        const std::string named = user.empty() ? UserNamedIn(error.reason()) : user;
        throw Error(MaskDataSourceIn("login refused for user '" + named + "' (ODBC data source " +
                                         label + "): " + error.reason(),
                                     target.data_source));
      }
      case odbc::ConnectFailure::kMissingDriverOrDsn:
        throw Error(MaskDataSourceIn(
            "ODBC data source " + label + ": the driver or DSN it names is not installed (" +
                error.reason() +
                "); odbcinst -q -d lists the installed drivers, odbcinst -q -s the DSNs",
            target.data_source));
      case odbc::ConnectFailure::kOther:
        if (const std::optional<std::string> missing = MissingSqliteFile(env, text)) {
          throw Error(MaskDataSourceIn(
              "ODBC data source " + label + ": " + *missing + " (" + error.reason() + ")",
              target.data_source));
        }
        break;
    }
    throw;
  }
  if (target.answer_wait_seconds > 0) {
    connection->SetConnectionTimeout(target.answer_wait_seconds);
    connection->SetAnswerWait(target.answer_wait_seconds);
  }
  return connection;
}

// What a MariaDB or MySQL connection needs that its connection string may
// not say: a bound on the wait for an answer (READ_TIMEOUT), texts in UTF-8 (CHARSET=utf8mb4; the
// driver's default is the server's), and results that the driver does not hold whole (NO_CACHE=1,
// with the forward-only cursors used here; from odbc-mariadb 3.1.17 on, ignored before). A first
// connection that turns out to reach such a server without them is made again with them, and so are
// the connections after it.
std::string MariaDbAttributes(const ConnectionTarget& target) {
  const std::string_view text = OdbcTextOf(target.data_source);
  std::string attributes;
  // Connector/C bounds each read from the server by READ_TIMEOUT, once
  // (no retries): answerWait itself bounds the wait for a server that
  // stops answering, and each byte starts the count again.
  if (target.answer_wait_seconds > 0 && !OdbcAttributeValue(text, "READ_TIMEOUT")) {
    attributes += ";READ_TIMEOUT=" + std::to_string(target.answer_wait_seconds);
  }
  if (!OdbcAttributeValue(text, "CHARSET")) attributes += ";CHARSET=utf8mb4";
  if (!OdbcAttributeValue(text, "NO_CACHE")) attributes += ";NO_CACHE=1";
  return attributes;
}

// SQLite's driver makes a database file that is not there, unless told not
// to (NoCreat=1): a misspelt path would leave an empty database behind.
std::string SqliteAttributes(const ConnectionTarget& target) {
  const std::string_view text = OdbcTextOf(target.data_source);
  const std::string driver = AsciiLowerCase(OdbcAttributeValue(text, "Driver").value_or(""));
  if (driver.find("sqlite") == std::string::npos || OdbcAttributeValue(text, "NoCreat")) return "";
  return ";NoCreat=1";
}

tables::OdbcTableSource::Connector EngineConnector(Env& env, const ConnectionTarget& target) {
  auto attributes = std::make_shared<std::optional<std::string>>();
  return [&env, target, attributes]() {
    if (attributes->has_value()) return ConnectOdbc(env, target, **attributes);
    const std::string sqlite = SqliteAttributes(target);
    std::unique_ptr<odbc::OdbcConnection> connection = ConnectOdbc(env, target, sqlite);
    const std::string engine = AsciiLowerCase(connection->InfoText(odbc::kDbmsName));
    const bool maria =
        engine.find("mariadb") != std::string::npos || engine.find("mysql") != std::string::npos;
    *attributes = maria ? MariaDbAttributes(target) : sqlite;
    if (!maria || attributes->value().empty()) return connection;
    connection.reset();
    return ConnectOdbc(env, target, **attributes);
  };
}

std::shared_ptr<tables::LayoutSource> OpenOdbcSource(Env& env, const ConnectionTarget& target) {
  tables::SourceDescription source = tables::ReadSourceDescription(env, target.source);
  return std::make_shared<tables::OdbcTableSource>(
      env, std::move(source), EngineConnector(env, target), target.answer_wait_seconds);
}

// How long a statement waits for the lock of a program writing to the
// file: answerWait, else as long as a PostgreSQL session waits for a lock.
constexpr int kSqliteDefaultLockWaitSeconds = 60;

std::shared_ptr<tables::LayoutSource> OpenSqliteSource(Env& env, const ConnectionTarget& target) {
  tables::SourceDescription source = tables::ReadSourceDescription(env, target.source);
  const int wait_seconds =
      target.answer_wait_seconds > 0 ? target.answer_wait_seconds : kSqliteDefaultLockWaitSeconds;
  return std::make_shared<tables::SqliteTableSource>(
      env, std::move(source), std::string(SqlitePathOf(target.data_source)), wait_seconds * 1000);
}

std::shared_ptr<tables::LayoutSource> OpenSource(Env& env, const PostgresOptions& options,
                                                 const ConnectionTarget& target) {
  if (IsOdbcConnection(target.data_source)) return OpenOdbcSource(env, target);
  if (IsSqliteConnection(target.data_source)) return OpenSqliteSource(env, target);
  tables::SourceDescription source = tables::ReadSourceDescription(env, target.source);
  std::unique_ptr<postgres::PgConnection> connection =
      postgres::ConnectWithWait(env, options, target);
  connection->SetAnswerWait(target.answer_wait_seconds);
  return std::make_shared<tables::PgTableSource>(env, std::move(source), std::move(connection));
}

}  // namespace

SourceSummary SummarizeSource(Env& env, const ConnectionTarget& target, bool time_ranges,
                              const PostgresOptions& options) {
  const std::shared_ptr<tables::LayoutSource> source = OpenSource(env, options, target);
  SourceSummary summary;
  summary.layout = tables::LayoutName(source->description().layout);
  for (tables::ListedTag& tag : source->ListTags()) {
    SourceTagSummary listed{std::move(tag.name), tag.type, std::move(tag.sql_type),
                            std::move(tag.type_history), std::nullopt};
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
        env, std::make_shared<tables::PgTableSource>(env, std::move(source), std::move(connection)),
        std::move(password_file));
  };
}

ProviderOpener MakeOdbcTablesOpener(Env& env) {
  return [&env](const ConnectionTarget& target) -> std::unique_ptr<ProviderSession> {
    return std::make_unique<TablesSession>(env, OpenOdbcSource(env, target), std::nullopt);
  };
}

ProviderOpener MakeSqliteTablesOpener(Env& env) {
  return [&env](const ConnectionTarget& target) -> std::unique_ptr<ProviderSession> {
    return std::make_unique<TablesSession>(env, OpenSqliteSource(env, target), std::nullopt);
  };
}

}  // namespace quorvel
