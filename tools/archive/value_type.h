#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The value type of a tag, as stored in tag.value_type.
enum class ValueType { kFloat, kDouble, kInt16, kInt32, kInt64, kBool, kText, kDateTime };

// The stored name of a type ("float", "datetime").
std::string_view ValueTypeName(ValueType type);
// The type of a name, without regard to case; nullopt for an unknown name.
std::optional<ValueType> ValueTypeFromName(std::string_view name);
// "float, double, int16, int32, int64, bool, text, datetime", for messages.
std::string ValueTypeList();

}  // namespace quorvel
