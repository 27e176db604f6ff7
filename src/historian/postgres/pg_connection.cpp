#include "historian/postgres/pg_connection.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "historian/data_source_mask.h"
#include "platform/error.h"
#include "text/ascii_case.h"
#include "text/secure_wipe.h"

namespace quorvel::postgres {
namespace {

// libpq would print notices and warnings on standard error; the program
// says nothing on the console.
void IgnoreNotice(void*, const char*) {}
void DropNotice(void*, const PGresult*) {}

// TCP keepalives notice a server that went away without closing the
// connection (a host that crashed, a cable pulled) within about two
// minutes, instead of the system's default of hours. The URI may set its
// own.
constexpr const char* kConnectDefaults[][2] = {
    {"fallback_application_name", "quorvel"},
    {"keepalives", "1"},
    {"keepalives_idle", "60"},
    {"keepalives_interval", "10"},
    {"keepalives_count", "6"},
};

constexpr std::string_view kLibpqPrefix = "connection to server ";

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool EndsSentence(std::string_view text) {
  const char last = text.back();
  return last == '.' || last == '?' || last == '!' || last == ':' || last == ';';
}

bool IsSqlStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// A failed attempt's message taken apart: libpq puts one paragraph per
// host it tried ("connection to server at "h", port p failed: ..."); the
// last is the one that counts. With verbose errors a server's own message
// reads "FATAL:  28P01: password authentication failed ..." followed by a
// LOCATION line.
struct ParsedFailure {
  std::string sql_state;
  std::string reason;
};

ParsedFailure ParseFailureMessage(std::string_view message) {
  const std::size_t last = message.rfind(kLibpqPrefix);
  if (last != std::string_view::npos) {
    message.remove_prefix(last);
    const std::size_t failed = message.find("failed: ");
    if (failed != std::string_view::npos) message.remove_prefix(failed + 8);
  }
  ParsedFailure parsed;
  std::string kept;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("LOCATION:")) continue;
    for (std::string_view severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
      if (!line.starts_with(severity)) continue;
      line.remove_prefix(severity.size());
      if (line.size() > 7 && line[5] == ':' && line[6] == ' ' &&
          std::all_of(line.begin(), line.begin() + 5, IsSqlStateChar)) {
        parsed.sql_state = std::string(line.substr(0, 5));
        line.remove_prefix(7);
      }
      break;
    }
    // libpq's hint sits on a line of its own ("Connection refused" /
    // "Is the server running ...?"): on one line it is a sentence of its own.
    line = TrimBlanks(line);
    if (line.empty()) continue;
    bool aside = false;
    for (std::string_view label : {"DETAIL:  ", "HINT:  "}) {
      if (line.starts_with(label)) {
        line.remove_prefix(label.size());
        aside = true;
      }
    }
    if (aside) {
      kept += " (";
      kept += line;
      kept += ")";
      continue;
    }
    if (!kept.empty()) kept += EndsSentence(kept) ? " " : ". ";
    kept += line;
  }
  parsed.reason = OneLine(kept);
  return parsed;
}

ConnectFailure ClassifySqlState(std::string_view state) {
  if (state == "28P01" || state == "28000") return ConnectFailure::kLoginRefused;
  if (state == "3D000") return ConnectFailure::kUnknownDatabase;
  // cannot_connect_now: starting up, shutting down, in recovery.
  if (state == "57P03") return ConnectFailure::kNotReady;
  // too_many_connections: the server, the role or the database is full
  // for now.
  if (state == "53300") return ConnectFailure::kNoFreeSlot;
  return ConnectFailure::kOther;
}

// The value libpq took for a connection option ("" when none).
std::string OptionValue(PGconn* connection, const char* keyword) {
  PQconninfoOption* options = PQconninfo(connection);
  std::string value;
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (std::strcmp(option->keyword, keyword) == 0 && option->val != nullptr) value = option->val;
  }
  PQconninfoFree(options);
  return value;
}

