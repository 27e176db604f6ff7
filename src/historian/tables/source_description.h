#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel::tables {

// A source description: where a plant's own tables keep its history and how
// to read them, written once by the plant's engineer. It is read by the
// settings file's rules (text/ini_file.h: sections and keys without
// regard to ASCII case, `;` comments, quotes around a value removed):
//
//   [Samples]                    the samples
//   layout         = rows        rows (the default): one row per sample;
//                                wide: one row per time, a column per tag;
//                                tag history: the sqlth_* tables
//   table          = NAME        the samples table or view (schema.table)
//   tag            = COLUMN      rows: the tag's name, or its key in [Tags]
//   time           = COLUMN      the sample's time
//   value          = COLUMN      rows: the sample's value
//   quality        = COLUMN      rows: the sample's quality (none: all good)
//   time unit      = s|ms|us     an integer time column's unit since 1970 UTC
//   time zone      = NAME        a time column without a zone: its zone
//   quality suffix = TEXT        wide: a tag's quality column is its name
//                                and this suffix
//   schema         = NAME        tag history: the schema of its tables
//   driver         = N           tag history: only the partitions and tags
//                                of drvid N
//   provider       = NAME        tag history: the tag provider of a path
//                                written without one
//   [Tags]                       rows: the tag column holds a key of this table
//   table = NAME, key = COLUMN, name = COLUMN
//
// Every mistake is an Error whose description reads
// "source FILE line N: WHAT; accepted: ..." (without "line N" when no line
// is to blame: a missing file, a missing key). Nothing of the description
// is checked against a database here.

enum class SourceLayout { kRows, kWide, kTagHistory };

// The unit of an integer time column: how many of them make a second.
enum class TimeUnit { kNone, kSeconds, kMillis, kMicros };

// A name the description gives, and the line that gives it (0: not given).
struct DescribedName {
  std::string name;
  int line = 0;
  bool given() const { return line != 0; }
};

// A table's name, split at its dot: `schema.table`, or a table alone.
struct TableName {
  std::string schema;  // empty: none (the table is found by search_path)
  std::string table;
  int line = 0;
  // The name as the description writes it, for messages.
  std::string Written() const { return schema.empty() ? table : schema + "." + table; }
};

struct SourceDescription {
  std::string file;  // the path as the settings name it
  SourceLayout layout = SourceLayout::kRows;
  TableName samples;  // not used by the tag history layout
  DescribedName tag;
  DescribedName time;
  DescribedName value;
  DescribedName quality;
  TimeUnit time_unit = TimeUnit::kNone;
  int time_unit_line = 0;
  DescribedName time_zone;
  DescribedName quality_suffix;
  // [Tags]: in the rows layout, the tag column holds this table's key.
  std::optional<TableName> tags;
  DescribedName tag_key;
  DescribedName tag_name;
  // The tag history layout.
  DescribedName schema;
  std::optional<std::int64_t> driver;
  int driver_line = 0;
  DescribedName provider;

  // "source FILE line N" (line 0: "source FILE"), the start of a message.
  std::string Where(int line) const;
};

// The layout's name as a description writes it: "rows", "wide",
// "tag history".
std::string_view LayoutName(SourceLayout layout);

// Parses the text of the description `file`. Throws Error.
SourceDescription ParseSourceDescription(std::string_view file, std::string text);

// The most a description may hold: a few dozen lines are enough for any
// layout.
inline constexpr std::uint64_t kMaxSourceDescriptionBytes = 1024 * 1024;

// Reads and parses the description `file` (relative to the current
// directory, as the settings file's other files). Throws Error, also for a
// file that does not exist, one that is no regular file ("source FILE: a
// FIFO (named pipe), not a regular file") and one larger than
// kMaxSourceDescriptionBytes.
SourceDescription ReadSourceDescription(Env& env, const std::string& file);

}  // namespace quorvel::tables
