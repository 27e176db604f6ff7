#pragma once

#include <compare>
#include <string>

#include "src/time/timestamp.h"

namespace quorvel {

// A local date and time as a count of days since 30 December 1899 00:00:
// the whole part (rounded down) is the day, the fraction the time of day.
// The count runs on evenly through the epoch: -0.25 is 1899-12-29 18:00,
// and adding 1 always moves one day. No time zone is attached.
//
// A double holds whole days exactly, and a whole second (so a whole minute)
// as the nearest double, which the conversions below map back to that exact
// second; other values are taken to the nearest microsecond.
struct SerialDate {
  double days = 0;

  friend auto operator<=>(const SerialDate&, const SerialDate&) = default;
};

// The serial date of a civil date and time. Out-of-range parts roll over:
// month 13 is January of the next year, day 32 of January is 1 February,
// day 0 the last day of the month before, hour 24 midnight of the next day,
// negative parts count back. The result is the double nearest to the exact
// value.
SerialDate SerialDateFromCivil(int year, int month, int day, int hour, int minute, int second);

// The timestamp of a serial date, rounded to the nearest microsecond (a
// whole second exactly, see above). Throws Error number kErrorOverflow when
// the value is not finite or lies more than 5e7 days (about 136,000 years)
// from the epoch, so that the difference of two results always fits.
Timestamp ToTimestamp(SerialDate value);
// The serial date of a timestamp: the nearest double (for values after the
// year 2185 that are not whole seconds, within one unit of the last place).
SerialDate FromTimestamp(Timestamp value);

// The civil time of a serial date, rounded as ToTimestamp rounds; throws as
// it does.
CivilTime ToCivil(SerialDate value);

// The minute of a serial date (ToCivil's) as `format` writes it: a printf
// format that takes the year, month, day, hour and minute, each an int, in
// that order ("%04d%02d%02d%02d%02d").
std::string FormatMinute(SerialDate value, const char* format);

// The value moved by whole days, exactly: the result is the serial date of
// ToTimestamp(value) plus `days` days. Throws as ToTimestamp does.
SerialDate AddDays(SerialDate value, int days);

// The serial date of a civil time (the host clock's, for one): parts out of
// range roll over as SerialDateFromCivil does, and the microsecond is kept as
// far as the double holds it. Throws as TimestampFromCivil does.
SerialDate FromCivil(const CivilTime& value);

}  // namespace quorvel
