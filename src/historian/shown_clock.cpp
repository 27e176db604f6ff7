#include "src/historian/shown_clock.h"

#include <algorithm>
#include <limits>

namespace quorvel {
namespace {

constexpr std::int64_t kMicrosPerQuarter = 15 * kMicrosPerMinute;
// Enough for the quarter hours of about 680 days.
constexpr std::size_t kMaxKnownQuarters = std::size_t{1} << 16;

std::int64_t Clamp(std::int64_t utc_us) {
  return std::clamp(utc_us, -kMaxArchiveTimeUs, kMaxArchiveTimeUs);
}

}  // namespace

bool DstCache::InForce(std::int64_t utc_us) {
  const std::int64_t quarter = ShownClock::QuarterOf(utc_us);
  const auto found = known_.find(quarter);
  if (found != known_.end()) return found->second;
  if (known_.size() >= kMaxKnownQuarters) known_.clear();
  const std::int64_t seconds = quarter * (kMicrosPerQuarter / kMicrosPerSecond);
  const bool in_force = env_.IsDaylightSavingTime(seconds);
  known_.emplace(quarter, in_force);
  return in_force;
}

ShownClock::ShownClock(std::int32_t bias_minutes, DstCache* dst)
    : offset_us_(kUnixEpochMicros - std::int64_t{bias_minutes} * kMicrosPerMinute),
      dst_(dst),
      last_quarter_(std::numeric_limits<std::int64_t>::min()) {}

UtcRange ShownClock::Cover(Timestamp from, Timestamp to) const {
  // With the bounds clamped first, the offset (under 2^58) cannot make the
  // sums overflow.
  UtcRange range{Clamp(from.micros) - offset_us_, Clamp(to.micros) - offset_us_};
  if (dst_ != nullptr) range.first_us -= kMicrosPerHour;
  range.first_us = Clamp(range.first_us);
  range.last_us = Clamp(range.last_us);
  return range;
}

std::int64_t ShownClock::QuarterOf(std::int64_t utc_us) {
  return FloorDiv(utc_us, kMicrosPerQuarter);
}

}  // namespace quorvel
