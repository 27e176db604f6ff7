#include "src/text/printable.h"

#include <cstddef>

namespace quorvel {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The length of the UTF-8 sequence at `i` when it is a C1 control
// (C2 80..C2 9F) or U+2028/U+2029 (E2 80 A8, E2 80 A9), else 0.
std::size_t InvisibleSequenceAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  if (left >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
  if (left >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) {
    return 3;
  }
  return 0;
}

void AppendHex(std::string& out, unsigned value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

bool NeedsEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsControlByte(static_cast<unsigned char>(text[i])) || InvisibleSequenceAt(text, i) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  if (!NeedsEscapes(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsControlByte(byte)) {
      out += "\\x";
      AppendHex(out, byte, 2);
      ++i;
      continue;
    }
    const std::size_t length = InvisibleSequenceAt(text, i);
    if (length == 0) {
      out += text[i];
      ++i;
      continue;
    }
    const unsigned code =
        length == 2 ? (byte & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu)
                    : 0x2000u | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    out += "\\u";
    AppendHex(out, code, 4);
    i += length;
  }
  return out;
}

}  // namespace quorvel
