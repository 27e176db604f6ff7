#pragma once

#include <cstddef>
#include <string>

#include "src/historian/value.h"
#include "src/time/timestamp.h"

namespace quorvel {

// The value and quality fields of an export line, by the value's kind: text
// in double quotation marks (inner quotes are written as they are), numbers
// without quotes with a period as decimal separator (reals as the shortest
// text that reads back to the same value at their own precision),
// date-times as #yyyy-mm-dd hh:mm:ss# (#yyyy-mm-dd# at midnight, #hh:mm:ss#
// on the epoch day), #TRUE# / #FALSE#, #NULL#, #ERROR n#, and nothing for an
// empty value. Fractions of a second are cut off, never rounded up.

// The most characters WriteValueText writes for the value.
std::size_t MaxValueTextSize(const Value& value);
// Writes the field at `out`, which must have room for MaxValueTextSize
// characters; returns the end.
char* WriteValueText(char* out, const Value& value);
void AppendValueText(std::string& out, const Value& value);

}  // namespace quorvel
