#include "historian/archive/archive_values.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/error.h"

namespace quorvel {
namespace {

constexpr ErrorValue kMismatch{kErrorTypeMismatch};

// The readers below store into the field itself: a Value built apart and
// then copied in was written in small pieces and read back whole, which
// stalls the processor on every row.
template <typename Int>
void IntegerIfInRange(std::int64_t value, Value& out) {
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) {
    out = kMismatch;
    return;
  }
  out = static_cast<Int>(value);
}

// The value of a column of the current row. Every sqlite3_column_* call
// looks the column up again and checks the connection's error state; the
// readers here take the column once and read its value with the
// sqlite3_value_* calls, which work on it directly. SQLite calls such a
// value unprotected: no connection mutex is held for it. The archive's
// connection is opened without mutexes and used by one thread, so there is
// none to hold, and the value stays valid until the statement steps.
sqlite3_value* ColumnValue(sqlite3_stmt* statement, int column) {
  return sqlite3_column_value(statement, column);
}

std::string_view ValueText(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int bytes = sqlite3_value_bytes(value);
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(bytes));
}

void FloatValue(sqlite3_value* stored, int sqlite_type, Value& out) {
  if (sqlite_type == SQLITE_INTEGER) {
    out = static_cast<float>(sqlite3_value_int64(stored));
    return;
  }
  if (sqlite_type != SQLITE_FLOAT) {
    out = kMismatch;
    return;
  }
  const double value = sqlite3_value_double(stored);
  // Converting a finite double beyond the float range is undefined.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    out = kMismatch;
    return;
  }
  out = static_cast<float>(value);
}

void DoubleValue(sqlite3_value* stored, int sqlite_type, Value& out) {
  if (sqlite_type == SQLITE_INTEGER) {
    out = static_cast<double>(sqlite3_value_int64(stored));
  } else if (sqlite_type == SQLITE_FLOAT) {
    out = sqlite3_value_double(stored);
  } else {
    out = kMismatch;
  }
}

void DatetimeValue(sqlite3_value* stored, int sqlite_type, ShownClock& clock, Value& out) {
  if (sqlite_type != SQLITE_INTEGER) {
    out = kMismatch;
    return;
  }
  const std::int64_t utc_us = sqlite3_value_int64(stored);
  if (utc_us < -kMaxArchiveTimeUs || utc_us > kMaxArchiveTimeUs) {
    out = kMismatch;
    return;
  }
  out = clock.ShownFromUtc(utc_us);
}

}  // namespace

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  return ValueText(ColumnValue(statement, column));
}

void ReadArchiveValue(sqlite3_stmt* statement, int column, ValueType type, ShownClock& clock,
                      Value& out) {
  sqlite3_value* const stored = ColumnValue(statement, column);
  const int sqlite_type = sqlite3_value_type(stored);
  if (sqlite_type == SQLITE_NULL) {
    out = NullValue{};
    return;
  }
  switch (type) {
    case ValueType::kFloat:
      return FloatValue(stored, sqlite_type, out);
    case ValueType::kDouble:
      return DoubleValue(stored, sqlite_type, out);
    case ValueType::kText:
      if (sqlite_type != SQLITE_TEXT) {
        out = kMismatch;
      } else {
        out = ValueText(stored);
      }
      return;
    case ValueType::kDateTime:
      return DatetimeValue(stored, sqlite_type, clock, out);
    default:
      break;
  }
  if (sqlite_type != SQLITE_INTEGER) {
    out = kMismatch;
    return;
  }
  const std::int64_t value = sqlite3_value_int64(stored);
  switch (type) {
    case ValueType::kInt16:
      return IntegerIfInRange<std::int16_t>(value, out);
    case ValueType::kInt32:
      return IntegerIfInRange<std::int32_t>(value, out);
    case ValueType::kBool:
      if (value != 0 && value != 1) {
        out = kMismatch;
      } else {
        out = value == 1;
      }
      return;
    case ValueType::kInt64:
    default:
      out = value;
      return;
  }
}

void ReadArchiveQuality(sqlite3_stmt* statement, int column, Value& out) {
  sqlite3_value* const stored = ColumnValue(statement, column);
  switch (sqlite3_value_type(stored)) {
    case SQLITE_TEXT:
      out = ValueText(stored);
      return;
    case SQLITE_INTEGER: {
      const std::int64_t value = sqlite3_value_int64(stored);
      if (value >= std::numeric_limits<std::int32_t>::min() &&
          value <= std::numeric_limits<std::int32_t>::max()) {
        out = static_cast<std::int32_t>(value);
      } else {
        out = value;
      }
      return;
    }
    case SQLITE_NULL:
      out = NullValue{};
      return;
    default:
      out = kMismatch;
      return;
  }
}

}  // namespace quorvel
