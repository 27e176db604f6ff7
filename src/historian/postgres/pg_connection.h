#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "historian/postgres/password_file.h"
#include "platform/env.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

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

// One result. Accessors REQUIRE a row and column in range; the binary ones
// REQUIRE the column to be in binary form and of that size.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result) {}
  PGresult* get() const { return result_.get(); }
  explicit operator bool() const { return result_ != nullptr; }

  int rows() const;
  int columns() const;
  bool IsNull(int row, int column) const;
  // The value's bytes (text or binary form), valid as long as the result.
  std::string_view Bytes(int row, int column) const;
  std::int16_t Int16(int row, int column) const;
  std::int32_t Int32(int row, int column) const;
  std::int64_t Int64(int row, int column) const;
  double Float8(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* result) const;
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// The big-endian binary forms of the server's integer and float types.
std::int16_t ReadInt16(const char* bytes);
std::int32_t ReadInt32(const char* bytes);
std::int64_t ReadInt64(const char* bytes);
double ReadFloat8(const char* bytes);
void AppendInt16(std::string& out, std::int16_t value);
void AppendInt32(std::string& out, std::int32_t value);
void AppendInt64(std::string& out, std::int64_t value);
void AppendFloat8(std::string& out, double value);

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

// What to connect to. `data_source` is a postgresql:// or postgres:// URI
// (or any conninfo text libpq reads); `user` and `password`, when not
// empty, are handed to libpq as parameters of their own after it, so the
// settings win over the URI and nothing is pasted into a connection text.
// An empty password leaves libpq its own sources (~/.pgpass, PGPASSFILE,
// PGPASSWORD, a service file).
struct ConnectParams {
  std::string data_source;
  std::string user;
  std::string password;
  // Used when neither the URI, a service file nor PGCONNECT_TIMEOUT set
  // connect_timeout.
  int default_connect_timeout_seconds = 10;
  // Asks the host's resolver about a host name, to tell a name that does
  // not exist from a resolver that cannot answer now; empty: names are not
  // looked up, and a name libpq cannot resolve is taken for one that may
  // resolve later.
  std::function<HostNameAnswer(const std::string& name)> look_up_host;
};

// Why a connection attempt failed, as far as a caller decides on it.
enum class ConnectFailure {
  kNone,
  kInvalidParameters,  // the URI or a parameter cannot be read: no server was asked
  kUnreachable,        // no answer: not running, refused, timed out, unknown host
  kNotReady,           // it answered but takes no sessions yet: starting, shutting down,
                       // in recovery
  kNoFreeSlot,         // it answered but has no connection slot free (SQLSTATE 53300: too many
                       // clients, or a role's or database's connection limit reached)
  kLoginRefused,       // wrong password, unknown role, no pg_hba.conf entry
  kUnknownDatabase,
  kSslUnmet,     // the SSL the connection demands cannot be had: the server has none,
                 // or its certificate cannot be verified (no root certificate, another
                 // root, another host's certificate)
  kUnknownHost,  // every host the connection names is a name the resolver says does not
                 // exist
  kOther,
};

// Whether waiting may change the outcome: true for a server that did not
// answer or takes no sessions yet, or has no free slot.
bool MayPassWithTime(ConnectFailure failure);

// Whether the hosts of a failed attempt are all names that do not exist:
// `hosts` and `hostaddrs` are libpq's comma-separated host and hostaddr
// lists. An entry with a hostaddr, a socket directory and an empty entry
// (the default) are not names; a name for which `look_up` gives anything
// but kNoSuchName may yet resolve. False when there is no name at all.
bool NoHostExists(std::string_view hosts, std::string_view hostaddrs,
                  const std::function<HostNameAnswer(const std::string& name)>& look_up);

class PgConnection;

// The OIDs of the types the program binds.
inline constexpr unsigned kInt4Oid = 23;
inline constexpr unsigned kInt8Oid = 20;
inline constexpr unsigned kTextOid = 25;

// The outcome of one attempt: an open connection, or the failure, its
// reason (one line, the server's words where it gave any) and the server
// it concerned.
struct ConnectAttempt {
  std::unique_ptr<PgConnection> connection;
  ConnectFailure failure = ConnectFailure::kNone;
  std::string reason;
  std::string server;  // "HOST port PORT", as libpq last tried it
  std::string user;    // the login libpq used
  // A login refused for want of a password: where libpq looked for one.
  std::optional<PasswordFileLookup> password_file;
};

// One attempt to connect; never throws Error (a failure is in the result)
// but may throw std::bad_alloc. Waits at most connect_timeout.
ConnectAttempt TryConnect(const ConnectParams& params);

// "PostgreSQL server HOST port PORT: REASON", the reason on one line.
std::string ServerMessage(std::string_view server, std::string_view reason);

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
  // long as it takes. Writing is not bounded by it. Clone copies it.
  void SetAnswerWait(int seconds) { answer_wait_seconds_ = seconds; }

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

  // A new connection with the same parameters (the login too), or Error.
  std::unique_ptr<PgConnection> Clone() const;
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

// The reason of a failed result: the server's primary message and, when
// it gave them, its detail and hint, on one line.
std::string ResultReason(const PGresult* result);
// The SQLSTATE of a failed result ("" when there is none).
std::string ResultSqlState(const PGresult* result);

// Text on one line: line breaks and tabs, with the blanks around them,
// become one blank; trailing blanks are removed.
std::string OneLine(std::string_view text);

}  // namespace quorvel::postgres