// Whether the connection may go on without SSL, or without verifying the
// server's certificate, when it cannot have them: only "require" and the
// "verify-" modes demand them.
bool DemandsSsl(PGconn* connection) {
  const std::string mode = OptionValue(connection, "sslmode");
  return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

std::string ServerOf(PGconn* connection) {
  const char* host = PQhost(connection);
  const char* port = PQport(connection);
  std::string server = (host != nullptr && *host != '\0') ? host : "(default host)";
  server += " port ";
  server += (port != nullptr && *port != '\0') ? port : "(default)";
  return server;
}

// The connect_timeout libpq found in the URI, a service file or the
// environment, or `fallback` when none set it; at least 2 seconds, as
// libpq has it, and 0 for none.
int EffectiveConnectTimeout(PGconn* connection, int fallback) {
  PQconninfoOption* options = PQconninfo(connection);
  int seconds = fallback;
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (std::strcmp(option->keyword, "connect_timeout") != 0 || option->val == nullptr) continue;
    const std::string_view text(option->val);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) seconds = value;
  }
  PQconninfoFree(options);
  if (seconds <= 0) return 0;
  return seconds < 2 ? 2 : seconds;
}

// How far a connect came: whether it ended in time, and the last state
// libpq was in before it ended. libpq ends an attempt whose SSL cannot be
// had (no SSL on the server, a certificate it cannot verify) from
// CONNECTION_SSL_STARTUP without trying another host; a server that
// refuses a session tells why in a message of its own, with an SQLSTATE.
struct ConnectProgress {
  bool in_time = true;
  ConnStatusType last_state = CONNECTION_NEEDED;
};

// Drives libpq's non-blocking connect to its end. Verbose errors are on
// during the attempt so that a failure carries the server's SQLSTATE,
// which tells a refused login from a server that is starting up whatever
// language the server's messages are in.
ConnectProgress CompleteConnect(PGconn* connection, int timeout_seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  ConnectProgress progress;
  progress.last_state = PQstatus(connection);
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  for (;;) {
    if (status == PGRES_POLLING_OK || status == PGRES_POLLING_FAILED) return progress;
    pollfd wait{PQsocket(connection),
                static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int timeout_ms = -1;
    if (timeout_seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        progress.in_time = false;
        return progress;
      }
      timeout_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(&wait, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      progress.in_time = false;
      return progress;
    }
    status = PQconnectPoll(connection);
    if (PQstatus(connection) != CONNECTION_BAD) progress.last_state = PQstatus(connection);
  }
}

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};

// The scheme of a URI is case-insensitive, but libpq only knows it in
// lower case and would read "PostgreSQL://host/db" as a database name.
std::string WithLowerCaseScheme(std::string data_source) {
  const std::size_t colon = data_source.find("://");
  if (colon != std::string::npos) {
    for (std::size_t i = 0; i < colon; ++i) {
      data_source[i] = AsciiLower(data_source[i]);
    }
  }
  return data_source;
}

// Whether every port libpq is to try is a number it can use; libpq's ping
// does not tell a bad port from a server that does not answer.
bool PortsAreNumbers(PGconn* connection) {
  PQconninfoOption* options = PQconninfo(connection);
  bool valid = true;
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (std::strcmp(option->keyword, "port") != 0 || option->val == nullptr) continue;
    std::string_view list(option->val);
    while (valid) {
      const std::size_t comma = std::min(list.find(','), list.size());
      const std::string_view port = list.substr(0, comma);
      int value = 0;
      const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (!port.empty() && (error != std::errc() || end != port.data() + port.size() || value < 1 ||
                            value > 65535)) {
        valid = false;
      }
      if (comma == list.size()) break;
      list.remove_prefix(comma + 1);
    }
  }
  PQconninfoFree(options);
  return valid;
}

bool ParamsCanBeRead(const std::string& data_source, std::string& reason) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(data_source.c_str(), &error);
  if (options != nullptr) {
    PQconninfoFree(options);
    return true;
  }
  reason = error != nullptr ? OneLine(error) : "out of memory";
  if (error != nullptr) PQfreemem(error);
  return false;
}

