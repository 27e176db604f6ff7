#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/historian/shown_clock.h"
#include "src/platform/env.h"

namespace quorvel {

// The instants whose shown time is a given one. Without daylight saving
// there is exactly one; with it, none for a shown time in the hour the
// clock skips when daylight saving time starts, and two for one in the
// hour it repeats when daylight saving time ends.
struct ShownInstants {
  int count = 0;
  std::int64_t first_us = 0;   // UTC: the instant, or the earlier of two (daylight saving time)
  std::int64_t second_us = 0;  // UTC: the later of two, one hour after the first
};

// Turns shown times back into UTC: the inverse of what the archive shows
// for a query with `timezone = bias` and `daylightsavingtime`, so that an
// export imports back to the instants it was made from. The daylight-saving
// hour is the host zone's (TZ), asked through `env` exactly as the archive
// asks it; `env` must outlive the converter. Not thread-safe.
class ShownTimeConverter {
 public:
  ShownTimeConverter(Env& env, int bias_minutes, bool daylight_saving);
  ShownTimeConverter(const ShownTimeConverter&) = delete;
  ShownTimeConverter& operator=(const ShownTimeConverter&) = delete;

  // `shown_us`: the shown date and time as microseconds since 1970, as if
  // it were UTC (years 0 to 9999).
  ShownInstants Instants(std::int64_t shown_us);

  int bias_minutes() const { return bias_minutes_; }
  bool daylight_saving() const { return clock_.has_value(); }

  // The UTC offset of an instant as its shown time has it, "+02:00": the
  // first (daylight saving) or the second of two instants.
  std::string Offset(bool first) const;

 private:
  int bias_minutes_;
  DstCache dst_;
  std::optional<ShownClock> clock_;
};

// How a shown time without an instant is described to the user; `what`
// names it ("the time 2018-10-28 02:30:00", "the value #...#").
std::string SkippedHourProblem(const std::string& what);
// The description of a shown time of two instants that nothing tells
// apart, with `why` ("a plain file does not tell which instant it is"),
// and advice naming the time `iso` (as ISO 8601 without zone) with the
// offsets of both instants.
std::string RepeatedHourProblem(const std::string& what, const std::string& why,
                                const std::string& iso, const ShownTimeConverter& converter,
                                bool export_form);

}  // namespace quorvel
