#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// Number conversions with the rules of the classic BASIC runtime the
// program's settings and date stamps were written for.

// The number at the start of `text`, read leniently:
// - blanks, tabs and line feeds anywhere in the text are skipped (so
//   "1 000" is 1000); carriage returns are not;
// - a decimal number is an optional sign, digits with an optional period as
//   the decimal separator, and an optional exponent (E or D, an optional
//   sign, digits);
// - &H (hexadecimal) and &O (octal), in either letter case, start a number
//   in that radix whose value is a 32-bit two's-complement integer
//   (&HFFFFFFFF is -1, &H7FFFFFFF is 2147483647); a sign before the prefix
//   is not part of such a number, so "-&H10" is 0;
// - reading stops at the first character that cannot continue the number;
//   a text without a number gives 0, as does a value too small for a double.
// The decimal result is the double nearest to the digits read, however many
// there are; time and memory grow linearly with the text.
// Throws Error number kErrorOverflow when a decimal value lies beyond the
// range of a double or a radix number needs more than 32 bits.
double VbVal(std::string_view text);

// `value` rounded to the nearest integer, a half going to the even
// neighbour (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). Infinities and NaN
// are returned unchanged.
double RoundHalfEven(double value);

// `value` rounded half to even into 32 bits. Throws Error number
// kErrorOverflow when the rounded value lies outside
// -2147483648..2147483647 or `value` is NaN; the description names `what`
// (the caller's name for the value, e.g. "numberOfTags") and the value.
std::int32_t RoundToInt32(double value, std::string_view what);

// The 16-bit integer a text converts to. The text, with leading and
// trailing blanks allowed, must be one decimal number: an optional sign,
// digits with an optional period and fraction (at least one digit in all),
// and an optional exponent (E or D, an optional sign, at least one digit).
// The value is rounded half to even.
// Throws Error number kErrorTypeMismatch when the text is not such a number
// and kErrorOverflow when the rounded value lies outside -32768..32767; the
// description names `what` (the caller's description of the text) and the
// text.
std::int16_t VbCInt16(std::string_view text, std::string_view what);

}  // namespace quorvel