// A comma-separated list of libpq's ("a,b,,c"); none for "".
std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> items;
  if (list.empty()) return items;
  for (;;) {
    const std::size_t comma = list.find(',');
    items.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

// --- PgResult -------------------------------------------------------------

void PgResult::Clear::operator()(PGresult* result) const { PQclear(result); }

int PgResult::rows() const { return PQntuples(get()); }
int PgResult::columns() const { return PQnfields(get()); }
bool PgResult::IsNull(int row, int column) const { return PQgetisnull(get(), row, column) != 0; }

std::string_view PgResult::Bytes(int row, int column) const {
  return std::string_view(PQgetvalue(get(), row, column),
                          static_cast<std::size_t>(PQgetlength(get(), row, column)));
}

std::int16_t PgResult::Int16(int row, int column) const {
  return ReadInt16(PQgetvalue(get(), row, column));
}
std::int32_t PgResult::Int32(int row, int column) const {
  return ReadInt32(PQgetvalue(get(), row, column));
}
std::int64_t PgResult::Int64(int row, int column) const {
  return ReadInt64(PQgetvalue(get(), row, column));
}
double PgResult::Float8(int row, int column) const {
  return ReadFloat8(PQgetvalue(get(), row, column));
}

// --- binary forms ---------------------------------------------------------

namespace {
template <typename Unsigned>
Unsigned ReadBigEndian(const char* bytes) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    value = static_cast<Unsigned>((value << 8) | static_cast<unsigned char>(bytes[i]));
  }
  return value;
}
template <typename Unsigned>
void AppendBigEndian(std::string& out, Unsigned value) {
  for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}
}  // namespace

std::int16_t ReadInt16(const char* bytes) {
  return static_cast<std::int16_t>(ReadBigEndian<std::uint16_t>(bytes));
}
std::int32_t ReadInt32(const char* bytes) {
  return static_cast<std::int32_t>(ReadBigEndian<std::uint32_t>(bytes));
}
std::int64_t ReadInt64(const char* bytes) {
  return static_cast<std::int64_t>(ReadBigEndian<std::uint64_t>(bytes));
}
double ReadFloat8(const char* bytes) {
  return std::bit_cast<double>(ReadBigEndian<std::uint64_t>(bytes));
}
void AppendInt16(std::string& out, std::int16_t value) {
  AppendBigEndian(out, static_cast<std::uint16_t>(value));
}
void AppendInt32(std::string& out, std::int32_t value) {
  AppendBigEndian(out, static_cast<std::uint32_t>(value));
}
void AppendInt64(std::string& out, std::int64_t value) {
  AppendBigEndian(out, static_cast<std::uint64_t>(value));
}
void AppendFloat8(std::string& out, double value) {
  AppendBigEndian(out, std::bit_cast<std::uint64_t>(value));
}

// --- connecting -----------------------------------------------------------

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool at_break = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      at_break = true;
      continue;
    }
    if (at_break) {
      if (c == ' ') continue;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) line += ' ';
      at_break = false;
    }
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string ServerMessage(std::string_view server, std::string_view reason) {
  std::string message = "PostgreSQL server ";
  message += server;
  message += ": ";
  message += OneLine(reason);
  return message;
}

namespace {

// Why an attempt failed that no server said a word about, as far as
// libpq's state tells it. The SSL the connection demands failed where
// libpq sets it up (see ConnectProgress): the server has none, or its
// certificate cannot be verified, neither of which time changes. A host
// name the resolver says does not exist fails libpq's first step, before
// any connection. Everything else (a refused or unanswered connection, a
// resolver that cannot answer now, a server that is not the kind
// target_session_attrs asks for) may pass.
ConnectFailure FailureWithoutAWord(
    PGconn* connection, bool failed_at_once, const ConnectProgress& progress,
    const std::function<HostNameAnswer(const std::string& name)>& look_up) {
  if (!failed_at_once && progress.last_state == CONNECTION_SSL_STARTUP && DemandsSsl(connection)) {
    return ConnectFailure::kSslUnmet;
  }
  if (failed_at_once &&
      NoHostExists(OptionValue(connection, "host"), OptionValue(connection, "hostaddr"), look_up)) {
    return ConnectFailure::kUnknownHost;
  }
  return ConnectFailure::kUnreachable;
}

}  // namespace

