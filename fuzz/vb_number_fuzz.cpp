// The BASIC-style number conversions on arbitrary texts, checked against
// the C library's correctly rounded strtod, and numbers written by the
// program read back.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/text/blanks.h"
#include "src/text/number_format.h"
#include "src/text/vb_number.h"

namespace quorvel {
namespace {

using fuzz::Printable;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// The longest prefix of `text` that is [sign] digits [. digits] [exponent]
// with at least one digit, written for strtod (D as e); "" when there is
// none. An exponent letter counts only with digits after it (and its sign).
std::string DecimalPrefix(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) ++digits;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && IsDigit(text[at]); ++at) ++digits;
  }
  if (digits == 0) return {};
  std::string prefix(text.substr(0, at));
  if (at < text.size() && IsExponentLetter(text[at])) {
    std::size_t exponent_at = at + 1;
    if (exponent_at < text.size() && (text[exponent_at] == '+' || text[exponent_at] == '-')) {
      ++exponent_at;
    }
    std::size_t end = exponent_at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end > exponent_at) prefix += "e" + std::string(text.substr(at + 1, end - at - 1));
  }
  return prefix;
}

std::string WithoutSkippedCharacters(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') kept += c;
  }
  return kept;
}

// The value of &H/&O digits as VbVal defines it, or nullopt on more than
// 32 bits.
std::optional<double> RadixValue(std::string_view digits, int radix) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    int digit = radix;
    if (IsDigit(c)) digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= radix) break;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// What VbVal must give for a text: nullopt for an overflow. `tiny` is set
