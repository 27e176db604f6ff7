#include "src/historian/libpq/pg_connection.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "src/historian/data_source_mask.h"
#include "src/historian/libpq/server_message.h"
#include "src/platform/error.h"
#include "src/platform/socket_wait.h"
#include "src/text/one_line.h"
#include "src/text/secure_wipe.h"

namespace quorvel::postgres {
namespace {

// libpq would print notices and warnings on standard error; the program
// says nothing on the console.
void DropNotice(void*, const PGresult*) {}

}  // namespace

std::string ServerOf(PGconn* connection) {
  const char* host = PQhost(connection);
  const char* port = PQport(connection);
  std::string server = (host != nullptr && *host != '\0') ? host : "(default host)";
  server += " port ";
  server += (port != nullptr && *port != '\0') ? port : "(default)";
  return server;
}

// --- PgConnection -----------------------------------------------------------

PgConnection::PgConnection(PGconn* connection, std::string data_source)
    : connection_(connection), data_source_(std::move(data_source)) {
  server_ = MaskDataSourceIn(ServerOf(connection_), data_source_);
  PQsetNoticeReceiver(connection_, &PgConnection::ReceiveNotice, this);
}

PgConnection::~PgConnection() {
  PQsetNoticeReceiver(connection_, DropNotice, nullptr);
  PQfinish(connection_);
}

// --- the server's answers -----------------------------------------------------

// Notices and warnings are dropped, as libpq would print them; a FATAL
// message that comes while no statement runs is the server's reason for
// ending the session (libpq hands it on as a notice), and is kept.
void PgConnection::ReceiveNotice(void* self, const PGresult* notice) noexcept {
  // Called from libpq's C code, which nothing may be thrown through; a
  // reason that cannot be kept for want of memory is lost, not fatal.
  try {
    static_cast<PgConnection*>(self)->NoteFarewell(notice);
  } catch (...) {
  }
}

void PgConnection::NoteFarewell(const PGresult* result) {
  if (result == nullptr) return;
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) return;
  if (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0) {
    farewell_ = ResultReason(result);
  }
}

// A server that ends an idle session (a shutdown, idle_in_transaction_
// session_timeout, a conflict with a standby's recovery) says why first,
// and libpq reads that only when asked. It is read before anything more is
// sent: writing to a connection the server has closed fails, and libpq then
// gives its own words ("server closed the connection unexpectedly"), the
// server's at best mixed into them, or lost with the reset the write
// provokes on some systems.
void PgConnection::ReadWaitingMessages() {
  if (PQstatus(connection_) != CONNECTION_OK || PQisBusy(connection_) != 0) return;
  // PQisBusy parses what was read, and hands a FATAL message on.
  if (PQconsumeInput(connection_) == 0) lost_ = OneLine(PQerrorMessage(connection_));
  PQisBusy(connection_);
}

// Before a statement that waits for its results. As with PQexec, not in
// pipeline mode, where the results would wait for a sync point.
void PgConnection::BeginExchange() {
  if (!stalled_.empty()) Throw(stalled_);
  if (PQstatus(connection_) == CONNECTION_BAD) ThrowLost();
  if (InPipelineMode()) Throw("a statement that waits for its results cannot run in pipeline mode");
  ReadWaitingMessages();
}

// Whether the server sent something before the answer wait ran out (or
// the socket has an error to report, which libpq then reads). Bytes that
// the TLS layer has already taken from the socket do not show in a wait on it.
bool PgConnection::WaitForInput() const {
  if (PQsslInUse(connection_) != 0) {
    const auto* ssl = static_cast<const SSL*>(PQsslStruct(connection_, "OpenSSL"));
    if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
  }
  const int socket = PQsocket(connection_);
  if (socket < 0) return true;
  if (answer_wait_seconds_ <= 0) return WaitForSocket(socket, SocketReady::kToRead, std::nullopt);
  return WaitForSocket(
      socket, SocketReady::kToRead,
      std::chrono::steady_clock::now() + std::chrono::seconds(answer_wait_seconds_));
}

