#pragma once

#include <string>
#include <string_view>

namespace quorvel::postgres {

// The archive on a PostgreSQL server as Quorvel reads it; quorvel-archive
// creates and writes it (tools/archive/pg_archive.h, docs/server-archive.md).
//
// Everything lives in the schema `quorvel`, named in full in every
// statement, so that neither search_path nor objects of other users of the
// database change what runs:
//
//   quorvel.archive  format_version (kServerFormatVersion), reader_role
//   quorvel.tag      id, name, value_type, description; names are unique
//                    without regard to ASCII case through an index on
//                    translate(name, 'A..Z', 'a..z'), the same on every
//                    locale
//   quorvel.sample   tag_id, time_us (UTC microseconds since 1970), and
//                    what the embedded archive's typed columns hold: at most
//                    one of value_int, value_real, value_bytes (a text's
//                    bytes) and one of quality_int, quality_text (bytes);
//                    keyed by (tag_id, time_us), partitioned by month of
//                    time_us

inline constexpr std::string_view kSchemaName = "quorvel";

// The format version quorvel.archive records. A reader refuses a newer one.
inline constexpr int kServerFormatVersion = 1;

// The format version; fails with SQLSTATE 3F000 (no schema) or 42P01 (no
// table) in a database without an archive.
inline constexpr std::string_view kSelectFormatVersionSql =
    "SELECT format_version FROM quorvel.archive";

// A tag by its folded name ($1, see FoldedTagName): id, value_type, name.
// The expression is the tag index's, so the lookup uses it.
inline constexpr std::string_view kSelectTagSql =
    "SELECT id, value_type, name FROM quorvel.tag WHERE "
    "pg_catalog.translate(name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = $1";

// A name as the tag index folds it: ASCII letters in lower case, every
// other byte as it is (not a locale's folding).
std::string FoldedTagName(std::string_view name);

// The columns a sample is read with, in the order of SampleColumn.
enum SampleColumn {
  kTimeUsColumn,
  kValueIntColumn,
  kValueRealColumn,
  kValueBytesColumn,
  kQualityIntColumn,
  kQualityTextColumn,
};
inline constexpr std::string_view kSampleColumns =
    "time_us, value_int, value_real, value_bytes, quality_int, quality_text";

}  // namespace quorvel::postgres
