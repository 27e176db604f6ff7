#include "historian/tables/table_source.h"

#include <libpq-fe.h>

#include <deque>
#include <utility>

#include "historian/postgres/pg_connect.h"
#include "historian/tables/pg_session.h"
#include "platform/error.h"
#include "text/utf8.h"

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

// The rows of a window's statements, sent together, streamed one at a
// time and in order.
class TableCursor final : public SampleCursor {
 public:
  // `sent_ahead`: the window's statements, that many, were sent by an
  // earlier pass; 0: they are sent here. The last of them is the check of
  // the tables' files (`files`).
  TableCursor(std::shared_ptr<TableSource> source, std::shared_ptr<ServerLink> link, RowShape shape,
              const std::vector<WindowStatement>& statements, bool server_limited,
              std::size_t sent_ahead, const TableFiles& files)
      : source_(std::move(source)),
        link_(std::move(link)),
        shape_(std::move(shape)),
        server_limited_(server_limited),
        left_(sent_ahead != 0 ? sent_ahead : statements.size()),
        files_(files) {
    link_->busy = true;
    if (sent_ahead != 0) return;
    try {
      SendWindowStatements(*link_, statements);
    } catch (...) {
      End();
      throw;
    }
  }

  ~TableCursor() override { End(); }

  bool Next(StoredSample& sample) override {
    for (;;) {
      if (link_ == nullptr) return false;
      // Statements sent behind this window's are the next pass's.
      if (left_ == 0) {
        End();
        return false;
      }
      if (left_ == 1) {
        CheckFiles();
        continue;
      }
      if (!row_mode_) {
        // Chosen for each statement before its first result.
        if (PQsetSingleRowMode(link_->connection->get()) == 0) {
          Fail(link_->connection->Message("cannot read the rows one at a time"), true);
        }
        row_mode_ = true;
      }
      PgResult result;
      try {
        result = link_->connection->NextResult();
      } catch (...) {
        link_->Abandon(false);
        End();
        throw;
      }
      const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_TUPLES_OK;
      if (status == PGRES_SINGLE_TUPLE) {
        row_ = std::move(result);
        ReadPgRow(shape_, row_.get(), sample);
        return true;
      }
      if (status != PGRES_TUPLES_OK) {
        Fail(link_->connection->Message(link_->connection->FailureReason(result.get())), false);
      }
      // The end of a statement's rows; its end and sync point follow.
      row_mode_ = false;
      --left_;
      try {
        link_->FinishStatement();
      } catch (...) {
        link_->Abandon(false);
        End();
        throw;
      }
    }
  }

  // Hands the connection back; rows the server still sends are cancelled
  // (or, when they are the last few of a limited window and nothing was
  // sent behind them, taken), so that the next pass starts clean. A
  // cancel takes the statements sent ahead with it.
  void End() noexcept override {
    row_ = PgResult();
    if (link_ == nullptr) return;
    if (left_ > 0) {
      // A window that gave rows saw its tables: the check of their files
      // that follows has nothing to say.
      if (server_limited_ && left_ <= 2 && link_->statements_in_flight == static_cast<int>(left_)) {
        try {
          for (; left_ > 0; --left_) link_->FinishStatement();
        } catch (...) {
          link_->Abandon(false);
        }
      } else {
        link_->Abandon(true);
      }
      left_ = 0;
    }
    link_->busy = false;
    link_.reset();
  }

 private:
  // Reads the check of the tables' files, the window's last statement.
  void CheckFiles() {
    PgResult result;
    try {
      result = link_->connection->NextResult();
    } catch (...) {
      link_->Abandon(false);
      End();
      throw;
    }
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      Fail(link_->connection->Message(link_->connection->FailureReason(result.get())), false);
    }
    const std::unique_ptr<SqlRows> files = RowsOf(std::move(result));
    try {
      link_->FinishStatement();
      --left_;
      files_.Check(*files);
    } catch (...) {
      link_->Abandon(false);
      End();
      throw;
    }
  }

  [[noreturn]] void Fail(const std::string& message, bool cancel) {
    link_->Abandon(cancel);
    End();
    throw Error(message);
  }

  std::shared_ptr<TableSource> source_;
  std::shared_ptr<ServerLink> link_;
  RowShape shape_;
  bool server_limited_;
  std::size_t left_;  // of this window's statements, those not read to their end
  bool row_mode_ = false;
  PgResult row_;
  const TableFiles& files_;
};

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

TableSource::TableSource(Env& env, SourceDescription source,
                         std::unique_ptr<PgConnection> connection)
    : source_(std::move(source)), dst_cache_(env), files_(source_.Where(0)) {
  if (source_.time_zone.given()) zone_ = LoadZone(env, source_);
  PinReadOnlySession(*connection);
  PgSession session(*connection, &files_);
  layout_ = MakeLayout(session, source_, source_.time_zone.given() ? &zone_ : nullptr);
  PrepareOn(*connection);
  auto link = std::make_shared<ServerLink>();
  link->connection = std::move(connection);
  links_.push_back(std::move(link));
}

