#include "src/historian/backend/source_summary.h"

#include "src/time/utc_time.h"

namespace quorvel {

std::string FormatRangeEnd(std::int64_t utc_us) {
  if (utc_us <= -kMaxArchiveTimeUs) return "-infinity";
  if (utc_us >= kMaxArchiveTimeUs) return "infinity";
  return FormatIsoTime(utc_us);
}

std::string SourceTagLine(const std::string& name, const std::string& type, bool fits,
                          const std::optional<UtcRange>& range) {
  std::string line = "source tag : " + name + " (" + type + ")";
  if (!fits) {
    line += " fits no value type";
  } else if (range) {
    line += " " + FormatRangeEnd(range->first_us) + " to " + FormatRangeEnd(range->last_us);
  } else {
    line += " no samples";
  }
  return line;
}

}  // namespace quorvel
