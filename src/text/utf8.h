#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF), as a PostgreSQL database in UTF8
// accepts text. A NUL byte is well-formed UTF-8 but no server text holds
// it: see also ContainsNul.
bool IsValidUtf8(std::string_view text);

// Whether every byte is ASCII (below 0x80): such text is the same in UTF-8
// and in every ANSI code page.
bool IsAscii(std::string_view text);

// A character of UTF-8 text: its code point and its length in bytes.
struct Utf8Char {
  std::uint32_t code = 0;
  std::size_t length = 0;
};
// The character that starts at byte `i` (REQUIRES: i < text.size()), or
// nullopt when the bytes there are not well-formed UTF-8.
std::optional<Utf8Char> Utf8CharAt(std::string_view text, std::size_t i);

// The columns a terminal gives the text: a combining mark none, an East
// Asian wide or full-width character and most emoji two, every other
// character one; each byte that is not well-formed UTF-8 one.
std::size_t DisplayWidth(std::string_view text);

// UTF-8 as UTF-16 (ODBC's wide calls): each byte that is not well-formed
// UTF-8 becomes U+FFFD, as no UTF-16 text can hold it.
std::u16string Utf16Of(std::string_view text);
// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8OfUtf16(std::u16string_view text);

inline bool ContainsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace quorvel
