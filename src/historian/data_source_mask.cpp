#include "src/historian/data_source_mask.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/historian/odbc/odbc_connection_text.h"
#include "src/historian/scheme_router.h"
#include "src/text/ascii_case.h"

namespace quorvel {
namespace {

constexpr std::string_view kMask = "****";
constexpr std::size_t kShortSecret = 3;

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlankOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the part after "SCHEME://" starts, or npos when the text does not
// start with a scheme: a letter, then letters, digits, '+', '-' or '.'.
// Any scheme counts, so that a misspelt one ("postgresq://") hides its
// password too.
std::size_t UriRestStart(std::string_view text) {
  const std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0 || !IsAsciiLetter(text[0])) {
    return std::string_view::npos;
  }
  for (std::size_t i = 1; i < end; ++i) {
    const char c = text[i];
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::string_view::npos;
    }
  }
  return end + 3;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = AsciiLower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// %XX decoded; a '%' that does not start a valid escape stands for itself.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

// Where a value that starts at `begin` ends: a value in apostrophes at its
// closing apostrophe (a backslash escapes the next character, as libpq
// reads keyword=value pairs), any other at the next blank, line break or
// '&' (the next URI parameter), or at the end of the text.
std::size_t ValueEnd(std::string_view text, std::size_t begin) {
  if (begin < text.size() && text[begin] == '\'') {
    for (std::size_t i = begin + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '\'') {
        return i + 1;
      }
    }
    return text.size();
  }
  std::size_t end = begin;
  while (end < text.size() && !IsBlankOrBreak(text[end]) && text[end] != '&') ++end;
  return end;
}

// The value of every pair "password=value" of the text: a URI parameter
// (after '?' or '&', the key percent-decoded) or a keyword=value pair
// (after a blank or at the start, blanks allowed around the '='). The key
// is matched without regard to case.
void AddPasswordPairs(std::string_view text, std::vector<Span>& spans) {
  for (std::size_t key = 0; key < text.size(); ++key) {
    if (key > 0 && !IsBlankOrBreak(text[key - 1]) && text[key - 1] != '?' && text[key - 1] != '&' &&
        text[key - 1] != ';') {
      continue;
    }
    std::size_t equals = key;
    while (equals < text.size() && text[equals] != '=' && text[equals] != '&' &&
           !IsBlankOrBreak(text[equals])) {
      ++equals;
    }
    if (equals == key) continue;
    const std::string_view name = text.substr(key, equals - key);
    while (equals < text.size() && (text[equals] == ' ' || text[equals] == '\t')) ++equals;
    if (equals >= text.size() || text[equals] != '=') continue;
    if (!EqualsIgnoringAsciiCase(PercentDecoded(name), "password")) continue;
    std::size_t value = equals + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    const std::size_t end = ValueEnd(text, value);
    if (value < end) spans.push_back({value, end});
  }
}

// Every span of `text` that may hold a password, overlaps and all: in a
// URI the user information's password read generously (to the last '@')
// and as libpq reads it (to the first '@' before any '/'); in any text the
// values of password pairs.
std::vector<Span> PasswordSpans(std::string_view text) {
  std::vector<Span> spans;
  AddPasswordPairs(text, spans);
  const std::size_t rest = UriRestStart(text);
  if (rest == std::string_view::npos) return spans;
  const std::size_t colon = text.find(':', rest);
  const std::size_t last_at = text.rfind('@');
  if (colon == std::string_view::npos) return spans;
  if (last_at != std::string_view::npos && last_at > rest && colon + 1 < last_at) {
    spans.push_back({colon + 1, last_at});
  }
  const std::size_t first_end = text.find_first_of("@/", rest);
  if (first_end != std::string_view::npos && text[first_end] == '@' && colon + 1 < first_end) {
    spans.push_back({colon + 1, first_end});
  }
  return spans;
}

// The spans of `text` that hold a password, in order, without overlaps.
std::vector<Span> SecretSpans(std::string_view text) {
  std::vector<Span> spans = PasswordSpans(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// A text to replace wherever it occurs, and its replacement.
struct Replacement {
  std::string from;
  std::string to;
};

// `text` with every occurrence of a replacement's `from` replaced, in one
// pass over the text as given, the longest `from` first where several
// start at one place. Nothing replaced is looked at again, so a mask that
// holds a secret (a secret of asterisks) is not masked anew: replacing one
// secret after the other in the text as it grew could take it to
// thousands of times its length.
std::string ReplacedOnce(std::string_view text, const std::vector<Replacement>& replacements) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Replacement* best = nullptr;
    for (const Replacement& r : replacements) {
      if (r.from.empty() || (best != nullptr && r.from.size() <= best->from.size())) continue;
      if (text.compare(at, r.from.size(), r.from) == 0) best = &r;
    }
    if (best == nullptr) {
      out.push_back(text[at++]);
      continue;
    }
    out += best->to;
    at += best->from.size();
  }
  return out;
}

// How a secret is masked in a message: wherever it occurs, or, when it is
// so short that it could be any word, only where the message quotes it.
void AddSecret(std::vector<Replacement>& replacements, const std::string& secret) {
  if (secret.empty()) return;
  if (secret.size() >= kShortSecret) {
    replacements.push_back({secret, std::string(kMask)});
  } else {
    replacements.push_back({"\"" + secret + "\"", "\"" + std::string(kMask) + "\""});
  }
}