ConnectAttempt TryConnect(const ConnectParams& params) {
  ConnectAttempt attempt;
  const std::string data_source = WithLowerCaseScheme(params.data_source);
  std::string reason;
  // Refused before libpq reads it: libpq would take the rest of such a
  // password for a host or a port and quote a piece of it.
  if (UriUserPartHoldsDelimiter(data_source)) {
    attempt.failure = ConnectFailure::kInvalidParameters;
    attempt.reason = "the user name or password of " + MaskDataSource(data_source) +
                     " holds an unencoded '/', '?' or '#', which ends that part of the URI "
                     "early; percent-encode them there ('/' as %2F, '?' as %3F, '#' as %23, and "
                     "an '@' that is not the one before the host as %40)";
    return attempt;
  }
  if (!ParamsCanBeRead(data_source, reason)) {
    attempt.failure = ConnectFailure::kInvalidParameters;
    attempt.reason = MaskDataSourceIn(reason, data_source);
    return attempt;
  }
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : kConnectDefaults) {
    keywords.push_back(keyword);
    values.push_back(value);
  }
  // The URI comes after the defaults, so that it can override them, and
  // before the login and the encoding, which override it.
  keywords.push_back("dbname");
  values.push_back(data_source.c_str());
  if (!params.user.empty()) {
    keywords.push_back("user");
    values.push_back(params.user.c_str());
  }
  if (!params.password.empty()) {
    keywords.push_back("password");
    values.push_back(params.password.c_str());
  }
  keywords.push_back("client_encoding");
  values.push_back("UTF8");
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  std::unique_ptr<PGconn, ConnectionCloser> connection(
      PQconnectStartParams(keywords.data(), values.data(), 1));
  if (connection == nullptr) throw std::bad_alloc();
  PGconn* raw = connection.get();
  PQsetNoticeProcessor(raw, IgnoreNotice, nullptr);
  PQsetErrorVerbosity(raw, PQERRORS_VERBOSE);
  const bool failed_at_once = PQstatus(raw) == CONNECTION_BAD;
  ConnectProgress progress;
  if (!failed_at_once) {
    progress =
        CompleteConnect(raw, EffectiveConnectTimeout(raw, params.default_connect_timeout_seconds));
  }
  const bool in_time = progress.in_time;
  attempt.server = MaskDataSourceIn(ServerOf(raw), data_source);
  const char* user = PQuser(raw);
  attempt.user = user != nullptr ? user : "";
  if (!in_time) {
    attempt.failure = ConnectFailure::kUnreachable;
    attempt.reason = "timeout expired";
    return attempt;
  }
  if (PQstatus(raw) == CONNECTION_OK) {
    PQsetErrorVerbosity(raw, PQERRORS_DEFAULT);
    attempt.connection = std::make_unique<PgConnection>(connection.release(), data_source);
    return attempt;
  }
  const ParsedFailure parsed = ParseFailureMessage(PQerrorMessage(raw));
  attempt.reason = MaskDataSourceIn(parsed.reason, data_source);
  // The server asked for a password and libpq had none: a login without
  // its password, refused before the server could say so.
  if (PQconnectionNeedsPassword(raw)) {
    attempt.failure = ConnectFailure::kLoginRefused;
    attempt.password_file = PasswordFileLookupOf(raw);
    return attempt;
  }
  if (!parsed.sql_state.empty()) {
    attempt.failure = ClassifySqlState(parsed.sql_state);
    return attempt;
  }
  // No word from a server. A parameter libpq refused before it tried any
  // (an unknown service, sslmode=bogus) is not worth waiting for; libpq's
  // ping tells it apart from a server that did not answer without relying
  // on the text of the message.
  attempt.failure = ConnectFailure::kUnreachable;
  if (failed_at_once && (!PortsAreNumbers(raw) ||
                         PQpingParams(keywords.data(), values.data(), 1) == PQPING_NO_ATTEMPT)) {
    attempt.failure = ConnectFailure::kInvalidParameters;
  } else {
    attempt.failure = FailureWithoutAWord(raw, failed_at_once, progress, params.look_up_host);
  }
  return attempt;
}

