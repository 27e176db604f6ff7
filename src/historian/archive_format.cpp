#include "historian/archive_format.h"

#include <cstddef>
#include <iterator>

#include "text/ascii_case.h"

namespace quorvel {
namespace {

// In the order of ValueType.
constexpr std::string_view kNames[] = {"float", "double", "int16", "int32",
                                       "int64", "bool",   "text",  "datetime"};
static_assert(std::size(kNames) == std::size(kValueTypes));

}  // namespace

std::string_view ValueTypeName(ValueType type) { return kNames[static_cast<std::size_t>(type)]; }

std::optional<ValueType> ValueTypeFromStoredName(std::string_view name) {
  for (const ValueType type : kValueTypes) {
    if (ValueTypeName(type) == name) return type;
  }
  return std::nullopt;
}

std::optional<ValueType> ValueTypeFromName(std::string_view name) {
  for (const ValueType type : kValueTypes) {
    if (EqualsIgnoringAsciiCase(ValueTypeName(type), name)) return type;
  }
  return std::nullopt;
}

std::string ValueTypeList(std::string_view last_separator) {
  std::string list;
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (i > 0) list += i + 1 == std::size(kNames) ? last_separator : ", ";
    list += kNames[i];
  }
  return list;
}

}  // namespace quorvel
