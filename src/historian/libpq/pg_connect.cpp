#include "src/historian/libpq/pg_connect.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "src/historian/data_source_mask.h"
#include "src/historian/libpq/conninfo.h"
#include "src/historian/libpq/server_message.h"
#include "src/platform/socket_wait.h"
#include "src/text/ascii_case.h"
#include "src/text/blanks.h"
#include "src/text/one_line.h"

namespace quorvel::postgres {
namespace {

// libpq would print notices and warnings on standard error while it
// connects; the program says nothing on the console.
void IgnoreNotice(void*, const char*) {}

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
    line = TrimBlanksTabsAndTrailingCr(line);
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

// Whether the connection may go on without SSL, or without verifying the
// server's certificate, when it cannot have them: only "require" and the
// "verify-" modes demand them.
bool DemandsSsl(PGconn* connection) {
  const std::string mode = ConnectionOption(connection, "sslmode");
  return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

// The connect_timeout libpq found in the URI, a service file or the
// environment, or `fallback` when none set it; at least 2 seconds, as
// libpq has it, and 0 for none.
int EffectiveConnectTimeout(PGconn* connection, int fallback) {
  const std::string text = ConnectionOption(connection, "connect_timeout");
  int seconds = fallback;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size()) seconds = value;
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
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout_seconds > 0) {
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  }
  ConnectProgress progress;
  progress.last_state = PQstatus(connection);
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  for (;;) {
    if (status == PGRES_POLLING_OK || status == PGRES_POLLING_FAILED) return progress;
    const SocketReady ready =
        status == PGRES_POLLING_READING ? SocketReady::kToRead : SocketReady::kToWrite;
    if (!WaitForSocket(PQsocket(connection), ready, deadline)) {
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
  const std::string ports = ConnectionOption(connection, "port");
  std::string_view list(ports);
  for (;;) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string_view port = list.substr(0, comma);
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (!port.empty() &&
        (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)) {
      return false;
    }
    if (comma == list.size()) return true;
    list.remove_prefix(comma + 1);
  }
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
  if (failed_at_once && NoHostExists(ConnectionOption(connection, "host"),
                                     ConnectionOption(connection, "hostaddr"), look_up)) {
    return ConnectFailure::kUnknownHost;
  }
  return ConnectFailure::kUnreachable;
}

}  // namespace

namespace {

// The password file the data source or PGPASSFILE names ("" for none: libpq
// then reads ~/.pgpass).
std::string NamedPasswordFile(const std::string& data_source) {
  std::string named;
  if (PQconninfoOption* options = PQconninfoParse(data_source.c_str(), nullptr)) {
    named = ConninfoValue(options, "passfile");
    PQconninfoFree(options);
  }
  if (!named.empty()) return named;
  if (PQconninfoOption* defaults = PQconndefaults()) {
    named = ConninfoValue(defaults, "passfile");
    PQconninfoFree(defaults);
  }
  return named;
}

// The name to hand libpq for a password file it would skip with a raw
// WARNING on standard error as not a plain file (/dev/null, a FIFO): the
// same name with a '/' after it, which no such file answers (ENOTDIR), so
// that libpq skips it without a word; PasswordFileLookupOf takes the '/'
// off again. "" to leave libpq the file as named.
std::string QuietPasswordFile(Env& env, const std::string& data_source) {
  const std::string named = NamedPasswordFile(data_source);
  if (named.empty() || named.back() == '/') return "";
  const FileKind kind = env.KindOf(named);
  const bool skipped_as_no_plain_file =
      kind != FileKind::kNone && kind != FileKind::kRegular && kind != FileKind::kDirectory;
  return skipped_as_no_plain_file ? named + "/" : "";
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
  // libpq would skip such a file either way: only its WARNING goes.
  const std::string quiet_password_file =
      params.env != nullptr ? QuietPasswordFile(*params.env, data_source) : "";
  if (!quiet_password_file.empty()) {
    keywords.push_back("passfile");
    values.push_back(quiet_password_file.c_str());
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

std::unique_ptr<PgConnection> ConnectLike(const PgConnection& model) {
  PQconninfoOption* options = PQconninfo(model.get());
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
    model.Throw(ParseFailureMessage(PQerrorMessage(clone.get())).reason);
  }
  auto connection = std::make_unique<PgConnection>(clone.release(), model.data_source());
  connection->SetAnswerWait(model.answer_wait_seconds());
  return connection;
}

}  // namespace quorvel::postgres
