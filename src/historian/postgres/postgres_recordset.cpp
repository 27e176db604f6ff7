#include "historian/postgres/postgres_recordset.h"

#include <libpq-fe.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "historian/postgres/server_schema.h"
#include "platform/error.h"
#include "text/utf8.h"

namespace quorvel::postgres {
namespace {

constexpr char kTagStatement[] = "quorvel_tag";
constexpr char kForwardStatement[] = "quorvel_forward";
constexpr char kBackwardStatement[] = "quorvel_backward";
constexpr unsigned kTagTypes[] = {kTextOid};
constexpr unsigned kSampleTypes[] = {kInt4Oid, kInt8Oid, kInt8Oid, kInt8Oid};

constexpr ErrorValue kMismatch{kErrorTypeMismatch};

// A transaction of one tag's windows ends after this many windows or
// seconds, whichever comes first, and the next one begins: a snapshot and
// its locks are held for a short while only (a hot standby cancels what
// holds up its replay for longer than max_standby_streaming_delay, 30 s by
// default; retention's DETACH PARTITION CONCURRENTLY waits for them).
constexpr int kWindowsPerTransaction = 64;
constexpr double kSecondsPerTransaction = 2.0;

// One statement per direction: the window of one tag, in time order, with
// an optional row limit ($4 NULL: none). Its parameters are numbers only.
std::string SampleSql(bool backward) {
  return "SELECT " + std::string(kSampleColumns) +
         " FROM quorvel.sample WHERE tag_id = $1 AND time_us BETWEEN $2 AND $3 ORDER BY time_us " +
         (backward ? "DESC" : "ASC") + " LIMIT $4";
}

// Read-only transactions at an isolation level a hot standby takes
// (SERIALIZABLE, which a role's defaults might ask for, it refuses);
// lock_timeout so that an export never queues for long behind a writer's
// DDL; statement_timeout as the bound of last resort; search_path so that
// nothing of the database's users is found before the system's own.
// Generic plans: the window statement's range is a parameter, so the
// planner's default keeps planning it anew for every window (about 80 us
// with five years of partitions); the generic plan prunes the partitions
// when it starts instead (docs/server-archive.md).
constexpr char kSessionSql[] =
    "SET default_transaction_read_only = on; "
    "SET default_transaction_isolation = 'repeatable read'; "
    "SET lock_timeout = '1min'; SET statement_timeout = '1h'; "
    "SET search_path = pg_catalog; SET plan_cache_mode = force_generic_plan; ";

void CheckArchive(PgConnection& connection) {
  const char* name = PQdb(connection.get());
  const std::string where = "database '" + std::string(name != nullptr ? name : "") + "'";
  const char* encoding = PQparameterStatus(connection.get(), "server_encoding");
  if (encoding == nullptr || std::strcmp(encoding, "UTF8") != 0) {
    connection.Throw(where + " has the encoding " +
                     std::string(encoding != nullptr ? encoding : "(unknown)") +
                     ", not UTF8, and holds no Quorvel archive");
  }
  // Apart from the query: the statements of one text run in one
  // transaction, which would start at the isolation level being replaced.
  connection.Execute(kSessionSql);
  PgResult result = connection.ExecuteUnchecked(kSelectFormatVersionSql);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    const std::string state = ResultSqlState(result.get());
    if (state == "3F000" || state == "42P01") {
      connection.Throw(where + " holds no Quorvel archive (quorvel-archive create makes one)");
    }
    connection.ThrowIfFailed(result);
  }
  if (result.rows() != 1 || result.IsNull(0, 0)) {
    connection.Throw(where + " is not a Quorvel archive (its quorvel.archive table has " +
                     std::to_string(result.rows()) + " rows)");
  }
  const std::string version(result.Bytes(0, 0));
  long number = 0;
  try {
    number = std::stol(version);
  } catch (const std::exception&) {
  }
  if (number <= 0) {
    connection.Throw(where + " is not a Quorvel archive (format version " + version + ")");
  }
  if (number > kServerFormatVersion) {
    connection.Throw("the archive in " + where + " has format version " + version +
                     "; this Quorvel reads version " + std::to_string(kServerFormatVersion) +
                     " \u2014 update Quorvel");
  }
}

template <typename Int>
void IntegerIfInRange(std::int64_t value, Value& out) {
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) {
    out = kMismatch;
  } else {
    out = static_cast<Int>(value);
  }
}

