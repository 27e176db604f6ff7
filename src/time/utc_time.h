#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/time/timestamp.h"

namespace quorvel {

// Times in the archive are UTC microseconds since 1970-01-01 00:00:00; the
// calendar conversions are time/timestamp.h's (UnixMicrosFromCivil,
// CivilFromUnixMicros).

// Whether year/month/day name a real calendar date of the years 0 to 9999,
// the years the ISO form below writes with four digits.
bool IsValidDate(int year, int month, int day);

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
