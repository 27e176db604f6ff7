#pragma once

#include <string>

#include "historian/value.h"
#include "time/timestamp.h"

namespace quorvel {

// Appends a value or quality field of an export line, by the value's kind:
// text in double quotation marks (inner quotes are written as they are),
// numbers without quotes with a period as decimal separator (reals as the
// shortest text that reads back to the same value at their own precision),
// date-times as #yyyy-mm-dd hh:mm:ss# (#yyyy-mm-dd# at midnight, #hh:mm:ss#
// on the epoch day), #TRUE# / #FALSE#, #NULL#, #ERROR n#, and nothing for an
// empty value. Fractions of a second are cut off, never rounded up.
void AppendValueText(std::string& out, const Value& value);

// Appends a date-time value as written between number signs.
void AppendDateTimeValue(std::string& out, Timestamp value);

}  // namespace quorvel