bool MayPassWithTime(ConnectFailure failure) {
  return failure == ConnectFailure::kUnreachable || failure == ConnectFailure::kNotReady ||
         failure == ConnectFailure::kNoFreeSlot;
}

bool NoHostExists(std::string_view hosts, std::string_view hostaddrs,
                  const std::function<HostNameAnswer(const std::string& name)>& look_up) {
  if (!look_up) return false;
  const std::vector<std::string_view> names = SplitList(hosts);
  const std::vector<std::string_view> addresses = SplitList(hostaddrs);
  if (names.empty()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    const bool has_address = i < addresses.size() ? !addresses[i].empty() : addresses.size() == 1;
    // A socket directory, or "@name" for a socket in Linux's abstract
    // namespace.
    if (has_address || name.empty() || name.front() == '/' || name.front() == '@') return false;
    if (look_up(std::string(name)) != HostNameAnswer::kNoSuchName) return false;
  }
  return true;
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
// the TLS layer has already taken from the socket do not show in poll.
bool PgConnection::WaitForInput() const {
  if (PQsslInUse(connection_) != 0) {
    const auto* ssl = static_cast<const SSL*>(PQsslStruct(connection_, "OpenSSL"));
    if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
  }
  const int socket = PQsocket(connection_);
  if (socket < 0) return true;
  using Clock = std::chrono::steady_clock;
  const bool bounded = answer_wait_seconds_ > 0;
  const auto deadline = Clock::now() + std::chrono::seconds(answer_wait_seconds_);
  for (;;) {
    int timeout_ms = -1;
    if (bounded) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd wait{socket, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout_ms);
    if (ready > 0) return true;
    // A poll that ends early (a signal, rounding) waits on for the rest.
    if (ready < 0 && errno != EINTR) return true;
  }
}

// Reads until libpq holds the next result whole. When the connection
// breaks, what came before the break is still parsed (a message of the
// server's that is whole is the next result), and PQgetResult reports the
// break.
void PgConnection::AwaitAnswer() {
  if (!stalled_.empty()) Throw(stalled_);
  while (PQisBusy(connection_) != 0) {
    if (!WaitForInput()) {
      stalled_ = "no answer for " + std::to_string(answer_wait_seconds_) + " seconds";
      // Closing must not wait either: whatever is left to send is dropped.
      PQsetnonblocking(connection_, 1);
      Throw(stalled_);
    }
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

std::string ResultSqlState(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state != nullptr ? state : "";
}

std::string ResultReason(const PGresult* result) {
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return OneLine(PQresultErrorMessage(result));
  std::string reason = primary;
  if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    reason += " (";
    reason += detail;
    reason += ")";
  }
  if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) {
    reason += " (";
    reason += hint;
    reason += ")";
  }
  return OneLine(reason);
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

std::unique_ptr<PgConnection> PgConnection::Clone() const {
  PQconninfoOption* options = PQconninfo(connection_);
  if (options == nullptr) throw std::bad_alloc();
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || *option->val == '\0') continue;
    keywords.push_back(option->keyword);
    values.push_back(option->val);
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  std::unique_ptr<PGconn, ConnectionCloser> clone(
      PQconnectdbParams(keywords.data(), values.data(), 0));
  PQconninfoFree(options);
  if (clone == nullptr) throw std::bad_alloc();
  PQsetNoticeProcessor(clone.get(), IgnoreNotice, nullptr);
  if (PQstatus(clone.get()) != CONNECTION_OK) {
    Throw(ParseFailureMessage(PQerrorMessage(clone.get())).reason);
  }
  auto connection = std::make_unique<PgConnection>(clone.release(), data_source_);
  connection->SetAnswerWait(answer_wait_seconds_);
  return connection;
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
  ParamArrays arrays(params);
  const std::vector<std::string> texts = TerminatedTexts(params, arrays);
  if (PQsendQueryPrepared(connection_, name.c_str(), static_cast<int>(params.size()),
                          arrays.values.data(), arrays.lengths.data(), arrays.formats.data(),
                          1) == 0) {
    ThrowLost();
  }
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
