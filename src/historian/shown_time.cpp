/*
 * Finds the UTC instants that a clock would show as a given time, and words the two cases where
 * there is not exactly one. Standard time and daylight saving time each give one candidate
 * instant, and running the candidates forward through ShownClock decides which of them count. The
 * message functions take their text from the caller, and the offsets of a repeated hour from the
 * converter.
 */
#include "src/historian/shown_time.h"

#include <cstdio>
#include <cstdlib>

#include "src/time/utc_time.h"

namespace quorvel {

ShownTimeConverter::ShownTimeConverter(Env& env, int bias_minutes, bool daylight_saving)
    : bias_minutes_(bias_minutes), dst_(env) {
  // Without daylight saving clock_ stays empty, which daylight_saving() reports and Instants takes
  // as its short way out. Otherwise the clock gets the address of dst_, a member of the same
  // object, so the converter must not be copied.
  if (daylight_saving) clock_.emplace(bias_minutes, &dst_);
}

ShownInstants ShownTimeConverter::Instants(std::int64_t shown_us) {
  // shown = UTC - bias, plus an hour where daylight saving time is in
  // force: only these two instants can show as `shown_us`, and the
  // archive's own clock says which of them do.
  const std::int64_t standard_us = shown_us + bias_minutes_ * kMicrosPerMinute;
  if (!clock_) return ShownInstants{1, standard_us, 0};
  const std::int64_t summer_us = standard_us - kMicrosPerHour;
  const Timestamp shown{shown_us + kUnixEpochMicros};
  // With bias -60 and Berlin's rules, 02:30 on 28 October 2018 gives the candidates 00:30 and
  // 01:30 UTC, and both show 02:30. On 25 March the same candidates show 01:30 and 03:30, so
  // neither counts and the result is empty.
  const bool summer = clock_->ShownFromUtc(summer_us) == shown;
  const bool standard = clock_->ShownFromUtc(standard_us) == shown;
  if (summer && standard) return ShownInstants{2, summer_us, standard_us};
  if (summer) return ShownInstants{1, summer_us, 0};
  if (standard) return ShownInstants{1, standard_us, 0};
  return ShownInstants{};
}

std::string ShownTimeConverter::Offset(bool first) const {
  // A bias is what is added to standard time to reach UTC, so the offset has the opposite sign:
  // bias 300 gives -05:00, or -04:00 with the daylight-saving hour.
  const int minutes = -bias_minutes_ + (first ? 60 : 0);
  char text[16];
  // The sign is written apart from the hours, as an offset such as -30 minutes has zero hours and
  // would lose it: it becomes "-00:30".
  std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                std::abs(minutes) % 60);
  return text;
}

std::string SkippedHourProblem(const std::string& what) {
  return what +
         " is shown by no instant: the clock of the host's time zone (TZ) skips that hour when "
         "daylight saving time starts; import the file under the TZ it was exported under, or "
         "without --daylight-saving if it was exported without daylightsavingtime=true";
}

std::string RepeatedHourProblem(const std::string& what, const std::string& why,
                                const std::string& iso, const ShownTimeConverter& converter,
                                bool export_form) {
  const std::string offsets = "(" + iso + converter.Offset(true) +
                              " for the first time the clock shows it, " + iso +
                              converter.Offset(false) + " for the second)";
  return what +
         " is shown twice, as the clock of the host's time zone (TZ) repeats that hour when "
         "daylight saving time ends, and " +
         why + "; " +
         (export_form ? "import that line from a plain file with the time's offset " + offsets +
                            ", or the file with a fixed --timezone and without --daylight-saving"
                      : "write it with its offset " + offsets +
                            ", or import with a fixed --timezone and without --daylight-saving");
}

}  // namespace quorvel
