/*
 * Maps the column types of two databases to the forms the program reads, and those forms to value
 * types. PostgreSQL types are chosen by type number and modifier, SQLite types by words within the
 * declared name. A type that cannot be read in such a form yields no form rather than an error, so
 * the caller must test for it.
 */
#include "src/historian/tables/column_types.h"

#include <utility>

#include "src/text/ascii_case.h"

namespace quorvel::tables {
namespace {

// A numeric's modifier holds its precision and scale (plus the 4 bytes of
// a varlena header); -1: neither given.
constexpr int kVarHeaderSize = 4;
// Any 18-digit integer fits in 64 bits; the largest such value is 9223372036854775807, so some of
// 19 digits do not.
constexpr int kMaxBigintDigits = 18;

bool NumericWithoutScale(unsigned oid, int modifier) {
  if (oid != kNumericOid || modifier < kVarHeaderSize) return false;
  // For numeric(10,0) the modifier is 10 * 65536 + 4 = 655364, which unpacks to precision 10 and
  // scale 0. For numeric(10,2) it is 655366, and the scale of 2 rules it out.
  const int packed = modifier - kVarHeaderSize;
  const int precision = (packed >> 16) & 0xffff;
  const int scale = packed & 0xffff;
  return scale == 0 && precision >= 1 && precision <= kMaxBigintDigits;
}

std::optional<ColumnForm> PostgresFormOf(unsigned oid, int modifier) {
  switch (oid) {
    case kFloat4Oid:
      return ColumnForm::kFloat4;
    case kFloat8Oid:
      return ColumnForm::kFloat8;
    case kInt2Oid:
      return ColumnForm::kInt2;
    case kInt4TypeOid:
      return ColumnForm::kInt4;
    case kInt8TypeOid:
      return ColumnForm::kInt8;
    case kBoolOid:
      return ColumnForm::kBool;
    case kTextTypeOid:
    case kVarcharOid:
    case kBpcharOid:
    case kNameOid:
      return ColumnForm::kText;
    case kTimestamptzOid:
      return ColumnForm::kInstant;
    case kTimestampOid:
      return ColumnForm::kLocal;
    case kNumericOid:
      if (NumericWithoutScale(oid, modifier)) return ColumnForm::kInt8;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The comparison minds case, so both arguments must be in the same one; SqliteColumnType passes
// lower case for both.
bool Contains(std::string_view upper, std::string_view part) {
  return upper.find(part) != std::string_view::npos;
}

}  // namespace

ColumnType PostgresColumnType(unsigned oid, int modifier, std::string sql_name) {
  ColumnType type;
  type.oid = oid;
  type.modifier = modifier;
  type.sql_name = std::move(sql_name);
  type.form = PostgresFormOf(oid, modifier);
  // Tells a numeric read as a 64-bit integer from a true bigint: both have the form kInt8, but
  // this is true only for the numeric.
  type.as_bigint = NumericWithoutScale(oid, modifier);
  return type;
}

std::optional<ValueType> ValueTypeOf(ColumnForm form) {
  switch (form) {
    case ColumnForm::kFloat4:
      return ValueType::kFloat;
    case ColumnForm::kFloat8:
      return ValueType::kDouble;
    case ColumnForm::kInt2:
      return ValueType::kInt16;
    case ColumnForm::kInt4:
      return ValueType::kInt32;
    case ColumnForm::kInt8:
      return ValueType::kInt64;
    case ColumnForm::kBool:
      return ValueType::kBool;
    case ColumnForm::kText:
      return ValueType::kText;
    case ColumnForm::kInstant:
      return ValueType::kDateTime;
    case ColumnForm::kLocal:
      // A local timestamp names no instant without a zone, so it has no value type of its own.
      return std::nullopt;
  }
  return std::nullopt;
}

ColumnType SqliteColumnType(const std::string& declared) {
  ColumnType type;
  type.sql_name = declared.empty() ? "(no type)" : declared;
  type.by_stored_class = true;
  const std::string lower = AsciiLowerCase(declared);
  // The first match wins, in the order of SQLite's own affinity rules, with "int" ahead of the
  // rest: "CHARINT" is an integer, and so is "FLOATING POINT", for the "int" in its last word.
  // "bool" is tested last, as an addition to those rules. A name that matches nothing, such as
  // "NUMERIC", leaves `form` as ColumnType initializes it.
  if (Contains(lower, "int")) {
    type.form = ColumnForm::kInt8;
  } else if (Contains(lower, "char") || Contains(lower, "clob") || Contains(lower, "text")) {
    type.form = ColumnForm::kText;
  } else if (Contains(lower, "blob") || lower.empty()) {
    type.form = std::nullopt;
  } else if (Contains(lower, "real") || Contains(lower, "floa") || Contains(lower, "doub")) {
    type.form = ColumnForm::kFloat8;
  } else if (Contains(lower, "bool")) {
    type.form = ColumnForm::kBool;
  }
  return type;
}

}  // namespace quorvel::tables
