#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"

namespace quorvel::test_support {

// SQL text of values, as a plant's own collector would write them into its
// tables with plain INSERT statements (no client library's binding).

// The SQL type of a value column that gives tags of `type`.
std::string_view SqlTypeOf(ValueType type);

// A text as a literal: '...' with its quotes doubled.
std::string SqlText(std::string_view text);

// A UTC time as a timestamp with time zone literal, to the microsecond.
std::string SqlInstant(std::int64_t utc_us);

// A UTC time's wall clock (no zone) as a timestamp literal.
std::string SqlWallClock(std::int64_t wall_us);

// A stored value as a literal for a column of `type`'s SQL type; NULL for
// none.
std::string SqlValue(const StoredValue& value, ValueType type);

// A name as a quoted identifier.
std::string SqlName(std::string_view name);

// Whether a column of `type`'s SQL type holds `value` so that it reads back
// as the same stored value does from a Quorvel archive.
bool SqlColumnHolds(const StoredValue& value, ValueType type);

}  // namespace quorvel::test_support
