#pragma once

#include "src/historian/backend/archive_format.h"
#include "src/historian/shown_clock.h"
#include "src/historian/value.h"

namespace quorvel {

// How a stored sample's value and quality come back from every archive, so
// that the same data gives the same rows whichever backend holds it.

// The stored value as the tag's type gives it: float (single precision;
// integers are accepted), double (integers are accepted), int16/int32
// (integers in range), int64 and bool (the integers 0 and 1), text (the
// view as it is) and datetime (an integer of UTC microseconds, returned in
// shown time by `clock`). No value is NullValue. Anything that does not fit
// -- another kind, a number out of range, a blob -- is
// ErrorValue{kErrorTypeMismatch}: the sample is kept, its value marked.
Value ValueOfType(const StoredValue& stored, ValueType type, ShownClock& clock);

// The stored quality: a text as the view, an integer as int32 when it fits
// and int64 otherwise, none as NullValue, anything else (a real, a blob) as
// ErrorValue{kErrorTypeMismatch}.
Value QualityValue(const StoredValue& stored);

}  // namespace quorvel
