#include "src/historian/odbc/odbc_connection_text.h"

#include "src/text/ascii_case.h"

namespace quorvel {
namespace {

constexpr std::string_view kMask = "****";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsSecretKey(std::string_view key) {
  return EqualsIgnoringAsciiCase(key, "PWD") || EqualsIgnoringAsciiCase(key, "PASSWORD");
}

bool IsLoginKey(std::string_view key) {
  return IsSecretKey(key) || EqualsIgnoringAsciiCase(key, "UID") ||
         EqualsIgnoringAsciiCase(key, "USER");
}

// One attribute as the text holds it: where its key, its value and its
// end lie.
struct Span {
  std::size_t key_begin = 0;
  std::size_t value_begin = 0;  // npos: no '='
  std::size_t value_end = 0;
  std::size_t end = 0;  // the ';' after it, or the text's end
};

// Where the value that starts at `begin` ends: a braced value at its
// closing brace (a doubled '}' stays inside; an unclosed one runs to the
// end), any other at the next ';'.
std::size_t ValueEnd(std::string_view text, std::size_t begin) {
  std::size_t i = begin;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '{') {
    for (++i; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
        continue;
      }
      return i + 1;
    }
    return text.size();
  }
  const std::size_t semicolon = text.find(';', i);
  return semicolon == std::string_view::npos ? text.size() : semicolon;
}

std::vector<Span> Spans(std::string_view text) {
  std::vector<Span> spans;
  std::size_t at = 0;
  while (at < text.size()) {
    Span span;
    span.key_begin = at;
    const std::size_t equals = text.find_first_of("=;", at);
    if (equals == std::string_view::npos || text[equals] == ';') {
      span.value_begin = std::string_view::npos;
      span.end = equals == std::string_view::npos ? text.size() : equals;
      span.value_end = span.end;
    } else {
      span.value_begin = equals + 1;
      span.value_end = ValueEnd(text, span.value_begin);
      const std::size_t semicolon = text.find(';', span.value_end);
      span.end = semicolon == std::string_view::npos ? text.size() : semicolon;
    }
    spans.push_back(span);
    at = span.end + 1;
  }
  return spans;
}

std::string Unbraced(std::string_view value) {
  value = Trimmed(value);
  if (value.empty() || value.front() != '{') return std::string(value);
  value.remove_prefix(1);
  if (!value.empty() && value.back() == '}') value.remove_suffix(1);
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    plain.push_back(value[i]);
    if (value[i] == '}' && i + 1 < value.size() && value[i + 1] == '}') ++i;
  }
  return plain;
}

std::string_view KeyOf(std::string_view text, const Span& span) {
  const std::size_t end =
      span.value_begin == std::string_view::npos ? span.end : span.value_begin - 1;
  return Trimmed(text.substr(span.key_begin, end - span.key_begin));
}

}  // namespace

std::vector<OdbcAttribute> ParseOdbcText(std::string_view text) {
  std::vector<OdbcAttribute> attributes;
  for (const Span& span : Spans(text)) {
    if (span.value_begin == std::string_view::npos) continue;
    const std::string_view key = KeyOf(text, span);
    if (key.empty()) continue;
    attributes.push_back(
        {std::string(key),
         Unbraced(text.substr(span.value_begin, span.value_end - span.value_begin))});
  }
  return attributes;
}

std::string OdbcBraced(std::string_view value) {
  std::string braced = "{";
  for (const char c : value) {
    braced.push_back(c);
    if (c == '}') braced.push_back('}');
  }
  return braced + "}";
}

std::string OdbcValue(std::string_view value) {
  const bool needs_braces =
      !value.empty() &&
      (value.find(';') != std::string_view::npos || value.front() == '{' || value.front() == ' ' ||
       value.front() == '\t' || value.back() == ' ' || value.back() == '\t');
  return needs_braces ? OdbcBraced(value) : std::string(value);
}

std::string OdbcWithLogin(std::string_view text, std::string_view user, std::string_view password) {
  if (user.empty() && password.empty()) return std::string(text);
  std::string kept;
  for (const Span& span : Spans(text)) {
    const std::string_view part = Trimmed(text.substr(span.key_begin, span.end - span.key_begin));
    if (part.empty()) continue;
    if (span.value_begin != std::string_view::npos && IsLoginKey(KeyOf(text, span))) continue;
    kept += std::string(part) + ";";
  }
  if (!user.empty()) kept += "UID=" + OdbcValue(user) + ";";
  if (!password.empty()) kept += "PWD=" + OdbcValue(password) + ";";
  return kept;
}

std::optional<std::string> OdbcAttributeValue(std::string_view text, std::string_view key) {
  for (OdbcAttribute& attribute : ParseOdbcText(text)) {
    if (EqualsIgnoringAsciiCase(attribute.key, key)) return std::move(attribute.value);
  }
  return std::nullopt;
}

std::optional<std::string> OdbcLoginUser(std::string_view text) {
  for (OdbcAttribute& attribute : ParseOdbcText(text)) {
    if (IsLoginKey(attribute.key) && !IsSecretKey(attribute.key)) {
      return std::move(attribute.value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> OdbcLoginGivenTwice(std::string_view text) {
  std::vector<std::string> users;
  std::vector<std::string> passwords;
  for (const OdbcAttribute& attribute : ParseOdbcText(text)) {
    if (!IsLoginKey(attribute.key)) continue;
    (IsSecretKey(attribute.key) ? passwords : users).push_back(attribute.key);
  }
  if (users.size() > 1) return "the user (" + users[0] + " and " + users[1] + ")";
  if (passwords.size() > 1) return "the password (" + passwords[0] + " and " + passwords[1] + ")";
  return std::nullopt;
}

std::string OdbcDataSourceLabel(std::string_view text) {
  if (std::optional<std::string> dsn = OdbcAttributeValue(text, "DSN")) return *dsn;
  if (std::optional<std::string> driver = OdbcAttributeValue(text, "Driver")) return *driver;
  return "without DSN or driver";
}

bool IsOdbcConnection(std::string_view data_source) {
  return data_source.size() >= kOdbcPrefix.size() &&
         EqualsIgnoringAsciiCase(data_source.substr(0, kOdbcPrefix.size()), kOdbcPrefix);
}

std::string_view OdbcTextOf(std::string_view data_source) {
  return IsOdbcConnection(data_source) ? data_source.substr(kOdbcPrefix.size()) : data_source;
}

std::string MaskOdbcText(std::string_view text) {
  std::string masked;
  std::size_t copied = 0;
  for (const Span& span : Spans(text)) {
    if (span.value_begin == std::string_view::npos || !IsSecretKey(KeyOf(text, span))) continue;
    if (span.value_end <= span.value_begin) continue;
    masked += text.substr(copied, span.value_begin - copied);
    masked += kMask;
    copied = span.value_end;
  }
  masked += text.substr(copied);
  return masked;
}

}  // namespace quorvel