// Reads until libpq holds the next result whole. When the connection
// breaks, what came before the break is still parsed (a message of the
// server's that is whole is the next result), and PQgetResult reports the
// break. What has come is read before any wait (libpq's socket does not
// block): a reader that keeps up with the server then seldom waits, and a
// wait costs more than a read that finds nothing (under Wine far more).
void PgConnection::AwaitAnswer() {
  if (!stalled_.empty()) Throw(stalled_);
  bool first_read = true;  // looks for what has come already, without a wait
  while (PQisBusy(connection_) != 0) {
    if (!first_read && !WaitForInput()) {
      stalled_ = "no answer for " + std::to_string(answer_wait_seconds_) + " seconds";
      // Closing must not wait either: whatever is left to send is dropped.
      PQsetnonblocking(connection_, 1);
      Throw(stalled_);
    }
    first_read = false;
    if (PQconsumeInput(connection_) == 0) {
      // PQgetResult adds to libpq's message what it finds when it looks at
      // the closed socket again.
      lost_ = OneLine(PQerrorMessage(connection_));
      PQisBusy(connection_);
      return;
    }
  }
}

PgResult PgConnection::TakeResult() {
  AwaitAnswer();
  PgResult result(PQgetResult(connection_));
  if (result && PQresultStatus(result.get()) == PGRES_FATAL_ERROR) NoteFarewell(result.get());
  return result;
}

// The results of what was sent, as PQexec gives them: the last one, or the
// first that starts a copy or ends the connection.
PgResult PgConnection::LastResult() {
  PgResult last;
  while (PgResult result = TakeResult()) {
    last = std::move(result);
    const ExecStatusType status = PQresultStatus(last.get());
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH ||
        PQstatus(connection_) == CONNECTION_BAD) {
      break;
    }
  }
  return last;
}

std::string PgConnection::FailureReason(const PGresult* result) const {
  if (!stalled_.empty()) return stalled_;
  // What libpq makes up itself carries no SQLSTATE.
  const bool from_server = result != nullptr && !ResultSqlState(result).empty();
  if (!from_server && PQstatus(connection_) == CONNECTION_BAD) {
    if (!farewell_.empty()) return farewell_;
    if (!lost_.empty()) return lost_;
  }
  if (result == nullptr) return OneLine(PQerrorMessage(connection_));
  return ResultReason(result);
}

void PgConnection::ThrowLost() const { Throw(FailureReason(nullptr)); }

std::string PgConnection::Message(std::string_view reason) const {
  return ServerMessage(server_, MaskDataSourceIn(OneLine(reason), data_source_));
}

void PgConnection::Throw(std::string_view reason) const { throw Error(Message(reason)); }

std::string PgConnection::LastError() const {
  return MaskDataSourceIn(OneLine(PQerrorMessage(connection_)), data_source_);
}

void PgConnection::ThrowIfFailed(const PgResult& result, std::string_view context) const {
  if (!result) ThrowLost();
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE ||
      status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_PIPELINE_SYNC) {
    return;
  }
  std::string reason(context);
  if (!reason.empty()) reason += ": ";
  reason += FailureReason(result.get());
  Throw(reason);
}

PgResult PgConnection::ExecuteUnchecked(std::string_view sql) {
  BeginExchange();
  if (PQsendQuery(connection_, std::string(sql).c_str()) == 0) ThrowLost();
  PgResult result = LastResult();
  if (!result) ThrowLost();
  return result;
}

PgResult PgConnection::Execute(std::string_view sql) {
  PgResult result = ExecuteUnchecked(sql);
  ThrowIfFailed(result);
  return result;
}

namespace {
struct ParamArrays {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;

  explicit ParamArrays(std::span<const Param> params) {
    for (const Param& param : params) {
      values.push_back(param.form == Param::Form::kNull ? nullptr : param.bytes.data());
      lengths.push_back(static_cast<int>(param.bytes.size()));
      formats.push_back(param.form == Param::Form::kBinary ? 1 : 0);
    }
  }
};

// A text parameter is read up to its terminating zero, which a view does
// not have: text parameters are copied into strings that keep one.
std::vector<std::string> TerminatedTexts(std::span<const Param> params, ParamArrays& arrays) {
  std::vector<std::string> texts;
  // Reserved in full, so that no string moves once its pointer is taken.
  texts.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].form != Param::Form::kText) continue;
    texts.emplace_back(params[i].bytes);
    arrays.values[i] = texts.back().c_str();
  }
  return texts;
}
}  // namespace

PgResult PgConnection::ExecuteParams(std::string_view sql, std::span<const Param> params) {
  BeginExchange();
  ParamArrays arrays(params);
  const std::vector<std::string> texts = TerminatedTexts(params, arrays);
  if (PQsendQueryParams(connection_, std::string(sql).c_str(), static_cast<int>(params.size()),
                        nullptr, arrays.values.data(), arrays.lengths.data(), arrays.formats.data(),
                        1) == 0) {
    ThrowLost();
  }
  PgResult result = LastResult();
  ThrowIfFailed(result);
  return result;
}

