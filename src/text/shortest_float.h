#pragma once

namespace quorvel {

// The shortest text that reads back to the same float, byte for byte what
// std::to_chars(first, last, value) writes: the digits of the shortest
// decimal in the float's rounding interval (the closest one when several
// are as short), in the plain or the exponent form, whichever is shorter,
// the plain form when both are as long. The text has at most 15
// characters ("-1.1754944e-38"), but `out` needs room for 24: the bytes
// after the text are used as scratch. Returns the end of the text.
//
// It exists for speed: export files hold one such number a row, and the
// library's general routine costs several times more. Finite non-zero
// values take the fast path (Giulietti's Schubfach algorithm); zeros,
// infinities and NaN are left to std::to_chars.
char* WriteShortestFloat(char* out, float value);

}  // namespace quorvel
