#include "historian/archive/archive_values.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/error.h"

namespace quorvel {
namespace {

constexpr ErrorValue kMismatch{kErrorTypeMismatch};

template <typename Int>
Value IntegerIfInRange(std::int64_t value) {
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) {
    return kMismatch;
  }
  return static_cast<Int>(value);
}

// The value of a column of the current row. Every sqlite3_column_* call
// looks the column up again and checks the connection's error state; the
// readers here take the column once and read its value with the
// sqlite3_value_* calls, which work on it directly. SQLite calls such a
// value unprotected: no connection mutex is held for it. The archive's
// connection is opened without mutexes and used by one thread, so there is
// none to hold, and the value stays valid until the statement steps. A row
// of a pass costs 169 ns this way against 192 ns with the sqlite3_column_*
// calls (BM_ArchivePass).
sqlite3_value* ColumnValue(sqlite3_stmt* statement, int column) {
  return sqlite3_column_value(statement, column);
}

std::string_view ValueText(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int bytes = sqlite3_value_bytes(value);
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(bytes));
}

Value FloatValue(sqlite3_value* stored, int sqlite_type) {
  if (sqlite_type == SQLITE_INTEGER) return static_cast<float>(sqlite3_value_int64(stored));
  if (sqlite_type != SQLITE_FLOAT) return kMismatch;
  const double value = sqlite3_value_double(stored);
  // Converting a finite double beyond the float range is undefined.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    return kMismatch;
  }
  return static_cast<float>(value);
}

Value DoubleValue(sqlite3_value* stored, int sqlite_type) {
  if (sqlite_type == SQLITE_INTEGER) return static_cast<double>(sqlite3_value_int64(stored));
  if (sqlite_type == SQLITE_FLOAT) return sqlite3_value_double(stored);
  return kMismatch;
}

Value DatetimeValue(sqlite3_value* stored, int sqlite_type, ShownClock& clock) {
  if (sqlite_type != SQLITE_INTEGER) return kMismatch;
  const std::int64_t utc_us = sqlite3_value_int64(stored);
  if (utc_us < -kMaxArchiveTimeUs || utc_us > kMaxArchiveTimeUs) return kMismatch;
  return clock.ShownFromUtc(utc_us);
}

}  // namespace

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  return ValueText(ColumnValue(statement, column));
}

Value ReadArchiveValue(sqlite3_stmt* statement, int column, ValueType type, ShownClock& clock) {
  sqlite3_value* const stored = ColumnValue(statement, column);
  const int sqlite_type = sqlite3_value_type(stored);
  if (sqlite_type == SQLITE_NULL) return NullValue{};
  switch (type) {
    case ValueType::kFloat:
      return FloatValue(stored, sqlite_type);
    case ValueType::kDouble:
      return DoubleValue(stored, sqlite_type);
    case ValueType::kText:
      if (sqlite_type != SQLITE_TEXT) return kMismatch;
      return ValueText(stored);
    case ValueType::kDateTime:
      return DatetimeValue(stored, sqlite_type, clock);
    default:
      break;
  }
  if (sqlite_type != SQLITE_INTEGER) return kMismatch;
  const std::int64_t value = sqlite3_value_int64(stored);
  switch (type) {
    case ValueType::kInt16:
      return IntegerIfInRange<std::int16_t>(value);
    case ValueType::kInt32:
      return IntegerIfInRange<std::int32_t>(value);
    case ValueType::kBool:
      if (value != 0 && value != 1) return kMismatch;
      return value == 1;
    case ValueType::kInt64:
    default:
      return value;
  }
}

Value ReadArchiveQuality(sqlite3_stmt* statement, int column) {
  sqlite3_value* const stored = ColumnValue(statement, column);
  switch (sqlite3_value_type(stored)) {
    case SQLITE_TEXT:
      return ValueText(stored);
    case SQLITE_INTEGER: {
      const std::int64_t value = sqlite3_value_int64(stored);
      if (value >= std::numeric_limits<std::int32_t>::min() &&
          value <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(value);
      }
      return value;
    }
    case SQLITE_NULL:
      return NullValue{};
    default:
      return kMismatch;
  }
}

}  // namespace quorvel
