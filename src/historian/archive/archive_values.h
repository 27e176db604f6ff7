#pragma once

#include <string_view>

#include "historian/archive_format.h"
#include "historian/shown_clock.h"
#include "historian/value.h"

struct sqlite3_stmt;

namespace quorvel {

// The stored value in `column` of the statement's current row, as the tag's
// type gives it: float (single precision; integers are accepted), double
// (integers are accepted), int16/int32/int64 (integers in range), bool (the
// integers 0 and 1), text (a view into SQLite's buffer, valid until the
// statement steps or resets) and datetime (an integer of UTC microseconds,
// returned in shown time). NULL is NullValue. Anything that does not fit --
// another SQLite type, a number out of range, a blob -- is
// ErrorValue{kErrorTypeMismatch}: the sample is kept, its value marked.
Value ReadArchiveValue(sqlite3_stmt* statement, int column, ValueType type, ShownClock& clock);

// The text of a column of the statement's current row as a view into
// SQLite's buffer (empty for NULL), valid until the statement steps or
// resets.
std::string_view ColumnText(sqlite3_stmt* statement, int column);

// The stored quality: text as a view (as above), an integer as int32 when it
// fits and int64 otherwise, NULL as NullValue, anything else as
// ErrorValue{kErrorTypeMismatch}.
Value ReadArchiveQuality(sqlite3_stmt* statement, int column);

}  // namespace quorvel
