#include "src/historian/tables/testing/plant_sql.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "src/platform/civil_time.h"
#include "src/text/utf8.h"
#include "src/time/timestamp.h"

namespace quorvel::test_support {
namespace {

std::string Civil(std::int64_t us) {
  const CivilTime c = CivilFromUnixMicros(us);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", c.year, c.month, c.day,
                c.hour, c.minute, c.second, c.microsecond);
  return text;
}

std::string Real(double value) {
  if (std::isnan(value)) return "'NaN'";
  if (std::isinf(value)) return value > 0 ? "'Infinity'" : "'-Infinity'";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The times a timestamp with time zone holds (4713 BC to 294276 AD, beyond
// the 64-bit microseconds since 1970).
constexpr std::int64_t kFirstInstant = -210'866'803'200'000'000;
constexpr std::int64_t kLastInstant = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::string_view SqlTypeOf(ValueType type) {
  switch (type) {
    case ValueType::kFloat:
      return "real";
    case ValueType::kDouble:
      return "double precision";
    case ValueType::kInt16:
      return "smallint";
    case ValueType::kInt32:
      return "integer";
    case ValueType::kInt64:
      return "bigint";
    case ValueType::kBool:
      return "boolean";
    case ValueType::kText:
      return "text";
    case ValueType::kDateTime:
      return "timestamp with time zone";
  }
  return "double precision";
}

std::string SqlText(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

std::string SqlInstant(std::int64_t utc_us) { return "'" + Civil(utc_us) + "+00'"; }

std::string SqlWallClock(std::int64_t wall_us) {
  return "'" + Civil(wall_us) + "'::timestamp without time zone";
}

std::string SqlName(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string SqlValue(const StoredValue& value, ValueType type) {
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  if (const auto* real = std::get_if<double>(&value)) return Real(*real);
  if (const auto* text = std::get_if<std::string_view>(&value)) return SqlText(*text);
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (type == ValueType::kBool) return *integer != 0 ? "true" : "false";
    if (type == ValueType::kDateTime) return SqlInstant(*integer);
    return std::to_string(*integer);
  }
  throw std::invalid_argument("a blob has no column of a plant's tables");
}

bool SqlColumnHolds(const StoredValue& value, ValueType type) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  const auto* integer = std::get_if<std::int64_t>(&value);
  const auto* real = std::get_if<double>(&value);
  const auto* text = std::get_if<std::string_view>(&value);
  switch (type) {
    case ValueType::kFloat:
      return (real != nullptr &&
              (std::isinf(*real) || std::fabs(*real) <= std::numeric_limits<float>::max())) ||
             integer != nullptr;
    case ValueType::kDouble:
      return real != nullptr || integer != nullptr;
    case ValueType::kInt16:
      return integer != nullptr && *integer >= -32768 && *integer <= 32767;
    case ValueType::kInt32:
      return integer != nullptr && *integer >= std::numeric_limits<std::int32_t>::min() &&
             *integer <= std::numeric_limits<std::int32_t>::max();
    case ValueType::kInt64:
      return integer != nullptr;
    case ValueType::kBool:
      return integer != nullptr && (*integer == 0 || *integer == 1);
    case ValueType::kText:
      return text != nullptr && IsValidUtf8(*text) && !ContainsNul(*text);
    case ValueType::kDateTime:
      return integer != nullptr && *integer >= kFirstInstant && *integer <= kLastInstant;
  }
  return false;
}

}  // namespace quorvel::test_support
