#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/historian/libpq/pg_result.h"

typedef struct pg_conn PGconn;

namespace quorvel::postgres {

// A small RAII layer over libpq for the server archive and its tools.
//
// Everything the program reads is asked for in binary form, so no session
// setting (TimeZone, DateStyle, extra_float_digits, PGTZ, PGOPTIONS, ...)
// can change a byte of it; the client encoding is pinned to UTF8. libpq
// prints nothing: notices are dropped. Every failure is an Error whose
// description is one line naming the server ("PostgreSQL server HOST port
// PORT: ") and giving its reason, with the passwords of the Data Source
// written as "****".

// A parameter of a query: text form, binary form, or SQL NULL. The bytes
// are viewed, not copied: they must outlive the call.
struct Param {
  enum class Form { kNull, kText, kBinary };
  Form form = Form::kNull;
  std::string_view bytes;

  static Param Null() { return {}; }
  static Param Text(std::string_view text) { return {Form::kText, text}; }
  static Param Binary(std::string_view bytes) { return {Form::kBinary, bytes}; }
};

// The OIDs of the types the program binds.
inline constexpr unsigned kInt4Oid = 23;
inline constexpr unsigned kInt8Oid = 20;
inline constexpr unsigned kTextOid = 25;

// "HOST port PORT" of a libpq connection, as it last tried or holds it.
std::string ServerOf(PGconn* connection);

// An open session. Not thread-safe.
class PgConnection {
 public:
  // Takes an open PGconn. `data_source` is kept for masking messages.
  PgConnection(PGconn* connection, std::string data_source);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* get() const { return connection_; }
  // "HOST port PORT".
  const std::string& server() const { return server_; }
  const std::string& data_source() const { return data_source_; }

  // How long a wait for the server's answer may go without a byte from
  // it: past that, the wait throws Error "no answer for N seconds" and the
  // connection is given up (every later use throws the same, and nothing
  // more is sent on it, not even a cancel request). 0, the default: as
  // long as it takes. Writing is not bounded by it. ConnectLike copies it.
  void SetAnswerWait(int seconds) { answer_wait_seconds_ = seconds; }
  int answer_wait_seconds() const { return answer_wait_seconds_; }

  // Runs SQL text by the simple protocol (any number of statements, no
  // parameters); results in text form. Returns the last result; throws
  // Error when a statement fails.
  PgResult Execute(std::string_view sql);
  // As Execute, but a failed statement's result is returned as it is
  // (see ThrowIfFailed); throws Error only when the connection fails.
  PgResult ExecuteUnchecked(std::string_view sql);
  // Runs one statement with parameters; results in binary form.
  PgResult ExecuteParams(std::string_view sql, std::span<const Param> params);
  // Prepares a named statement with these parameter types (type OIDs).
  void Prepare(const std::string& name, std::string_view sql, std::span<const unsigned> types);
  PgResult ExecutePrepared(const std::string& name, std::span<const Param> params);

  // Sends a prepared statement without waiting (pipelined or single-row
  // use); the caller takes the results with NextResult.
  void SendPrepared(const std::string& name, std::span<const Param> params);
  // The next result of what was sent, or an empty PgResult when there is
  // none. Throws Error when the connection fails; a result with an error
  // status is returned as it is (see ThrowIfFailed).
  PgResult NextResult();
  // Throws Error with the result's message when it failed.
  void ThrowIfFailed(const PgResult& result, std::string_view context = {}) const;
  // Why `result` failed (null: what was sent got no result). When the
  // connection is lost, the server's own last word before it ended the
  // session (shut down, a timeout, a conflict with a standby's recovery),
  // where it gave one, in place of libpq's "server closed the connection
  // unexpectedly" or "no connection to the server".
  std::string FailureReason(const PGresult* result) const;

  // Asks the server to cancel what it runs; errors are not reported.
  void Cancel() noexcept;

  // Pipeline mode (see libpq): statements are sent without waiting for the
  // results of those before, each followed by a sync point (SendSync), and
  // their results come in order, each statement's ended by an empty result
  // and its sync point's PGRES_PIPELINE_SYNC. Statements that wait for
  // their results (Execute, ExecutePrepared, ...) need it off. Enter and
  // Exit throw Error when libpq refuses (Exit does while results are left).
  void EnterPipelineMode();
  void SendSync();
  void ExitPipelineMode();
  bool InPipelineMode() const;

  // COPY ... FROM STDIN: StartCopyIn runs the statement, PutCopyData hands
  // the server data in pieces, and EndCopy ends the data and returns the
  // server's result, which the caller checks (ThrowIfFailed, or
  // ResultSqlState for a refusal it handles). AbortCopy ends it with an
  // error of the client's, which undoes its rows; for clean-up, it never
  // throws.
  void StartCopyIn(std::string_view sql);
  void PutCopyData(std::string_view data);
  PgResult EndCopy();
  void AbortCopy() noexcept;

  // For statements that take no parameters (DDL): a name as a quoted
  // identifier (PQescapeIdentifier), a text as a quoted literal
  // (PQescapeLiteral), both for this connection's encoding.
  std::string QuoteIdentifier(std::string_view name) const;
  std::string QuoteLiteral(std::string_view text) const;
  // The SCRAM-SHA-256 verifier of a role's password, made by libpq here:
  // the password itself never goes to the server (nor to its log).
  std::string PasswordVerifier(std::string_view role, std::string_view password) const;

  // "PostgreSQL server HOST port PORT: " + reason (masked).
  std::string Message(std::string_view reason) const;
  [[noreturn]] void Throw(std::string_view reason) const;
  // The connection's last error as one line, masked.
  std::string LastError() const;

 private:
  static void ReceiveNotice(void* self, const PGresult* notice) noexcept;
  void NoteFarewell(const PGresult* result);
  void ReadWaitingMessages();
  void BeginExchange();
  bool WaitForInput() const;
  void AwaitAnswer();
  PgResult TakeResult();
  PgResult LastResult();
  [[noreturn]] void ThrowLost() const;

  PGconn* connection_;
  std::string data_source_;
  std::string server_;
  int answer_wait_seconds_ = 0;
  // The server's last message of FATAL or PANIC severity: why it ended
  // the session.
  std::string farewell_;
  // libpq's reason when a read found the connection broken.
  std::string lost_;
  // Set when the answer wait ran out: the reason every later use gives.
  std::string stalled_;
};

}  // namespace quorvel::postgres
