#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Letter case of ASCII only: names in settings files, connection strings
// and queries are compared this way, and other bytes stand for themselves.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The text with its ASCII letters in lower case: a key under which names
// that differ only in ASCII case are one.
inline std::string AsciiLowerCase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

}  // namespace quorvel
