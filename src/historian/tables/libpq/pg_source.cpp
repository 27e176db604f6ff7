#include "src/historian/tables/libpq/pg_source.h"

#include <libpq-fe.h>

#include <deque>
#include <utility>

#include "src/historian/libpq/pg_connect.h"
#include "src/historian/libpq/pipeline_rows.h"
#include "src/historian/tables/libpq/pg_session.h"
#include "src/platform/error.h"
#include "src/text/utf8.h"

namespace quorvel::tables {
namespace {

using postgres::PgConnection;
using postgres::PgResult;
using postgres::ServerLink;

// Apart from any query: the statements of one text run in one
// transaction, which would start at the isolation level being replaced.
// search_path stays the login's: a table the description names without
// its schema is found by it.
constexpr char kSessionSql[] =
    "SET default_transaction_read_only = on; "
    "SET default_transaction_isolation = 'repeatable read'; "
    "SET lock_timeout = '1min'; SET statement_timeout = '1h'; "
    // A window's range is a parameter: the default planning anew of every
    // window costs more than the window's own rows when they are few.
    "SET plan_cache_mode = force_generic_plan";

}  // namespace

void SendWindowStatements(ServerLink& link, const std::vector<WindowStatement>& statements) {
  try {
    for (const WindowStatement& statement : statements) {
      std::deque<std::string> storage;
      const std::vector<postgres::Param> params = PgParams(statement.params, storage);
      link.Send(statement.statement.c_str(), params);
    }
  } catch (...) {
    link.Abandon(false);
    throw;
  }
}

void PinReadOnlySession(PgConnection& connection) { connection.Execute(kSessionSql); }

PgTableSource::PgTableSource(Env& env, SourceDescription source,
                             std::unique_ptr<PgConnection> connection)
    : RouteSource(env, std::move(source)), files_(source_.Where(0)) {
  PinReadOnlySession(*connection);
  PgSession session(*connection, &files_);
  MakeLayoutOn(session);
  PrepareOn(*connection);
  auto link = std::make_shared<ServerLink>();
  link->connection = std::move(connection);
  links_.Add(std::move(link));
}

std::shared_ptr<ServerLink> PgTableSource::NewLink(std::unique_ptr<PgConnection> connection) {
  PinReadOnlySession(*connection);
  PrepareOn(*connection);
  auto link = std::make_shared<ServerLink>();
  link->connection = std::move(connection);
  return link;
}

TagSamples PgTableSource::Read(std::string_view tag_name, const SampleRequest& request,
                               const SampleRequest* next) {
  // The statements an earlier pass sent ahead for this very request, when
  // nothing has touched their connection since, for the tag still found.
  std::shared_ptr<ServerLink> link;
  int sent_ahead = 0;
  if (found_.Holds(tag_name)) link = postgres::LinkWithAhead(links_, tag_name, request);
  if (link != nullptr) {
    sent_ahead = link->ahead->statements;
    link->ahead.reset();
  }
  if (link == nullptr) link = IdleLink();
  PgSession session(*link->connection, &files_);
  const FoundTag& tag = Find(session, tag_name);
  TagSamples samples = AnswerFor(tag);
  if (tag.presence != TagPresence::kHeld) return samples;
  // Every statement is made (and prepared) before any is sent: nothing
  // else runs on a connection in pipeline mode.
  std::vector<WindowStatement> statements;
  // The last statement of a window checks the tables' files.
  if (sent_ahead == 0) {
    statements = layout_->Windows(session, tag, request);
    statements.push_back(FilesCheck());
  }
  std::vector<WindowStatement> next_statements;
  if (next != nullptr) next_statements = layout_->Windows(session, tag, *next);
  if (!next_statements.empty()) next_statements.push_back(FilesCheck());
  if (sent_ahead == 0) SendWindowStatements(*link, statements);
  const bool limited = request.limit != 0 && tag.shape.time.exact();
  const RowShape& shape = tag.shape;
  ServerLink& rows_link = *link;
  auto cursor = backend::MakeStreamCursor<postgres::PipelineRows>(
      shared_from_this(), link, rows_link,
      sent_ahead != 0 ? static_cast<std::size_t>(sent_ahead) : statements.size(),
      [shape](const PGresult* row, StoredSample& sample) { ReadPgRow(shape, row, sample); },
      limited ? postgres::PipelineRows::EarlyEnd::kReadLastAlone
              : postgres::PipelineRows::EarlyEnd::kCancel,
      [this](PgResult result) { files_.Check(*RowsOf(std::move(result))); });
  // The next window's statements go right behind, so that the server
  // answers them while this window's rows are read.
  if (!next_statements.empty()) {
    SendWindowStatements(*link, next_statements);
    link->ahead = postgres::SentAhead{
        std::string(tag_name), *next, static_cast<int>(next_statements.size()), {}};
  }
  samples.cursor = InInstantOrder(std::move(cursor), tag.shape.time, request.direction);
  return samples;
}

void PgTableSource::WithIdleSession(const std::function<void(SqlSession&)>& use) {
  PgSession session(*IdleLink()->connection, &files_);
  use(session);
}

std::shared_ptr<ServerLink> PgTableSource::IdleLink() {
  return links_.Idle([](ServerLink& link) { link.MakeReady(); },
                     [this] { return NewLink(postgres::ConnectLike(*links_.first().connection)); });
}

void PgTableSource::PrepareOn(PgConnection& connection) {
  PgSession session(connection, &files_);
  layout_->Prepare(session);
  const unsigned types[] = {kTextTypeOid};
  connection.Prepare(TableFiles::kStatement, TableFiles::Sql(), types);
}

void PgTableSource::AfterLookupMiss(SqlSession& session) {
  const WindowStatement check = FilesCheck();
  files_.Check(*session.RunPrepared(check.statement, check.params));
}

WindowStatement PgTableSource::FilesCheck() const {
  return WindowStatement{TableFiles::kStatement, {SqlParam::Text(files_.Tables())}};
}

}  // namespace quorvel::tables
