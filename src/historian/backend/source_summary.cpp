#include "src/historian/backend/source_summary.h"

#include "src/time/utc_time.h"

namespace quorvel {

std::string FormatRangeEnd(std::int64_t utc_us) {
  if (utc_us <= -kMaxArchiveTimeUs) return "-infinity";
  if (utc_us >= kMaxArchiveTimeUs) return "infinity";
  return FormatIsoTime(utc_us);
}

}  // namespace quorvel