// The value as the tag's type gives it, by the rules of the embedded
// archive (historian/archive_format.h): a value that does not fit is an
// error value, never dropped.
void IntegerValue(std::int64_t value, ValueType type, ShownClock& clock, Value& out) {
  switch (type) {
    case ValueType::kFloat:
      out = static_cast<float>(value);
      return;
    case ValueType::kDouble:
      out = static_cast<double>(value);
      return;
    case ValueType::kInt16:
      return IntegerIfInRange<std::int16_t>(value, out);
    case ValueType::kInt32:
      return IntegerIfInRange<std::int32_t>(value, out);
    case ValueType::kInt64:
      out = value;
      return;
    case ValueType::kBool:
      if (value == 0 || value == 1) {
        out = value == 1;
      } else {
        out = kMismatch;
      }
      return;
    case ValueType::kDateTime:
      if (value < -kMaxArchiveTimeUs || value > kMaxArchiveTimeUs) {
        out = kMismatch;
      } else {
        out = clock.ShownFromUtc(value);
      }
      return;
    case ValueType::kText:
      out = kMismatch;
      return;
  }
}

void RealValue(double value, ValueType type, Value& out) {
  if (type == ValueType::kDouble) {
    out = value;
  } else if (type == ValueType::kFloat &&
             !(std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())) {
    // Converting a finite double beyond the float range is undefined.
    out = static_cast<float>(value);
  } else {
    out = kMismatch;
  }
}

class ServerRecordset final : public Recordset {
 public:
  ServerRecordset(std::shared_ptr<ServerArchive> archive, const RawDataQuery& query,
                  ShownClock clock)
      : archive_(std::move(archive)),
        column_count_(query.column_count),
        columns_(query.column_storage),
        time_clock_(clock),
        value_clock_(clock),
        limit_(query.EffectiveLimit()) {}

  ~ServerRecordset() override { EndPass(); }

  // Starts the pass of the statement already sent on `link`; `filter` when
  // the UTC range is wider than the window [from, to].
  void Start(std::shared_ptr<ServerLink> link, const ServerTag& tag, bool server_limited,
             bool filter, Timestamp from, Timestamp to) {
    link_ = std::move(link);
    server_limited_ = server_limited;
    link_->busy = true;
    type_ = tag.type;
    tag_name_ = tag.name;
    filter_ = filter;
    from_ = from;
    to_ = to;
    eof_ = false;
    // In pipeline mode, chosen for each statement before its first result.
    if (PQsetSingleRowMode(link_->connection->get()) == 0) {
      const std::string message = link_->connection->Message("cannot read the rows one at a time");
      streaming_ = false;
      link_->Abandon(true);
      Close();
      throw Error(message);
    }
    Advance();
  }

  bool Eof() const override { return eof_; }
  std::size_t FieldCount() const override { return column_count_; }

  const Value& Field(std::size_t index) const override {
    if (eof_ || index >= column_count_) [[unlikely]]
      ThrowBadField(index);
    return fields_[index];
  }

  void MoveNext() override {
    if (eof_) throw Error("PostgreSQL recordset: MoveNext past the last row");
    Advance();
  }

  void Close() override {
    EndPass();
    eof_ = true;
  }

  TagPresence tag_presence() const override { return presence_; }
  void SetPresence(TagPresence presence) { presence_ = presence; }

 private:
  [[noreturn, gnu::noinline, gnu::cold]] void ThrowBadField(std::size_t index) const {
    if (eof_) throw Error("PostgreSQL recordset: Field read past the last row");
    throw Error("PostgreSQL recordset: field " + std::to_string(index) + " of a query with " +
                std::to_string(column_count_) + " columns");
  }

  // Hands the connection back; rows the server still sends are cancelled
  // and taken, so that the next pass starts clean.
  void EndPass() noexcept {
    row_ = PgResult();
    if (link_ == nullptr) return;
    if (streaming_) {
      // Cancelling costs a connection to the server, and the statement sent
      // ahead; a stream the server limits itself ends soon anyway.
      if (server_limited_) {
        try {
          link_->FinishStatement();
        } catch (...) {
          link_->Abandon(false);
        }
      } else {
        link_->Abandon(true);
      }
    }
    streaming_ = false;
    link_->busy = false;
    link_.reset();
  }

