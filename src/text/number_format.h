#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// Room for any text the Write functions below produce: the longest shortest
// double ("-2.2250738585072014e-308", 24 characters) and the longest 64-bit
// integer ("-9223372036854775808", 20 characters) fit.
inline constexpr std::size_t kMaxNumberChars = 32;

// Write the text of a number to `out`, which must have room for
// kMaxNumberChars characters, and return the end of the text. No
// terminating zero is written.
//
// WriteShortest writes the shortest text that reads back to the same value
// at the value's own precision (0.1f gives "0.1", not "0.100000001"), with a
// period as the decimal separator and no ".0" on integral values (5 gives
// "5"). It takes the plain or the exponent form, whichever is shorter
// (1e12 gives "1e+12", 123456789.0 gives "123456789"). Negative zero is
// "-0"; infinities and NaN are "inf", "-inf" and "nan".
char* WriteShortest(char* out, double value);
char* WriteShortest(char* out, float value);
// The decimal digits of the value, with a minus sign when it is negative.
char* WriteInteger(char* out, std::int64_t value);

// Numbers as the run log shows them: a blank in place of the sign when the
// value is not negative, "-" otherwise, the digits, then one blank.
// LogNumber(0) is " 0 ", LogNumber(-3) is "-3 ".
std::string LogNumber(std::int64_t value);
// A real number in the same frame, in plain notation rounded to at most six
// decimals, trailing zeros and a trailing period removed: 0.25 gives
// " 0.25 ", 3 gives " 3 ", and 0.0000004 and -0.0000004 both give " 0 ".
// Infinities and NaN are shown as " inf ", "-inf " and " nan ".
std::string LogReal(double value);

}  // namespace quorvel
