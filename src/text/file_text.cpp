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

}  // namespace

std::string TextOfFile(Env& env, std::string bytes) {
  if (!env.AnsiCodePage() || bytes.starts_with(kByteOrderMark) || IsValidUtf8(bytes)) {
    return bytes;
  }
  std::string text;
  try {
    text = env.Utf8FromAnsi(bytes);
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