  void Advance() {
    for (;;) {
      if (limit_ != 0 && delivered_ == limit_) {
        Close();
        return;
      }
      PgResult result;
      try {
        result = link_->connection->NextResult();
      } catch (...) {
        streaming_ = false;
        link_->Abandon(false);
        Close();
        throw;
      }
      const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_TUPLES_OK;
      if (status == PGRES_SINGLE_TUPLE) {
        const PGresult* row = result.get();
        const std::int64_t utc_us = ReadInt64(PQgetvalue(row, 0, kTimeUsColumn));
        const Timestamp shown = time_clock_.ShownFromUtc(utc_us);
        if (filter_ && (shown < from_ || shown > to_)) continue;
        row_ = std::move(result);
        Load(row_.get(), shown);
        ++delivered_;
        return;
      }
      if (status == PGRES_TUPLES_OK) {
        // The end of the rows; the statement's end and sync point follow.
        streaming_ = false;
        try {
          link_->FinishStatement();
        } catch (...) {
          link_->Abandon(false);
          Close();
          throw;
        }
        Close();
        return;
      }
      // A failed statement fails its transaction: a statement sent ahead
      // in it cannot be answered either.
      const std::string message =
          link_->connection->Message(link_->connection->FailureReason(result.get()));
      streaming_ = false;
      link_->Abandon(false);
      Close();
      throw Error(message);
    }
  }

  void Load(const PGresult* row, Timestamp shown) {
    for (std::size_t i = 0; i < column_count_; ++i) {
      switch (columns_[i]) {
        case RawDataColumn::kTimeStamp:
          fields_[i] = shown;
          break;
        case RawDataColumn::kValue:
          LoadValue(row, fields_[i]);
          break;
        case RawDataColumn::kQuality:
          LoadQuality(row, fields_[i]);
          break;
        case RawDataColumn::kTagName:
          fields_[i] = std::string_view(tag_name_);
          break;
      }
    }
  }

  static std::string_view Bytes(const PGresult* row, int column) {
    return std::string_view(PQgetvalue(row, 0, column),
                            static_cast<std::size_t>(PQgetlength(row, 0, column)));
  }

  void LoadValue(const PGresult* row, Value& out) {
    if (!PQgetisnull(row, 0, kValueIntegerColumn)) {
      IntegerValue(ReadInt64(PQgetvalue(row, 0, kValueIntegerColumn)), type_, value_clock_, out);
    } else if (!PQgetisnull(row, 0, kValueRealColumn)) {
      RealValue(ReadFloat8(PQgetvalue(row, 0, kValueRealColumn)), type_, out);
    } else if (!PQgetisnull(row, 0, kValueTextColumn)) {
      if (type_ == ValueType::kText) {
        out = Bytes(row, kValueTextColumn);
      } else {
        out = kMismatch;
      }
    } else if (!PQgetisnull(row, 0, kValueBlobColumn)) {
      out = kMismatch;
    } else {
      out = NullValue{};
    }
  }

  static void LoadQuality(const PGresult* row, Value& out) {
    if (!PQgetisnull(row, 0, kQualityCodeColumn)) {
      const std::int64_t code = ReadInt64(PQgetvalue(row, 0, kQualityCodeColumn));
      if (code >= std::numeric_limits<std::int32_t>::min() &&
          code <= std::numeric_limits<std::int32_t>::max()) {
        out = static_cast<std::int32_t>(code);
      } else {
        out = code;
      }
    } else if (!PQgetisnull(row, 0, kQualityTextColumn)) {
      out = Bytes(row, kQualityTextColumn);
    } else {
      out = NullValue{};
    }
  }

  std::shared_ptr<ServerArchive> archive_;
  std::size_t column_count_;
  std::array<RawDataColumn, kMaxRawDataColumns> columns_;
  ShownClock time_clock_;
  ShownClock value_clock_;
  std::int64_t limit_;
  std::int64_t delivered_ = 0;
  std::shared_ptr<ServerLink> link_;
  bool streaming_ = true;
  bool server_limited_ = false;
  PgResult row_;
  ValueType type_ = ValueType::kDouble;
  std::string tag_name_;
  bool filter_ = false;
  Timestamp from_;
  Timestamp to_;
  bool eof_ = true;
  TagPresence presence_ = TagPresence::kUnknown;
  std::array<Value, kMaxRawDataColumns> fields_;
};

}  // namespace

ServerArchive::ServerArchive(Env& env, std::unique_ptr<PgConnection> connection)
    : env_(env), dst_cache_(env) {
  CheckArchive(*connection);
  Prepare(*connection);
  auto link = std::make_shared<ServerLink>();
  link->connection = std::move(connection);
  links_.push_back(std::move(link));
}

