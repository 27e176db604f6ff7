#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"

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

// A column as the catalog describes it, and how the session reads it.
struct ColumnType {
  unsigned oid = 0;      // PostgreSQL: its type's OID
  int modifier = -1;     // PostgreSQL: atttypmod
  std::string sql_name;  // as the engine names it: "double precision", "numeric(10,2)"
  // The form it is read in; nullopt for a type that fits none (numeric
  // with a scale, json, bytes, ...).
  std::optional<ColumnForm> form;
  // Read through a cast to a 64-bit integer (a numeric with no scale).
  bool as_bigint = false;
  // Read with the class of each stored value (SQLite), the form only
  // naming the tag's value type.
  bool by_stored_class = false;
  // MariaDB: a text column's character set and collation, which a window
  // names to compare a parameter with the column through its index.
  std::string charset;
  std::string collation;
};

// A SQLite column's type from its declared type, by SQLite's rules of
// affinity: its values are read by their stored classes, the form naming
// the value type of its tags (nullopt for a BLOB or no type, and for the
// NUMERIC ones no value type fits: NUMERIC, DECIMAL, DATETIME).
ColumnType SqliteColumnType(const std::string& declared);

// Whether the column is read through a cast to bigint.
inline bool ReadAsBigint(const ColumnType& type) { return type.as_bigint; }

// The form of a column; nullopt for a type that fits none.
inline std::optional<ColumnForm> FormOf(const ColumnType& type) { return type.form; }

// A PostgreSQL column's type from its OID and modifier (form and cast).
ColumnType PostgresColumnType(unsigned oid, int modifier, std::string sql_name);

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
