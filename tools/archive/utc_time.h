#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/timestamp.h"

namespace quorvel {

// Times in the archive: UTC microseconds since 1970-01-01 00:00:00.
inline constexpr std::int64_t kUsPerSecond = kMicrosPerSecond;
inline constexpr std::int64_t kUsPerMinute = 60 * kUsPerSecond;
inline constexpr std::int64_t kUsPerHour = 60 * kUsPerMinute;
inline constexpr std::int64_t kUsPerDay = kMicrosPerDay;

// A calendar date (proleptic Gregorian) and a time of day.
struct DateTimeFields {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  friend bool operator==(const DateTimeFields&, const DateTimeFields&) = default;
};

// Days since 1970-01-01 of a valid calendar date.
std::int64_t DaysSinceEpoch(int year, int month, int day);
// Whether year/month/day name a real calendar date (year 0..9999).
bool IsValidDate(int year, int month, int day);
// The fields as microseconds since 1970; the fields must be valid.
std::int64_t MicrosFromFields(const DateTimeFields& fields);
// The fields of microseconds since 1970 (floor division before 1970).
DateTimeFields FieldsFromMicros(std::int64_t micros);

// Parses an ISO 8601 time: yyyy-mm-dd, optionally followed by 'T' (or a
// blank) and hh:mm or hh:mm:ss, optionally with a fraction of a second of
// up to 9 digits (cut to microseconds), optionally followed by a zone: 'Z',
// or an offset +hh:mm, +hhmm or +hh (or '-'). Without a zone the time is
// UTC. Returns microseconds since 1970 (UTC); throws Error naming the text
// and the expected form.
std::int64_t ParseIsoTime(std::string_view text);

// An ISO 8601 time and whether it was written with a zone.
struct IsoTime {
  std::int64_t micros = 0;  // with a zone: UTC; without: the fields as written
  bool has_zone = false;
};
// Parses an ISO 8601 time as ParseIsoTime does, but leaves a time without
// a zone as written, for the caller to place (a shown time, for one).
IsoTime ParseIsoTimeAndZone(std::string_view text);

// Parses a time argument of the command line: an ISO 8601 time as above,
// or `now` or `today` (today's 00:00 UTC), optionally followed by an offset
// such as `-4d`, `+90m`, `-1.5h`: a sign, a number and a unit (s, m, h, d or
// w). `now_us` is the current time. Throws Error naming the text.
std::int64_t ParseTimeArgument(std::string_view text, std::int64_t now_us);

// Writes microseconds since 1970 as ISO 8601 UTC: 2024-03-01T00:00:05Z, with
// a fraction (.25, .000001) only when the time has one.
std::string FormatIsoTime(std::int64_t micros);

}  // namespace quorvel
