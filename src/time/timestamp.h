#pragma once

#include <cstdint>

namespace quorvel {

// A calendar date (proleptic Gregorian) and time of day.
struct CivilTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// An exact point in local ("shown") time: microseconds since the SerialDate
// epoch, 30 December 1899 00:00:00. Unlike SerialDate (a double of days) it
// keeps whole microseconds exactly, so samples can be compared and written
// at the archive's precision.
struct Timestamp {
  std::int64_t micros = 0;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

inline constexpr std::int64_t kMicrosPerSecond = 1'000'000;
inline constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
// Days from 1899-12-30 to 1970-01-01.
inline constexpr std::int64_t kUnixEpochSerialDay = 25'569;

// Days since 1899-12-30 of a calendar date; month and day outside their
// ranges roll over (month 13 is January of the next year, day 0 the last day
// of the month before).
std::int64_t DaysFromCivil(int year, int month, int day);
// The calendar date of a day count since 1899-12-30.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

Timestamp TimestampFromCivil(const CivilTime& civil);
CivilTime CivilFromTimestamp(Timestamp value);

}  // namespace quorvel
