#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "src/platform/civil_time.h"

namespace quorvel {

// An exact point in local ("shown") time: microseconds since the SerialDate
// epoch, 30 December 1899 00:00:00. Unlike SerialDate (a double of days) it
// keeps whole microseconds exactly, so samples can be compared and written
// at the archive's precision.
struct Timestamp {
  std::int64_t micros = 0;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

inline constexpr std::int64_t kMicrosPerSecond = 1'000'000;
inline constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
inline constexpr std::int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
inline constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;
// Days from 1899-12-30 to 1970-01-01.
inline constexpr std::int64_t kUnixEpochSerialDay = 25'569;
// The timestamp of 1970-01-01 00:00:00, where archive times (microseconds
// since 1970) start.
inline constexpr std::int64_t kUnixEpochMicros = kUnixEpochSerialDay * kMicrosPerDay;

// Division rounding towards negative infinity, so that times before an
// epoch fall into the right day, second or quarter hour. REQUIRES: b != 0.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The Gregorian rule: every fourth year, but not the centuries that 400
// does not divide.
constexpr bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
// The days of a month (1..12) of a year.
constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1899-12-30 of a calendar date; month and day outside their
// ranges roll over (month 13 is January of the next year, day 0 the last day
// of the month before).
std::int64_t DaysFromCivil(int year, int month, int day);
// The calendar date of a day count since 1899-12-30; `days` must lie
// within 100 billion days of the epoch (every Timestamp does).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// The timestamp of a civil time. Every part may lie outside its range and
// rolls over into the larger units (hour 24 is midnight of the next day,
// second -1 the last second of the minute before). Throws Error number
// kErrorOverflow when the result lies outside the range of a Timestamp
// (about 292,000 years either side of 1900).
Timestamp TimestampFromCivil(const CivilTime& civil);
// The civil time of a timestamp, every part within its range. Exact for
// every value, also before 1899-12-30 (-1 is 1899-12-29 23:59:59.999999).
CivilTime CivilFromTimestamp(Timestamp value);

// Archive times are UTC microseconds since 1970-01-01 00:00:00 (the
// timestamp kUnixEpochMicros). The archive time of a civil UTC time, parts
// rolling over as TimestampFromCivil's do; throws as it does when the result
// does not fit.
std::int64_t UnixMicrosFromCivil(const CivilTime& civil);
// The civil UTC time of an archive time, every part within its range. Exact
// for every value.
CivilTime CivilFromUnixMicros(std::int64_t micros);

// Room for any text WriteTimestampText and TimestampWriter produce.
inline constexpr std::size_t kMaxTimestampTextChars = 32;

// Writes "yyyy-MM-dd HH:mm:ss" to `out` and returns the end of the text; no
// terminating zero is written. The fraction of the second is cut off, never
// rounded up, so 23:59:59.999999 stays on its day. The text has 19
// characters for the years 0 to 9999; other years are written as a plain
// signed number ("-12-01-01 00:00:00", "12345-01-01 00:00:00"), so `out`
// must have room for kMaxTimestampTextChars characters.
char* WriteTimestampText(char* out, Timestamp value);

// Writes the same text as WriteTimestampText, remembering the date text of
// the last day written so that a run of timestamps of one day (the usual
// case of an export) costs the time of day only: measured with the
// micro-benchmarks, 5 ns a time stamp against 19 ns (BM_TimestampText,
// BM_TimestampTextPlain), and an export line 37 ns against 50 ns. One writer
// per thread of use; it holds no other state.
class TimestampWriter {
 public:
  char* Write(char* out, Timestamp value);

 private:
  static constexpr std::int64_t kNoDay = INT64_MIN;

  std::int64_t day_ = kNoDay;               // the day whose date text is in date_
  char date_[kMaxTimestampTextChars] = {};  // "yyyy-MM-dd " of day_
  std::size_t date_size_ = 0;
};

}  // namespace quorvel
