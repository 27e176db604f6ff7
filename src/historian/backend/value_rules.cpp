/*
 * Turns what an archive stored into the Value a row carries, first by the kind that was stored and
 * then by the type asked for. ValueOfType sends integers to IntegerValue and reals to RealValue
 * and settles the other kinds itself; QualityValue goes by the stored kind alone. What does not
 * fit is returned as kMismatch, not thrown, so that one odd sample does not end the read.
 */
#include "src/historian/backend/value_rules.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

#include "src/platform/error.h"

namespace quorvel {
namespace {

constexpr ErrorValue kMismatch{kErrorTypeMismatch};

// The bounds are compared at 64 bits, before the cast, since the cast alone would change the
// number: 40000 as int16 would come back as -25536.
template <typename Int>
Value IntegerIfInRange(std::int64_t value) {
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) {
    return kMismatch;
  }
  return static_cast<Int>(value);
}

Value IntegerValue(std::int64_t value, ValueType type, ShownClock& clock) {
  switch (type) {
    case ValueType::kFloat:
      return static_cast<float>(value);
    case ValueType::kDouble:
      return static_cast<double>(value);
    case ValueType::kInt16:
      return IntegerIfInRange<std::int16_t>(value);
    case ValueType::kInt32:
      return IntegerIfInRange<std::int32_t>(value);
    case ValueType::kInt64:
      return value;
    case ValueType::kBool:
      if (value != 0 && value != 1) return kMismatch;
      return value == 1;
    case ValueType::kDateTime:
      // Checked before the clock is asked, so it only gets times within the archive's range, both
      // ends included.
      if (value < -kMaxArchiveTimeUs || value > kMaxArchiveTimeUs) return kMismatch;
      return clock.ShownFromUtc(value);
    case ValueType::kText:
      break;
  }
  return kMismatch;
}

// Infinities and NaN do convert to float; only finite values are held to its range, so 1e39 is a
// mismatch. A real is not rounded to an integer type either: 3.0 asked for as int32 is a mismatch.
Value RealValue(double value, ValueType type) {
  if (type == ValueType::kDouble) return value;
  // Converting a finite double beyond the float range is undefined.
  if (type != ValueType::kFloat ||
      (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())) {
    return kMismatch;
  }
  return static_cast<float>(value);
}

}  // namespace

Value ValueOfType(const StoredValue& stored, ValueType type, ShownClock& clock) {
  if (const auto* integer = std::get_if<std::int64_t>(&stored)) {
    return IntegerValue(*integer, type, clock);
  }
  if (const auto* real = std::get_if<double>(&stored)) return RealValue(*real, type);
  if (const auto* text = std::get_if<std::string_view>(&stored)) {
    if (type != ValueType::kText) return kMismatch;
    return Value(std::in_place_type<std::string_view>, *text);
  }
  if (std::holds_alternative<std::monostate>(stored)) return NullValue{};
  return kMismatch;
}

Value QualityValue(const StoredValue& stored) {
  if (const auto* text = std::get_if<std::string_view>(&stored)) {
    return Value(std::in_place_type<std::string_view>, *text);
  }
  if (const auto* code = std::get_if<std::int64_t>(&stored)) {
    // 3000000000 is above int32's 2147483647, so it stays an int64 and is not cut short.
    if (*code >= std::numeric_limits<std::int32_t>::min() &&
        *code <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(*code);
    }
    return *code;
  }
  if (std::holds_alternative<std::monostate>(stored)) return NullValue{};
  return kMismatch;
}

}  // namespace quorvel