void ServerArchive::Prepare(PgConnection& connection) {
  connection.Prepare(kTagStatement, kSelectTagSql, kTagTypes);
  connection.Prepare(kForwardStatement, SampleSql(false), kSampleTypes);
  connection.Prepare(kBackwardStatement, SampleSql(true), kSampleTypes);
}

void ServerLink::Send(const char* statement, std::span<const Param> params) {
  if (!connection->InPipelineMode()) connection->EnterPipelineMode();
  connection->SendPrepared(statement, params);
  connection->SendSync();
  ++statements_in_flight;
}

void ServerLink::FinishStatement() {
  // The statement's results end with an empty one, then its sync point's.
  int empty_in_a_row = 0;
  for (;;) {
    const PgResult result = connection->NextResult();
    if (!result) {
      if (++empty_in_a_row == 2) connection->Throw("the server's answers ended early");
      continue;
    }
    empty_in_a_row = 0;
    if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
  }
  if (--statements_in_flight == 0) connection->ExitPipelineMode();
}

void ServerLink::Abandon(bool cancel) noexcept {
  ahead.reset();
  if (cancel && statements_in_flight > 0) connection->Cancel();
  try {
    while (statements_in_flight > 0) FinishStatement();
  } catch (...) {
    // A broken connection: nothing more comes.
  }
  statements_in_flight = 0;
  PGconn* const pg = connection->get();
  if (PQpipelineStatus(pg) != PQ_PIPELINE_OFF) PQexitPipelineMode(pg);
}

std::shared_ptr<ServerLink> ServerArchive::LinkWithAhead(const RawDataQuery& query) {
  for (const std::shared_ptr<ServerLink>& link : links_) {
    if (!link->busy && link->ahead && link->ahead->query == query) return link;
  }
  return nullptr;
}

std::shared_ptr<ServerLink> ServerArchive::IdleLink() {
  for (const std::shared_ptr<ServerLink>& link : links_) {
    if (link->busy) continue;
    // A statement sent ahead for a pass that did not come.
    if (link->statements_in_flight > 0 || link->ahead) link->Abandon(true);
    // A statement cancelled (or failed) in a transaction leaves it failed:
    // nothing else runs in it.
    if (PQtransactionStatus(link->connection->get()) == PQTRANS_INERROR) {
      link->connection->Execute("ROLLBACK");
    }
    return link;
  }
  std::unique_ptr<PgConnection> connection = links_.front()->connection->Clone();
  CheckArchive(*connection);
  Prepare(*connection);
  auto link = std::make_shared<ServerLink>();
  link->connection = std::move(connection);
  links_.push_back(link);
  return link;
}

// The windows of one tag are read in one read-only transaction (up to
// kWindowsPerTransaction of them, for kSecondsPerTransaction), not each in
// a transaction of its own.
// A window statement on the partitioned table locks every partition before
// the executor prunes them (PostgreSQL 15's generic plans): in a
// transaction, that is done once and each later window finds the locks
// held, so a window's cost no longer grows with the years the archive
// keeps. The windows of a tag then also see one snapshot of the archive. A
// new tag gets a new transaction before it is looked up, so that it sees
// tags added since the last one began.
void ServerArchive::EnterTagTransaction(ServerLink& link, std::string_view name) {
  const bool open = PQtransactionStatus(link.connection->get()) == PQTRANS_INTRANS;
  if (open && link.transaction_tag == name && TransactionMayGoOn(link)) {
    ++link.transaction_windows;
    return;
  }
  link.connection->Execute(open ? "COMMIT; BEGIN" : "BEGIN");
  link.transaction_tag.assign(name);
  link.transaction_windows = 1;
  link.transaction_started = env_.MonotonicSeconds();
}

bool ServerArchive::TransactionMayGoOn(const ServerLink& link) {
  return link.transaction_windows < kWindowsPerTransaction &&
         env_.MonotonicSeconds() - link.transaction_started < kSecondsPerTransaction;
}

const ServerTag& ServerArchive::FindTag(ServerLink& link, std::string_view name) {
  if (last_tag_valid_ && last_query_name_ == name) return last_tag_;
  last_tag_valid_ = false;
  last_tag_ = ServerTag{};
  last_query_name_.assign(name);
  // The server's text holds neither, so no tag can have such a name.
  if (IsValidUtf8(name) && !ContainsNul(name)) {
    const std::string key = TagNameKey(name);
    const Param params[] = {Param::Text(key)};
    const PgResult result = link.connection->ExecutePrepared(kTagStatement, params);
    if (result.rows() > 0) {
      last_tag_.found = true;
      last_tag_.id = result.Int32(0, 0);
      last_tag_.name.assign(result.Bytes(0, 2));
      const std::string_view type_name = result.Bytes(0, 1);
      const std::optional<ValueType> type = ValueTypeFromStoredName(type_name);
      if (!type) {
        link.connection->Throw("tag '" + last_tag_.name + "' has the value type '" +
                               std::string(type_name) + "', which is not one of " +
                               ValueTypeList(" and "));
      }
      last_tag_.type = *type;
    }
  }
  last_tag_valid_ = true;
  return last_tag_;
}

