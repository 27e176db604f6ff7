#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "historian/archive_format.h"

namespace quorvel::tables {

// How a column of a plant's table is read: the wire form of its SQL type,
// as Quorvel asks for it (binary).
enum class ColumnForm {
  kFloat4,
  kFloat8,
  kInt2,
  kInt4,
  kInt8,  // also numeric(p,0) with p <= 18, cast to bigint in the query
  kBool,
  kText,     // text, varchar, char, name: the bytes as they are
  kInstant,  // timestamp with time zone
  kLocal,    // timestamp without time zone
};

// A column as the catalog describes it.
struct ColumnType {
  unsigned oid = 0;
  int modifier = -1;     // atttypmod
  std::string sql_name;  // format_type(): "double precision", "numeric(10,2)"
};

// Whether the column is read through a cast to bigint (a numeric with no
// scale).
bool ReadAsBigint(const ColumnType& type);

// The form of a column of any of these types; nullopt for another one
// (numeric with a scale, json, bytea, ...).
std::optional<ColumnForm> FormOf(const ColumnType& type);

// The value type a value column of that form gives its tags; nullopt for a
// local time stamp (no value type holds one).
std::optional<ValueType> ValueTypeOf(ColumnForm form);

// The types a value column may have, for messages.
inline constexpr std::string_view kValueColumnTypes =
    "real, double precision, smallint, integer, bigint, numeric(p,0) with p <= 18, boolean, "
    "text, varchar, char, timestamp with time zone";

// The OIDs of the types read and bound.
inline constexpr unsigned kBoolOid = 16;
inline constexpr unsigned kNameOid = 19;
inline constexpr unsigned kInt8TypeOid = 20;
inline constexpr unsigned kInt2Oid = 21;
inline constexpr unsigned kInt4TypeOid = 23;
inline constexpr unsigned kTextTypeOid = 25;
inline constexpr unsigned kFloat4Oid = 700;
inline constexpr unsigned kFloat8Oid = 701;
inline constexpr unsigned kBpcharOid = 1042;
inline constexpr unsigned kVarcharOid = 1043;
inline constexpr unsigned kTimestampOid = 1114;
inline constexpr unsigned kTimestamptzOid = 1184;
inline constexpr unsigned kNumericOid = 1700;

// The server's time stamps count microseconds from 2000-01-01 UTC; the
// archive's from 1970.
inline constexpr std::int64_t kPostgresEpochUs = 946'684'800'000'000;
// The range of the server's time stamps, in its own count (infinity is
// INT64_MIN and INT64_MAX).
inline constexpr std::int64_t kPostgresFirstTimestamp = -211'813'488'000'000'000;
inline constexpr std::int64_t kPostgresEndTimestamp = 9'223'371'331'200'000'000;

}  // namespace quorvel::tables
