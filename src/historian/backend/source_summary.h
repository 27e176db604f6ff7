#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/shown_clock.h"

namespace quorvel {

// What a plant's tables hold, as `quorvel-archive info --source` shows it.
struct SourceTagSummary {
  std::string name;
  std::optional<ValueType> type;  // nullopt: its column's SQL type fits none
  std::string sql_type;           // then that type
  std::string type_history;       // its types in time order when they changed; empty: one
  std::optional<UtcRange> range;  // its first and last sample, when asked for and it has any
};
// A first or last time as the listings show it: ISO 8601 UTC, or
// -infinity and infinity for a row at either (or beyond the times a sample
// can have), which no window of a run reads.
std::string FormatRangeEnd(std::int64_t utc_us);
// A tag's line of the setup report: "source tag : NAME (TYPE)" and then its
// time range, " no samples", or " fits no value type" when FITS is false.
std::string SourceTagLine(const std::string& name, const std::string& type, bool fits,
                          const std::optional<UtcRange>& range);

struct SourceSummary {
  std::string layout;
  std::vector<SourceTagSummary> tags;  // bytewise by name
  std::vector<std::string> index_advice;
};

}  // namespace quorvel