namespace {

// What the window statement of a query asks the server.
struct WindowPlan {
  explicit WindowPlan(ShownClock shown_clock) : clock(shown_clock) {}
  ShownClock clock;
  bool empty = false;  // a window that ends before it starts: no rows
  UtcRange range{-kMaxArchiveTimeUs, kMaxArchiveTimeUs};
  bool filter = false;  // shown times checked here: the range is wider
  std::string limit;    // the server's row limit (int8), empty for none
};

WindowPlan PlanWindow(ServerArchive& archive, const RawDataQuery& query) {
  WindowPlan plan(ShownClock(query.timezone_bias_minutes,
                             query.daylight_saving ? &archive.dst_cache() : nullptr));
  const bool bounded = query.time_from.has_value() && query.time_to.has_value();
  if (bounded && *query.time_from > *query.time_to) {
    plan.empty = true;
    return plan;
  }
  if (bounded) plan.range = plan.clock.Cover(*query.time_from, *query.time_to);
  plan.filter = bounded && !plan.clock.exact();
  // The server may stop at the limit only when every row it sends is in
  // the window; with daylight saving the range is wider, the filter is
  // here, and so is the count.
  const std::int64_t effective = query.EffectiveLimit();
  if (effective != 0 && !plan.filter) AppendInt64(plan.limit, effective);
  return plan;
}

void SendWindow(ServerLink& link, const ServerTag& tag, const RawDataQuery& query,
                const WindowPlan& plan) {
  std::string tag_id;
  AppendInt32(tag_id, tag.id);
  std::string first;
  AppendInt64(first, plan.range.first_us);
  std::string last;
  AppendInt64(last, plan.range.last_us);
  const Param params[] = {Param::Binary(tag_id), Param::Binary(first), Param::Binary(last),
                          plan.limit.empty() ? Param::Null() : Param::Binary(plan.limit)};
  link.Send(query.direction == Direction::kBackward ? kBackwardStatement : kForwardStatement,
            params);
}

}  // namespace

// Each window is one statement, sent in pipeline mode; with the query
// that comes next known, its statement is sent right behind, so that the
// server answers it while this pass's rows are read and the round trip of
// the next window is not waited for. The next pass that runs that query
// takes its rows from the same connection.
std::unique_ptr<Recordset> RunServerQuery(const std::shared_ptr<ServerArchive>& archive,
                                          const RawDataQuery& query, const RawDataQuery* next) {
  const WindowPlan plan = PlanWindow(*archive, query);
  auto recordset = std::make_unique<ServerRecordset>(archive, query, plan.clock);
  if (plan.empty) return recordset;
  std::shared_ptr<ServerLink> link = archive->LinkWithAhead(query);
  ServerTag tag;
  if (link != nullptr) {
    tag = std::move(link->ahead->tag);
    link->ahead.reset();
  } else {
    link = archive->IdleLink();
    archive->EnterTagTransaction(*link, query.tag_name);
    tag = archive->FindTag(*link, query.tag_name);
    if (!tag.found) {
      recordset->SetPresence(TagPresence::kNotHeld);
      return recordset;
    }
    SendWindow(*link, tag, query, plan);
  }
  // Only in the same tag's transaction. A pass that stops itself before its
  // end (the limit counted here, with daylight saving) cancels the
  // statement ahead with its own; the next pass then sends it anew.
  if (next != nullptr && next->tag_name == query.tag_name && archive->TransactionMayGoOn(*link)) {
    const WindowPlan next_plan = PlanWindow(*archive, *next);
    if (!next_plan.empty) {
      SendWindow(*link, tag, *next, next_plan);
      link->ahead = SentAhead{*next, tag};
      ++link->transaction_windows;
    }
  }
  recordset->SetPresence(TagPresence::kHeld);
  recordset->Start(std::move(link), tag, !plan.limit.empty(), plan.filter,
                   query.time_from.value_or(Timestamp{}), query.time_to.value_or(Timestamp{}));
  return recordset;
}

}  // namespace quorvel::postgres