// `message` with the data source shown masked and each secret masked
// wherever the rules of AddSecret find it (also in the masked data source:
// a user or host that spells the password).
std::string MaskedIn(std::string_view message, std::string_view data_source,
                     std::vector<Replacement> secrets) {
  const std::string masked_source = ReplacedOnce(MaskDataSource(data_source), secrets);
  secrets.push_back({std::string(data_source), masked_source});
  return ReplacedOnce(message, secrets);
}

// libpq's keywords (those of libpq 15's PQconndefaults, and of the
// versions after it), which its keyword=value form is made of.
constexpr std::string_view kLibpqKeywords[] = {"service",
                                               "user",
                                               "password",
                                               "passfile",
                                               "channel_binding",
                                               "connect_timeout",
                                               "dbname",
                                               "host",
                                               "hostaddr",
                                               "port",
                                               "client_encoding",
                                               "options",
                                               "application_name",
                                               "fallback_application_name",
                                               "keepalives",
                                               "keepalives_idle",
                                               "keepalives_interval",
                                               "keepalives_count",
                                               "tcp_user_timeout",
                                               "sslmode",
                                               "sslcompression",
                                               "sslcert",
                                               "sslkey",
                                               "sslpassword",
                                               "sslrootcert",
                                               "sslcrl",
                                               "sslcrldir",
                                               "sslsni",
                                               "requirepeer",
                                               "ssl_min_protocol_version",
                                               "ssl_max_protocol_version",
                                               "gssencmode",
                                               "krbsrvname",
                                               "gsslib",
                                               "replication",
                                               "target_session_attrs",
                                               "requiressl",
                                               "require_auth",
                                               "sslcertmode",
                                               "load_balance_hosts",
                                               "gssdelegation",
                                               "sslnegotiation",
                                               "min_protocol_version",
                                               "max_protocol_version",
                                               "scram_client_key",
                                               "scram_server_key"};

bool IsLibpqKeyword(std::string_view word) {
  return std::find(std::begin(kLibpqKeywords), std::end(kLibpqKeywords), word) !=
         std::end(kLibpqKeywords);
}

// The blanks libpq's parser skips between pairs (isspace in the C locale).
bool IsLibpqBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where a value that starts at `at` ends, as libpq reads it: one in
// apostrophes after its closing one, any other at the next blank; a '\'
// takes the character after it. npos for an apostrophe that is never
// closed, which libpq refuses.
std::size_t LibpqValueEnd(std::string_view text, std::size_t at) {
  const bool quoted = at < text.size() && text[at] == '\'';
  if (quoted) ++at;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\\') {
      at += 2;
    } else if (quoted && c == '\'') {
      return at + 1;
    } else if (!quoted && IsLibpqBlank(c)) {
      return at;
    } else {
      ++at;
    }
  }
  return quoted ? std::string_view::npos : text.size();
}

}  // namespace

bool IsKeywordValueConnection(std::string_view data_source) {
  if (UriRestStart(data_source) != std::string_view::npos) return false;
  bool any_pair = false;
  std::size_t i = 0;
  for (;;) {
    while (i < data_source.size() && IsLibpqBlank(data_source[i])) ++i;
    if (i == data_source.size()) return any_pair;
    const std::size_t key = i;
    while (i < data_source.size() && data_source[i] != '=' && !IsLibpqBlank(data_source[i])) ++i;
    if (!IsLibpqKeyword(data_source.substr(key, i - key))) return false;
    while (i < data_source.size() && IsLibpqBlank(data_source[i])) ++i;
    if (i == data_source.size() || data_source[i] != '=') return false;
    ++i;
    while (i < data_source.size() && IsLibpqBlank(data_source[i])) ++i;
    i = LibpqValueEnd(data_source, i);
    if (i == std::string_view::npos) return false;
    any_pair = true;
  }
}

bool UriUserPartHoldsDelimiter(std::string_view uri) {
  const std::size_t rest = UriRestStart(uri);
  if (rest == std::string_view::npos) return false;
  const std::size_t at = uri.find('@', rest);
  if (at == std::string_view::npos) return false;
  return uri.substr(rest, at - rest).find_first_of("/?#") != std::string_view::npos;
}

std::string MaskDataSource(std::string_view data_source) {
  if (IsOdbcConnection(data_source)) return MaskOdbcText(data_source);
  // A file's path, which holds no login.
  if (IsSqliteConnection(data_source)) return std::string(data_source);
  std::string masked(data_source);
  const std::vector<Span> spans = SecretSpans(data_source);
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    masked.replace(span->begin, span->end - span->begin, kMask);
  }
  return masked;
}

std::string MaskDataSourceIn(std::string_view message, std::string_view data_source) {
  if (IsSqliteConnection(data_source)) return std::string(message);
  std::vector<Replacement> secrets;
  if (IsOdbcConnection(data_source)) {
    for (const OdbcAttribute& attribute : ParseOdbcText(OdbcTextOf(data_source))) {
      if (EqualsIgnoringAsciiCase(attribute.key, "PWD") ||
          EqualsIgnoringAsciiCase(attribute.key, "PASSWORD")) {
        AddSecret(secrets, attribute.value);
      }
    }
    return MaskedIn(message, data_source, std::move(secrets));
  }
  const std::vector<Span> spans = PasswordSpans(data_source);
  if (spans.empty()) return std::string(message);
  for (const Span& span : spans) {
    const std::string raw(data_source.substr(span.begin, span.end - span.begin));
    AddSecret(secrets, raw);
    AddSecret(secrets, PercentDecoded(raw));
  }
  return MaskedIn(message, data_source, std::move(secrets));
}

}  // namespace quorvel