void PgConnection::Prepare(const std::string& name, std::string_view sql,
                           std::span<const unsigned> types) {
  BeginExchange();
  const std::vector<Oid> oids(types.begin(), types.end());
  if (PQsendPrepare(connection_, name.c_str(), std::string(sql).c_str(),
                    static_cast<int>(oids.size()), oids.data()) == 0) {
    ThrowLost();
  }
  PgResult result = LastResult();
  ThrowIfFailed(result);
}

void PgConnection::Cancel() noexcept {
  // A cancel request waits for the server to take it, which a server that
  // stopped answering may never do.
  if (!stalled_.empty()) return;
  if (PGcancel* cancel = PQgetCancel(connection_)) {
    char error[256];
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
  }
}

void PgConnection::EnterPipelineMode() {
  if (!stalled_.empty()) Throw(stalled_);
  if (PQstatus(connection_) == CONNECTION_BAD) ThrowLost();
  ReadWaitingMessages();
  if (PQenterPipelineMode(connection_) == 0) ThrowLost();
}

void PgConnection::SendSync() {
  if (PQpipelineSync(connection_) == 0) ThrowLost();
}

void PgConnection::ExitPipelineMode() {
  if (PQexitPipelineMode(connection_) == 0) ThrowLost();
}

bool PgConnection::InPipelineMode() const {
  return PQpipelineStatus(connection_) != PQ_PIPELINE_OFF;
}

PgResult PgConnection::ExecutePrepared(const std::string& name, std::span<const Param> params) {
  BeginExchange();
  SendPrepared(name, params);
  PgResult result = LastResult();
  ThrowIfFailed(result);
  return result;
}

void PgConnection::SendPrepared(const std::string& name, std::span<const Param> params) {
  ParamArrays arrays(params);
  const std::vector<std::string> texts = TerminatedTexts(params, arrays);
  if (PQsendQueryPrepared(connection_, name.c_str(), static_cast<int>(params.size()),
                          arrays.values.data(), arrays.lengths.data(), arrays.formats.data(),
                          1) == 0) {
    ThrowLost();
  }
}

PgResult PgConnection::NextResult() {
  PgResult result = TakeResult();
  if (!result && PQstatus(connection_) == CONNECTION_BAD) ThrowLost();
  return result;
}

void PgConnection::StartCopyIn(std::string_view sql) {
  PgResult result = Execute(sql);
  if (PQresultStatus(result.get()) != PGRES_COPY_IN)
    Throw("the statement is not a COPY FROM STDIN");
}

void PgConnection::PutCopyData(std::string_view data) {
  if (data.empty()) return;
  if (PQputCopyData(connection_, data.data(), static_cast<int>(data.size())) != 1) {
    ThrowLost();
  }
}

PgResult PgConnection::EndCopy() {
  if (PQputCopyEnd(connection_, nullptr) != 1) ThrowLost();
  PgResult result = NextResult();
  // The results must all be read before the connection takes the next
  // statement.
  while (NextResult()) {
  }
  return result;
}

void PgConnection::AbortCopy() noexcept {
  if (PQputCopyEnd(connection_, "the client stopped the copy") != 1) return;
  try {
    while (TakeResult()) {
    }
  } catch (...) {
    // A connection that stalled or broke: nothing more comes.
  }
}

std::string PgConnection::QuoteIdentifier(std::string_view name) const {
  char* quoted = PQescapeIdentifier(connection_, name.data(), name.size());
  if (quoted == nullptr) Throw(PQerrorMessage(connection_));
  std::string text = quoted;
  PQfreemem(quoted);
  return text;
}

std::string PgConnection::QuoteLiteral(std::string_view text) const {
  char* quoted = PQescapeLiteral(connection_, text.data(), text.size());
  if (quoted == nullptr) Throw(PQerrorMessage(connection_));
  std::string literal = quoted;
  PQfreemem(quoted);
  return literal;
}

std::string PgConnection::PasswordVerifier(std::string_view role, std::string_view password) const {
  const std::string role_text(role);
  // libpq wants the password with a terminating zero: the copy is wiped
  // at once.
  std::string password_text;
  password_text.reserve(password.size() + 1);
  password_text.assign(password);
  char* verifier =
      PQencryptPasswordConn(connection_, password_text.c_str(), role_text.c_str(), "scram-sha-256");
  SecureWipe(password_text);
  if (verifier == nullptr) {
    Throw("cannot make the password's verifier: " + std::string(PQerrorMessage(connection_)));
  }
  std::string text = verifier;
  PQfreemem(verifier);
  return text;
}

}  // namespace quorvel::postgres