// when strtod gives a value below the normal range, which VbVal may give as
// 0 instead.
std::optional<double> ExpectedVal(std::string_view text, bool& tiny) {
  tiny = false;
  const std::string kept = WithoutSkippedCharacters(text);
  if (kept.starts_with('&')) {
    if (kept.size() < 2) return 0.0;
    const char prefix = kept[1];
    if (prefix == 'H' || prefix == 'h') return RadixValue(std::string_view(kept).substr(2), 16);
    if (prefix == 'O' || prefix == 'o') return RadixValue(std::string_view(kept).substr(2), 8);
    return 0.0;
  }
  const std::string prefix = DecimalPrefix(kept);
  if (prefix.empty()) return 0.0;
  errno = 0;
  const double value = std::strtod(prefix.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  tiny = std::fabs(value) < DBL_MIN;
  return value;
}

void CheckVal(std::string_view text) {
  double value = 0;
  const std::optional<Error> error = fuzz::ErrorOf([&] { value = VbVal(text); });
  bool tiny = false;
  const std::optional<double> expected = ExpectedVal(text, tiny);
  const std::string where = "VbVal(" + Printable(text) + ")";
  if (error) {
    QUORVEL_FUZZ_CHECK(
        error->number() == kErrorOverflow,
        where + " threw error " + std::to_string(error->number()) + ": " + error->description());
    QUORVEL_FUZZ_CHECK(!expected, where + " overflowed, but the number is " +
                                      std::to_string(expected.value_or(0)));
    return;
  }
  QUORVEL_FUZZ_CHECK(expected, where + " gave " + std::to_string(value) + " instead of overflow");
  QUORVEL_FUZZ_CHECK(
      value == *expected || (tiny && value == 0),
      where + " gave " + std::to_string(value) + " instead of " + std::to_string(*expected));
  // Rounding into 32 bits: half to even, within range, or overflow.
  std::int32_t rounded = 0;
  const std::optional<Error> round_error =
      fuzz::ErrorOf([&] { rounded = RoundToInt32(value, "the count"); });
  const double nearest = std::nearbyint(value);  // the default mode rounds half to even
  const bool in_range = nearest >= -2147483648.0 && nearest <= 2147483647.0;
  QUORVEL_FUZZ_CHECK(round_error.has_value() == !in_range,
                     "RoundToInt32 of " + where + (round_error ? " failed" : " passed"));
  if (round_error) {
    QUORVEL_FUZZ_CHECK(round_error->number() == kErrorOverflow &&
                           std::string_view(round_error->description()).find("the count") !=
                               std::string_view::npos,
                       "RoundToInt32 error of " + where + ": " + round_error->description());
  } else {
    QUORVEL_FUZZ_CHECK(rounded == nearest, "RoundToInt32 of " + where + " gave " +
                                               std::to_string(rounded) + " instead of " +
                                               std::to_string(nearest));
  }
}

// The text for strtod when all of `text` is one decimal number: [sign]
// digits [. digits] [(E|D) [sign] digits], at least one mantissa digit.
std::optional<std::string> WholeDecimal(std::string_view text) {
  std::string prefix = DecimalPrefix(text);
  std::string normal(text);
  for (char& c : normal) {
    if (IsExponentLetter(c)) c = 'e';
  }
  if (prefix.empty() || prefix != normal) return std::nullopt;
  return prefix;
}

// VbCInt16 takes one whole decimal number between blanks, nothing else.
void CheckCInt16(std::string_view text) {
  std::int16_t value = 0;
  const std::optional<Error> error = fuzz::ErrorOf([&] { value = VbCInt16(text, "the part"); });
  const std::optional<std::string> number = WholeDecimal(TrimBlanks(text));
  const std::string where = "VbCInt16(" + Printable(text) + ")";
  if (!number) {
    QUORVEL_FUZZ_CHECK(
        error && error->number() == kErrorTypeMismatch,
        where + " is not one number, yet " +
            (error ? "threw " + std::to_string(error->number()) : "gave " + std::to_string(value)));
    return;
  }
  const double nearest = std::nearbyint(std::strtod(number->c_str(), nullptr));
  const bool in_range = nearest >= -32768.0 && nearest <= 32767.0;
  if (!in_range) {
    QUORVEL_FUZZ_CHECK(
        error && error->number() == kErrorOverflow,
        where + " is outside 16 bits, yet " +
            (error ? "threw " + std::to_string(error->number()) : "gave " + std::to_string(value)));
    return;
  }
  QUORVEL_FUZZ_CHECK(!error && value == nearest,
                     where +
                         (error ? " threw " + std::string(error->description())
                                : " gave " + std::to_string(value)) +
                         " instead of " + std::to_string(nearest));
}

// Numbers the program writes read back to the same value.
void CheckWrittenNumbers(FuzzedDataProvider& data) {
  const auto integer = data.ConsumeIntegral<std::int32_t>();
  const std::string integer_text = std::to_string(integer);
  QUORVEL_FUZZ_CHECK(VbVal(integer_text) == integer, "VbVal(" + integer_text + ")");
  QUORVEL_FUZZ_CHECK(RoundToInt32(VbVal(integer_text), "n") == integer,
                     "RoundToInt32(VbVal(" + integer_text + "))");

  // Any bit pattern, subnormals included.
  const auto real = std::bit_cast<double>(data.ConsumeIntegral<std::uint64_t>());
  char buffer[kMaxNumberChars];
  const std::string real_text(buffer, WriteShortest(buffer, real));
  if (std::isfinite(real)) {
    QUORVEL_FUZZ_CHECK(VbVal(real_text) == real, "VbVal(WriteShortest) of " + real_text);
  }
  const auto single = std::bit_cast<float>(data.ConsumeIntegral<std::uint32_t>());
  const std::string single_text(buffer, WriteShortest(buffer, single));
  if (std::isfinite(single)) {
    QUORVEL_FUZZ_CHECK(static_cast<float>(VbVal(single_text)) == single,
                       "VbVal(WriteShortest) of the float " + single_text);
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  quorvel::CheckVal(text);
  quorvel::CheckCInt16(text);
  FuzzedDataProvider data(bytes, size);
  quorvel::CheckWrittenNumbers(data);
  return 0;
}
