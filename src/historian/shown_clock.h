#pragma once

#include <cstdint>
#include <unordered_map>

#include "src/platform/env.h"
#include "src/time/timestamp.h"

namespace quorvel {

// Archive times are UTC microseconds since 1970-01-01, on every archive;
// queries and results speak "shown" time: UTC minus the query's bias, plus
// one hour where the query asks for daylight saving and the host zone has it
// in force. Every provider converts with these, so that the same samples
// show the same times whichever archive holds them.

// Archive times beyond this distance from 1970 (about 146,000 years) are
// outside every window, so the conversions below cannot overflow.
inline constexpr std::int64_t kMaxArchiveTimeUs = std::int64_t{1} << 62;

// Remembers the host zone's answer to "is daylight-saving time in force?"
// per quarter hour of UTC, so that a query over a day asks at most 96 times
// and later queries over the same days not at all. Zones switch on whole
// quarter hours of UTC (Newfoundland at 05:30 UTC, for one), which an
// hourly cache would get wrong. The cache is bounded and forgets everything
// when full. Not thread-safe.
class DstCache {
 public:
  explicit DstCache(Env& env) : env_(env) {}
  DstCache(const DstCache&) = delete;
  DstCache& operator=(const DstCache&) = delete;

  // Whether daylight-saving time is in force in the quarter hour that holds
  // the UTC instant.
  bool InForce(std::int64_t utc_us);

 private:
  Env& env_;
  std::unordered_map<std::int64_t, bool> known_;
};

// An inclusive range of archive times.
struct UtcRange {
  std::int64_t first_us = 0;
  std::int64_t last_us = 0;
};

// The conversion of one query. Cheap to copy; the DstCache must outlive it.
class ShownClock {
 public:
  // `dst` nullptr: the query does not ask for daylight saving.
  ShownClock(std::int32_t bias_minutes, DstCache* dst);

  // REQUIRES: |utc_us| <= kMaxArchiveTimeUs. The answer for the last
  // quarter hour is kept here, in front of the DstCache's table: a row of a
  // pass with daylight saving costs 186 ns this way against 204 ns
  // (BM_ArchivePassDaylightSaving).
  Timestamp ShownFromUtc(std::int64_t utc_us) {
    std::int64_t shown = utc_us + offset_us_;
    if (dst_ != nullptr) {
      const std::int64_t quarter = QuarterOf(utc_us);
      if (quarter != last_quarter_) {
        last_quarter_ = quarter;
        last_in_force_ = dst_->InForce(utc_us);
      }
      if (last_in_force_) shown += kMicrosPerHour;
    }
    return Timestamp{shown};
  }

  // The archive times whose shown time can fall in [from, to], clamped to
  // kMaxArchiveTimeUs. Exact without daylight saving; with it, one hour
  // wider, and the caller filters by the exact shown time.
  UtcRange Cover(Timestamp from, Timestamp to) const;
  // Whether Cover is exact, so that no row needs filtering.
  bool exact() const { return dst_ == nullptr; }

  static std::int64_t QuarterOf(std::int64_t utc_us);

 private:
  std::int64_t offset_us_;
  DstCache* dst_;
  std::int64_t last_quarter_;
  bool last_in_force_ = false;
};

}  // namespace quorvel
