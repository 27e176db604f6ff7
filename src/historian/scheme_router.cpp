#include "src/historian/scheme_router.h"

#include "src/historian/odbc/odbc_connection_text.h"
#include "src/text/ascii_case.h"

namespace quorvel {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeChar(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string_view> UriScheme(std::string_view text) {
  const std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0 || !IsAsciiLetter(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < end; ++i) {
    if (!IsSchemeChar(text[i])) return std::nullopt;
  }
  return text.substr(0, end);
}

bool IsSqliteConnection(std::string_view text) {
  return text.size() >= kSqlitePrefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, kSqlitePrefix.size()), kSqlitePrefix);
}

std::string_view SqlitePathOf(std::string_view text) {
  return IsSqliteConnection(text) ? text.substr(kSqlitePrefix.size()) : text;
}

std::optional<std::string_view> ConnectionScheme(std::string_view text) {
  if (IsOdbcConnection(text)) return kOdbcPrefix.substr(0, kOdbcPrefix.size() - 1);
  if (IsSqliteConnection(text)) return kSqlitePrefix.substr(0, kSqlitePrefix.size() - 1);
  return UriScheme(text);
}

std::string SchemeForm(std::string_view scheme) {
  for (const std::string_view prefix : {kOdbcPrefix, kSqlitePrefix}) {
    if (EqualsIgnoringAsciiCase(std::string(scheme) + ":", prefix)) return std::string(prefix);
  }
  return std::string(scheme) + "://";
}

bool IsUriOfScheme(std::span<const std::string_view> schemes, std::string_view text) {
  const std::optional<std::string_view> scheme = UriScheme(text);
  if (!scheme) return false;
  for (const std::string_view known : schemes) {
    if (EqualsIgnoringAsciiCase(known, *scheme)) return true;
  }
  return false;
}

}  // namespace quorvel
