#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/tables/source_description.h"
#include "src/platform/env.h"

namespace quorvel::tables {

// The rules of one IANA time zone, for time stamps that a plant's tables
// keep without a zone: the offsets from UTC and when they change, as the
// host's zone database (TZif files) gives them.
//
// A local time is read with the offset in force at it; a local time that
// a change makes ambiguous or skips is read with the offset in force
// before the change: a time in the repeated autumn hour is its first
// (daylight-saving) instant, a time in the skipped spring hour is read as
// if the clock had not gone forward yet. After the last change the file
// lists, its last offset holds.
class ZoneRules {
 public:
  // UTC: no offset, no change.
  ZoneRules() = default;
  // The rules of a TZif file (RFC 8536, versions 1 to 4); nullopt for
  // bytes that are not one.
  static std::optional<ZoneRules> FromTzif(std::string_view bytes);

  // Microseconds since 1970 in UTC of a local time (its wall clock counted
  // as microseconds since 1970), and back.
  std::int64_t UtcFromLocal(std::int64_t local_us) const;
  std::int64_t LocalFromUtc(std::int64_t utc_us) const;
  // The largest change of offset, in microseconds: how far a local time
  // may lie from the local time of the UTC instant it is read as.
  std::int64_t max_step_us() const { return max_step_us_; }

  // For rows that come in the order of their local times: the earliest
  // instant of a local time after one read as `utc_us`, and the latest of
  // a local time before it. Each is `utc_us` itself but in the hours
  // around a change that moves the clock forward: its skipped hour is read
  // as the hour after the change, which the local times after the skipped
  // hour are read as too, so those instants come twice, apart by up to an
  // hour.
  std::int64_t EarliestInstantAfter(std::int64_t utc_us) const;
  std::int64_t LatestInstantBefore(std::int64_t utc_us) const;

 private:
  struct Change {
    std::int64_t utc_us = 0;
    std::int32_t before_s = 0;  // the offset before it, in seconds east of UTC
    std::int32_t after_s = 0;
    // The first local time read with the offset after it.
    std::int64_t local_switch_us = 0;
  };
  std::int32_t first_offset_s_ = 0;
  std::int64_t max_step_us_ = 0;
  std::vector<Change> changes_;
};

// The zone the description's `time zone` names: UTC, or an IANA name read
// from the host's zone database (/usr/share/zoneinfo). Throws Error
// "source FILE line N: unknown time zone 'NAME'; accepted: ..." for a name
// it does not hold.
ZoneRules LoadZone(Env& env, const SourceDescription& source);

}  // namespace quorvel::tables
