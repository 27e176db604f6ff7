#include "src/text/vb_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "src/platform/error.h"
#include "src/text/blanks.h"
#include "src/text/number_format.h"

namespace quorvel {
namespace {

// Enough significant digits to decide the rounding of any double (the
// longest exact decimal expansion that matters has 767), plus margin.
constexpr std::size_t kMaxSignificantDigits = 800;
// Exponents are saturated here: far beyond any double, far from int64 limits.
constexpr std::int64_t kExponentLimit = 1'000'000'000;
// Texts quoted in error descriptions are cut to this many bytes.
constexpr std::size_t kMaxQuotedBytes = 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of a decimal number as they are read. The value is
// 0.<digits_> * 10^point_, where digits_ starts at the first non-zero digit.
// Digits past kMaxSignificantDigits are not kept; a non-zero one among them
// is remembered as a sticky digit, which is enough for correct rounding.
class DecimalNumber {
 public:
  void set_negative(bool negative) { negative_ = negative; }

  void AddDigit(char c, bool in_fraction) {
    if (digits_.empty() && c == '0') {
      if (in_fraction) --point_;
      return;
    }
    if (!in_fraction) ++point_;
    if (digits_.size() < kMaxSignificantDigits) {
      digits_ += c;
    } else if (c != '0') {
      sticky_ = true;
    }
  }

  void AddExponent(std::int64_t exponent) { point_ += exponent; }

  // False when the value lies beyond the range of a double. A value too
  // small for a double is 0.
  bool ToDouble(double& value) const {
    value = 0.0;
    if (digits_.empty() || point_ < -323) return true;
    // 0.1 * 10^310 is beyond the largest double.
    if (point_ > 309) return false;
    std::string text = "0.";
    text += digits_;
    if (sticky_) text += '1';
    text += 'e';
    text += std::to_string(point_);
    double magnitude = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error == std::errc::result_out_of_range) return point_ <= 0;
    value = negative_ ? -magnitude : magnitude;
    return true;
  }

 private:
  std::string digits_;
  bool sticky_ = false;
  bool negative_ = false;
  std::int64_t point_ = 0;
};

// Reads a text character by character, skipping the characters that the
// lenient reading ignores (blanks, tabs, line feeds) when asked to.
class Cursor {
 public:
  Cursor(std::string_view text, bool skip_white) : text_(text), skip_white_(skip_white) { Skip(); }

  bool AtEnd() const { return position_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[position_]; }
  void Advance() {
    ++position_;
    Skip();
  }

 private:
  void Skip() {
    if (!skip_white_) return;
    while (position_ < text_.size() &&
           (text_[position_] == ' ' || text_[position_] == '\t' || text_[position_] == '\n')) {
      ++position_;
    }
  }

  std::string_view text_;
  bool skip_white_;
  std::size_t position_ = 0;
};

// Reads [sign] digits [. digits] [(E|D) [sign] digits] as far as it goes.
// True when the part read is complete: at least one digit before the
// exponent, and digits after an exponent letter. An exponent letter without
// digits is left out of the value.
bool ScanDecimal(Cursor& cursor, DecimalNumber& number) {
  if (cursor.Peek() == '+' || cursor.Peek() == '-') {
    number.set_negative(cursor.Peek() == '-');
    cursor.Advance();
  }
  bool any_digit = false;
  for (; IsDigit(cursor.Peek()); cursor.Advance(), any_digit = true) {
    number.AddDigit(cursor.Peek(), false);
  }
  if (cursor.Peek() == '.') {
    cursor.Advance();
    for (; IsDigit(cursor.Peek()); cursor.Advance(), any_digit = true) {
      number.AddDigit(cursor.Peek(), true);
    }
  }
  if (!any_digit) return false;
  const char marker = cursor.Peek();
  if (marker != 'E' && marker != 'e' && marker != 'D' && marker != 'd') return true;
  cursor.Advance();
  bool negative = false;
  if (cursor.Peek() == '+' || cursor.Peek() == '-') {
    negative = cursor.Peek() == '-';
    cursor.Advance();
  }
  if (!IsDigit(cursor.Peek())) return false;
  std::int64_t exponent = 0;
  for (; IsDigit(cursor.Peek()); cursor.Advance()) {
    exponent = std::min(exponent * 10 + (cursor.Peek() - '0'), kExponentLimit);
  }
  number.AddExponent(negative ? -exponent : exponent);
  return true;
}

int RadixDigit(char c, int radix) {
  int digit = radix;
  if (IsDigit(c)) {
    digit = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    digit = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    digit = c - 'A' + 10;
  }
  return digit < radix ? digit : -1;
}

// The text for an error description: quoted, and cut when it is long.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  if (text.size() <= kMaxQuotedBytes) {
    quoted += text;
  } else {
    std::size_t cut = kMaxQuotedBytes;
    // Do not split a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    quoted += text.substr(0, cut);
    quoted += "...";
  }
  quoted += '\'';
  return quoted;
}

// The digits after &H or &O, as a 32-bit two's-complement value.
double ScanRadix(Cursor& cursor, int radix, std::string_view text) {
  std::uint64_t value = 0;
  for (int digit; (digit = RadixDigit(cursor.Peek(), radix)) >= 0; cursor.Advance()) {
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFF'FFFFu) {
      throw Error("Overflow: the number " + Quoted(text) + " does not fit in 32 bits",
                  kErrorOverflow);
    }
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

double VbVal(std::string_view text) {
  Cursor cursor(text, true);
  if (cursor.Peek() == '&') {
    cursor.Advance();
    const char prefix = cursor.Peek();
    if (prefix != 'H' && prefix != 'h' && prefix != 'O' && prefix != 'o') return 0.0;
    cursor.Advance();
    return ScanRadix(cursor, prefix == 'H' || prefix == 'h' ? 16 : 8, text);
  }
  DecimalNumber number;
  ScanDecimal(cursor, number);
  double value = 0.0;
  if (!number.ToDouble(value)) {
    throw Error("Overflow: the number " + Quoted(text) + " is beyond the range of a double",
                kErrorOverflow);
  }
  return value;
}

double RoundHalfEven(double value) {
  const double floor = std::floor(value);
  // Exact: value and its floor lie within one of each other.
  const double fraction = value - floor;
  if (fraction > 0.5) return floor + 1.0;
  if (fraction < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

std::int32_t RoundToInt32(double value, std::string_view what) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    char number[kMaxNumberChars];
    const std::string_view shown(number,
                                 static_cast<std::size_t>(WriteShortest(number, value) - number));
    throw Error("Overflow: " + std::string(what) + " is " + std::string(shown) +
                    ", which is outside -2147483648..2147483647",
                kErrorOverflow);
  }
  return static_cast<std::int32_t>(rounded);
}

std::int16_t VbCInt16(std::string_view text, std::string_view what) {
  Cursor cursor(TrimBlanks(text), false);
  DecimalNumber number;
  if (!ScanDecimal(cursor, number) || !cursor.AtEnd()) {
    throw Error(
        "Type mismatch: " + std::string(what) + " is " + Quoted(text) + ", which is not a number",
        kErrorTypeMismatch);
  }
  double value = 0.0;
  const bool finite = number.ToDouble(value);
  const double rounded = RoundHalfEven(value);
  if (!finite || rounded < -32768.0 || rounded > 32767.0) {
    throw Error("Overflow: " + std::string(what) + " is " + Quoted(text) +
                    ", which is outside -32768..32767",
                kErrorOverflow);
  }
  return static_cast<std::int16_t>(rounded);
}

}  // namespace quorvel