TagSamples TableSource::Read(std::string_view tag_name, const SampleRequest& request,
                             const SampleRequest* next) {
  std::shared_ptr<ServerLink> link;
  std::size_t sent_ahead = 0;
  // The statements an earlier pass sent ahead for this very request, when
  // nothing has touched their connection since.
  for (Ahead& ahead : aheads_) {
    if (ahead.statements == 0 || ahead.link->busy ||
        ahead.link->statements_in_flight != static_cast<int>(ahead.statements) ||
        ahead.tag_name != tag_name || !(ahead.request == request) || !found_.Holds(tag_name)) {
      continue;
    }
    link = ahead.link;
    sent_ahead = ahead.statements;
    ahead.statements = 0;
    break;
  }
  if (link == nullptr) link = IdleLink();
  PgSession session(*link->connection, &files_);
  const FoundTag& tag = Find(session, tag_name);
  TagSamples samples;
  samples.presence = tag.presence;
  samples.note = tag.note;
  if (tag.presence != TagPresence::kHeld) return samples;
  samples.type = tag.type;
  samples.name = tag.name;
  // Every statement is made (and prepared) before any is sent: nothing
  // else runs on a connection in pipeline mode.
  std::vector<WindowStatement> statements;
  if (sent_ahead == 0) {
    statements = layout_->Windows(session, tag, request);
    statements.push_back(FilesCheck());
  }
  std::vector<WindowStatement> next_statements;
  if (next != nullptr) next_statements = layout_->Windows(session, tag, *next);
  if (!next_statements.empty()) next_statements.push_back(FilesCheck());
  const bool limited = request.limit != 0 && tag.shape.time.exact();
  auto cursor = std::make_unique<TableCursor>(shared_from_this(), link, tag.shape, statements,
                                              limited, sent_ahead, files_);
  // The next window's statements go right behind, so that the server
  // answers them while this window's rows are read.
  if (!next_statements.empty()) {
    SendWindowStatements(*link, next_statements);
    Ahead* slot = nullptr;
    for (Ahead& ahead : aheads_) {
      if (ahead.link == link) slot = &ahead;
    }
    if (slot == nullptr) slot = &aheads_.emplace_back();
    *slot = Ahead{link, std::string(tag_name), *next, next_statements.size()};
  }
  samples.cursor = InInstantOrder(std::move(cursor), tag.shape.time, request.direction);
  return samples;
}

FoundTag TableSource::FindTag(std::string_view tag_name) {
  PgSession session(*IdleLink()->connection, &files_);
  return Find(session, tag_name);
}

std::vector<ListedTag> TableSource::ListTags() {
  PgSession session(*IdleLink()->connection, &files_);
  return layout_->List(session);
}

std::vector<std::string> TableSource::IndexAdvice() {
  PgSession session(*IdleLink()->connection, &files_);
  return layout_->IndexAdvice(session);
}

std::optional<UtcRange> TableSource::TimeRange(std::string_view tag_name) {
  return TimeRangeOf(*this, tag_name);
}

std::shared_ptr<ServerLink> TableSource::IdleLink() {
  for (const std::shared_ptr<ServerLink>& link : links_) {
    if (link->busy) continue;
    if (link->statements_in_flight > 0) link->Abandon(true);
    if (PQtransactionStatus(link->connection->get()) == PQTRANS_INERROR) {
      link->connection->Execute("ROLLBACK");
    }
    return link;
  }
  std::unique_ptr<PgConnection> connection = postgres::ConnectLike(*links_.front()->connection);
  PinReadOnlySession(*connection);
  PrepareOn(*connection);
  auto link = std::make_shared<ServerLink>();
  link->connection = std::move(connection);
  links_.push_back(link);
  return link;
}

void TableSource::PrepareOn(PgConnection& connection) {
  PgSession session(connection, &files_);
  layout_->Prepare(session);
  const unsigned types[] = {kTextTypeOid};
  connection.Prepare(TableFiles::kStatement, TableFiles::Sql(), types);
}

// A lookup that finds nothing may have run in a snapshot that sees a
// rewritten table empty.
const FoundTag& TableSource::Find(SqlSession& session, std::string_view name) {
  const bool looked_up = !found_.Holds(name);
  const FoundTag& tag = found_.Find(*layout_, session, name);
  if (looked_up && tag.presence != TagPresence::kHeld) {
    const WindowStatement check = FilesCheck();
    files_.Check(*session.RunPrepared(check.statement, check.params));
  }
  return tag;
}

WindowStatement TableSource::FilesCheck() const {
  return WindowStatement{TableFiles::kStatement, {SqlParam::Text(files_.Tables())}};
}

}  // namespace quorvel::tables
