#include "src/historian/libpq/password_file.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "src/historian/libpq/conninfo.h"
#include "src/platform/error.h"
#include "src/text/secure_wipe.h"

namespace quorvel::postgres {
namespace {

// Far more than any password file holds: a bound for one named by mistake.
constexpr std::uint64_t kMaxPasswordFileBytes = 64 * 1024 * 1024;

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Whether the Data Source gives `keyword` a value ("" parses as none).
bool DataSourceHas(const std::string& data_source, const char* keyword) {
  PQconninfoOption* options = PQconninfoParse(data_source.c_str(), nullptr);
  if (options == nullptr) return false;
  std::string value = ConninfoValue(options, keyword);
  PQconninfoFree(options);
  const bool has = !value.empty();
  SecureWipe(value);
  return has;
}

// libpq's matching of one field: '*' alone matches anything; otherwise
// the field, with '\' escaping the next character, must equal `value`.
// Returns where the next field starts, or npos when it does not match.
std::size_t MatchField(std::string_view line, std::size_t at, std::string_view value) {
  if (line.substr(at, 2) == "*:") return at + 2;
  std::size_t matched = 0;
  for (std::size_t i = at; i < line.size(); ++i) {
    char c = line[i];
    bool escaped = false;
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      escaped = true;
    }
    if (c == ':' && !escaped) {
      return matched == value.size() ? i + 1 : std::string_view::npos;
    }
    if (matched == value.size() || value[matched] != c) return std::string_view::npos;
    ++matched;
  }
  return std::string_view::npos;
}

enum class LineMatch { kNone, kPassword, kEmptyPassword };

LineMatch MatchLine(std::string_view line, const PasswordFileLookup& lookup) {
  std::size_t at = 0;
  for (const std::string* field : {&lookup.host, &lookup.port, &lookup.database, &lookup.user}) {
    at = MatchField(line, at, *field);
    if (at == std::string_view::npos) return LineMatch::kNone;
  }
  const bool empty = at == line.size() || line[at] == ':';
  return empty ? LineMatch::kEmptyPassword : LineMatch::kPassword;
}

LineMatch MatchFile(std::string_view content, const PasswordFileLookup& lookup) {
  while (!content.empty()) {
    const std::size_t end = std::min(content.find('\n'), content.size());
    std::string_view line = content.substr(0, end);
    content.remove_prefix(std::min(end + 1, content.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const LineMatch match = MatchLine(line, lookup);
    if (match != LineMatch::kNone) return match;
  }
  return LineMatch::kNone;
}

std::string Key(const PasswordFileLookup& lookup) {
  return lookup.host + ":" + lookup.port + ":" + lookup.database + ":" + lookup.user;
}

}  // namespace

std::optional<PasswordFileLookup> PasswordFileLookupOf(PGconn* connection) {
  PasswordFileLookup lookup;
  lookup.path = ConnectionOption(connection, "passfile");
  // The name TryConnect hands libpq for a file it skips (see
  // ConnectParams::env): the file is the one before the '/'.
  if (lookup.path.size() > 1 && lookup.path.back() == '/') lookup.path.pop_back();
  if (lookup.path.empty()) return std::nullopt;
  // Without a host libpq uses its default socket directory, which it looks
  // up as localhost.
  const bool default_host = ConnectionOption(connection, "host").empty() &&
                            ConnectionOption(connection, "hostaddr").empty();
  lookup.host = default_host ? "localhost" : Text(PQhost(connection));
  lookup.port = Text(PQport(connection));
  if (lookup.port.empty()) lookup.port = "5432";
  lookup.database = Text(PQdb(connection));
  lookup.user = Text(PQuser(connection));
  return lookup;
}

std::optional<std::string> PasswordFileProblem(Env& env, const PasswordFileLookup& lookup) {
  if (!env.PathExists(lookup.path)) return "does not exist";
  // libpq skips what is not a plain file (/dev/null, a FIFO) before it
  // looks at its mode; reading a FIFO would wait for ever. (A directory
  // cannot be read, which says as much.)
  const FileKind kind = env.KindOf(lookup.path);
  if (kind != FileKind::kRegular && kind != FileKind::kNone && kind != FileKind::kDirectory) {
    return "is ignored: it is not a plain file but " + std::string(FileKindName(kind));
  }
  std::string content;
  try {
    content = env.ReadRegularFile(lookup.path, kMaxPasswordFileBytes);
  } catch (const SystemError& e) {
    return "cannot be read: " + e.reason();
  } catch (const Error& e) {
    return "cannot be read: " + std::string(e.what());
  }
  const std::optional<unsigned> mode =
      env.ModesGuardFiles() ? env.FileMode(lookup.path) : std::nullopt;
  if (mode && (*mode & 077) != 0) {
    SecureWipe(content);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", *mode & 0777);
    return std::string("is ignored: group or world access (mode ") + octal + "); chmod 600 it";
  }
  const LineMatch match = MatchFile(content, lookup);
  SecureWipe(content);
  switch (match) {
    case LineMatch::kNone:
      return "has no line for " + Key(lookup);
    case LineMatch::kEmptyPassword:
      return "has an empty password for " + Key(lookup);
    case LineMatch::kPassword:
      break;
  }
  return std::nullopt;
}

std::optional<PasswordFileLookup> PasswordFileInPlayOf(PGconn* connection,
                                                       const std::string& data_source,
                                                       bool password_given) {
  if (password_given || DataSourceHas(data_source, "password")) return std::nullopt;
  return PasswordFileLookupOf(connection);
}

std::optional<std::string> PasswordFileWarning(Env& env, const PasswordFileLookup& lookup) {
  if (!env.PathExists(lookup.path)) return std::nullopt;
  const std::optional<std::string> problem = PasswordFileProblem(env, lookup);
  if (!problem) return std::nullopt;
  return "password file '" + lookup.path + "' " + *problem;
}

std::optional<std::string> MissingPasswordReason(Env& env,
                                                 const std::optional<PasswordFileLookup>& lookup) {
  if (!lookup) return std::nullopt;
  const std::optional<std::string> problem = PasswordFileProblem(env, *lookup);
  if (!problem) return std::nullopt;
  return "no password supplied; password file '" + lookup->path + "' " + *problem;
}

}  // namespace quorvel::postgres
