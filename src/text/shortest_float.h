#pragma once

#include <cstddef>

namespace quorvel {

inline constexpr std::size_t kMaxShortestFloatChars = 15;

// The shortest text that reads back to the same float, byte for byte what
// std::to_chars(first, last, value) writes: the digits of the shortest
// decimal in the float's rounding interval (the closest one when several
// are as short), in the plain or the exponent form, whichever is shorter,
// the plain form when both are as long. The text has at most
// kMaxShortestFloatChars characters ("-1.1754944e-38"), and `out` needs room
// for them. Returns the end of the text.
//
// It exists for speed: export files hold one such number a row. Measured
// with the micro-benchmarks, a value takes about 22 ns here against 31 ns
// with std::to_chars (BM_FloatText, BM_FloatTextStdToChars), and an export
// line of a float tag 36 ns against 44 ns (BM_ExportLine). Finite non-zero
// values take the fast path (Giulietti's Schubfach algorithm); zeros,
// infinities and NaN are left to std::to_chars.
char* WriteShortestFloat(char* out, float value);

}  // namespace quorvel
