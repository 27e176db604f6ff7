#pragma once

namespace quorvel {

// A calendar date (proleptic Gregorian) and a time of day, without a time
// zone: the host clock's local time, a shown time of the historian, or a UTC
// time of the archive, as the user of the value knows. The conversions live
// in time/timestamp.h.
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

}  // namespace quorvel
