#include "src/text/file_text.h"

#include <cstdint>
#include <optional>

#include "src/text/secure_wipe.h"
#include "src/text/utf8.h"

namespace quorvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// `text` in the ANSI code page, each character the code page cannot hold
// (and each byte that is not UTF-8, as nullopt) written by `unheld`. The
// whole text is converted in one call; only text that holds such a
// character is gone through character by character.
template <typename Unheld>
std::string InAnsi(Env& env, std::string_view text, Unheld unheld) {
  if (IsAscii(text)) return std::string(text);
  if (std::optional<std::string> whole = env.AnsiFromUtf8(text)) return std::move(*whole);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<Utf8Char> character = Utf8CharAt(text, i);
    if (!character) {
      unheld(out, std::nullopt, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const std::string_view piece = text.substr(i, character->length);
    if (character->length == 1) {
      out += piece;
    } else if (std::optional<std::string> held = env.AnsiFromUtf8(piece)) {
      out += *held;
    } else {
      unheld(out, character->code, 0);
    }
    i += character->length;
  }
  return out;
}

constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 text after its byte-order mark as UTF-8: an unpaired surrogate,
// and an odd last byte, become U+FFFD.
std::string Utf8OfUtf16(std::string_view units, bool big_endian) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  const auto unit_at = [&](std::size_t i) -> std::uint32_t {
    const auto first = static_cast<unsigned char>(units[i]);
    const auto second = static_cast<unsigned char>(units[i + 1]);
    return big_endian ? (first << 8 | second) : (second << 8 | first);
  };
  std::string out;
  out.reserve(units.size());
  std::size_t i = 0;
  for (; i + 1 < units.size(); i += 2) {
    const std::uint32_t unit = unit_at(i);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < units.size()) {
      const std::uint32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
  }
  if (i < units.size()) AppendUtf8(out, kReplacement);
  return out;
}

// The file's text as UTF-8, by the rule of TextOfFile on a host with an
// ANSI code page.
std::string DecodedOnWindows(Env& env, std::string_view bytes) {
  // Notepad's "UTF-16 LE" (its former "Unicode") and "UTF-16 BE": read as
  // such, not as the code page's bytes, in which no key would be found.
  if (bytes.starts_with(kUtf16LittleMark)) return Utf8OfUtf16(bytes.substr(2), false);
  if (bytes.starts_with(kUtf16BigMark)) return Utf8OfUtf16(bytes.substr(2), true);
  return env.Utf8FromAnsi(bytes);
}

}  // namespace

std::string TextOfFile(Env& env, std::string bytes) {
  if (!env.AnsiCodePage() || bytes.starts_with(kByteOrderMark) || IsValidUtf8(bytes)) {
    return bytes;
  }
  std::string text;
  try {
    text = DecodedOnWindows(env, bytes);
  } catch (...) {
    SecureWipe(bytes);
    throw;
  }
  SecureWipe(bytes);
  return text;
}

FileTextEncoder::FileTextEncoder(Env& env, FileEncoding encoding) {
  if (encoding == FileEncoding::kUtf8) return;
  env_ = &env;
  code_page_ = env.AnsiCodePage().value_or(0);
}

std::string FileTextEncoder::ForFile(std::string_view text, bool& replaced) const {
  if (is_utf8()) return std::string(text);
  return InAnsi(*env_, text, [&](std::string& out, std::optional<std::uint32_t>, unsigned char) {
    out += '?';
    replaced = true;
  });
}

std::string FileTextEncoder::ForLog(std::string_view text) const {
  if (is_utf8()) return std::string(text);
  return InAnsi(*env_, text,
                [](std::string& out, std::optional<std::uint32_t> code, unsigned char byte) {
                  if (!code) {
                    out += "\\x";
                    AppendHex(out, byte, 2);
                  } else if (*code <= 0xFFFF) {
                    out += "\\u";
                    AppendHex(out, *code, 4);
                  } else {
                    out += "\\U";
                    AppendHex(out, *code, 8);
                  }
                });
}

}  // namespace quorvel
