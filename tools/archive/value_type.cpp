/*
 * Converts between value types and their stored names by position, so the enum, kTypes and
 * kArchiveValueTypes must keep one order.
 */
#include "tools/archive/value_type.h"

#include <cstddef>
#include <iterator>

#include "historian/archive/archive_schema.h"

namespace quorvel {
namespace {

// In the order of ValueType, which follows kArchiveValueTypes.
constexpr ValueType kTypes[] = {ValueType::kFloat, ValueType::kDouble,  ValueType::kInt16,
                                ValueType::kInt32, ValueType::kInt64,   ValueType::kBool,
                                ValueType::kText,  ValueType::kDateTime};
// Checks the lengths only; a swapped pair of entries would still compile and map names to wrong
// types.
static_assert(std::size(kTypes) == std::size(kArchiveValueTypes));

// Folds only a, so b must already be lower case: "Int16" matches "int16", but not the other way
// round.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view ValueTypeName(ValueType type) {
  // The enumerator's own value is the index, kInt16 giving entry 2.
  return kArchiveValueTypes[static_cast<std::size_t>(type)];
}

std::optional<ValueType> ValueTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kArchiveValueTypes); ++i) {
    if (SameIgnoringCase(name, kArchiveValueTypes[i])) return kTypes[i];
  }
  return std::nullopt;
}

std::string ValueTypeList() {
  std::string list;
  for (std::string_view name : kArchiveValueTypes) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

}  // namespace quorvel
