#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "src/time/timestamp.h"

namespace quorvel {

// A field of a historian row. The kinds follow the record-set API the
// exporter was written for; the export file renders each kind by its own
// rule.
struct EmptyValue {
  friend bool operator==(const EmptyValue&, const EmptyValue&) = default;
};
struct NullValue {
  friend bool operator==(const NullValue&, const NullValue&) = default;
};
struct ErrorValue {
  std::int32_t number = 0;
  friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

// Text is a view: it stays valid until the recordset that returned it moves
// to the next row or closes (see Recordset).
using Value = std::variant<EmptyValue, NullValue, bool, std::int16_t, std::int32_t, std::int64_t,
                           float, double, std::string_view, Timestamp, ErrorValue>;

}  // namespace quorvel
