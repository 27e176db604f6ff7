#include "src/text/number_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "src/text/shortest_float.h"

namespace quorvel {
namespace {

// The sign frame of the log: a blank or '-', the digits, a blank.
std::string InLogFrame(std::string_view signed_text) {
  std::string framed;
  framed.reserve(signed_text.size() + 2);
  if (signed_text.empty() || signed_text.front() != '-') framed += ' ';
  framed += signed_text;
  framed += ' ';
  return framed;
}

}  // namespace

char* WriteShortest(char* out, double value) {
  return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

char* WriteShortest(char* out, float value) { return WriteShortestFloat(out, value); }

char* WriteInteger(char* out, std::int64_t value) {
  return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

std::string LogNumber(std::int64_t value) {
  char digits[kMaxNumberChars];
  return InLogFrame(std::string_view(digits, WriteInteger(digits, value) - digits));
}

std::string LogReal(double value) {
  if (!std::isfinite(value)) {
    char text[kMaxNumberChars];
    return InLogFrame(std::string_view(text, WriteShortest(text, value) - text));
  }
  // The plain form of the largest double has 309 digits before the period.
  char text[400];
  const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
  std::string_view shown(text, static_cast<std::size_t>(end - text));
  while (shown.back() == '0') shown.remove_suffix(1);
  if (shown.back() == '.') shown.remove_suffix(1);
  // A small negative value that rounds to zero is zero, without a sign.
  if (shown == "-0") shown = "0";
  return InLogFrame(shown);
}

}  // namespace quorvel
