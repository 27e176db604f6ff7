#include "src/time/timestamp.h"

#include <cstring>
#include <string>

#include "src/platform/error.h"
#include "src/text/digit_pairs.h"
#include "src/text/number_format.h"

namespace quorvel {
namespace {

// Days from 0000-03-01, the start of the proleptic 400-year cycle the civil
// algorithms count in, to 1899-12-30.
constexpr std::int64_t kCycleStartToEpochDays = 693'899;

// The day of a timestamp and the microseconds since its midnight. Written
// without a multiplication back, which would overflow at the ends of the
// range.
struct DayAndRest {
  std::int64_t day;
  std::int64_t micros_of_day;
};

constexpr DayAndRest SplitDay(std::int64_t micros) {
  std::int64_t day = micros / kMicrosPerDay;
  std::int64_t rest = micros % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    --day;
  }
  return {day, rest};
}

// "yyyy-MM-dd " of a day count.
char* WriteDateText(char* out, std::int64_t days) {
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, year, month, day);
  if (year >= 0 && year <= 9999) {
    out = WriteTwoDigits(out, year / 100);
    out = WriteTwoDigits(out, year % 100);
  } else {
    out = WriteInteger(out, year);
  }
  *out++ = '-';
  out = WriteTwoDigits(out, month);
  *out++ = '-';
  out = WriteTwoDigits(out, day);
  *out++ = ' ';
  return out;
}

// "HH:mm:ss" of the microseconds since midnight, the fraction cut off.
char* WriteTimeOfDayText(char* out, std::int64_t micros_of_day) {
  const int seconds = static_cast<int>(micros_of_day / kMicrosPerSecond);
  out = WriteTwoDigits(out, seconds / 3600);
  *out++ = ':';
  out = WriteTwoDigits(out, seconds / 60 % 60);
  *out++ = ':';
  return WriteTwoDigits(out, seconds % 60);
}

}  // namespace

// The day algorithms follow Howard Hinnant's days_from_civil and
// civil_from_days: years counted from March, so that the leap day is the
// last day of its year, in eras of 400 years (146097 days).
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t months = std::int64_t{month} - 1;
  std::int64_t y = std::int64_t{year} + FloorDiv(months, 12);
  const std::int64_t m = months - 12 * FloorDiv(months, 12) + 1;  // 1..12
  if (m <= 2) --y;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t year_of_era = y - era * 400;                            // 0..399
  const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;  // 0..365
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - kCycleStartToEpochDays + (std::int64_t{day} - 1);
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days + kCycleStartToEpochDays;
  const std::int64_t era = FloorDiv(z, 146'097);
  const std::int64_t day_of_era = z - era * 146'097;  // 0..146096
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // 0..365
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;                // 0..11, from March
  day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {

// Microseconds since the day `epoch_day` (counted since 1899-12-30) of a
// civil time. The time of day is summed first (at most about 7.9e18 in size,
// whatever the parts) and folded into whole days and a rest, so that the day
// count times a day stays in range whenever the result does, at both ends.
std::int64_t MicrosSince(std::int64_t epoch_day, const CivilTime& civil) {
  const std::int64_t time_of_day = civil.hour * kMicrosPerHour + civil.minute * kMicrosPerMinute +
                                   civil.second * kMicrosPerSecond + civil.microsecond;
  std::int64_t days = DaysFromCivil(civil.year, civil.month, civil.day) - epoch_day +
                      FloorDiv(time_of_day, kMicrosPerDay);
  std::int64_t rest = time_of_day - FloorDiv(time_of_day, kMicrosPerDay) * kMicrosPerDay;
  if (days < 0 && rest > 0) {
    ++days;
    rest -= kMicrosPerDay;
  }
  std::int64_t micros = 0;
  if (__builtin_mul_overflow(days, kMicrosPerDay, &micros) ||
      __builtin_add_overflow(micros, rest, &micros)) {
    throw Error("Overflow: the date " + std::to_string(civil.year) + "-" +
                    std::to_string(civil.month) + "-" + std::to_string(civil.day) +
                    " lies outside the range of a timestamp",
                kErrorOverflow);
  }
  return micros;
}

// The civil time of the microseconds since the day `epoch_day`.
CivilTime CivilSince(std::int64_t epoch_day, std::int64_t micros) {
  const auto [day, micros_of_day] = SplitDay(micros);
  std::int64_t rest = micros_of_day;
  CivilTime civil;
  CivilFromDays(day + epoch_day, civil.year, civil.month, civil.day);
  civil.hour = static_cast<int>(rest / kMicrosPerHour);
  rest %= kMicrosPerHour;
  civil.minute = static_cast<int>(rest / kMicrosPerMinute);
  rest %= kMicrosPerMinute;
  civil.second = static_cast<int>(rest / kMicrosPerSecond);
  civil.microsecond = static_cast<int>(rest % kMicrosPerSecond);
  return civil;
}

}  // namespace

Timestamp TimestampFromCivil(const CivilTime& civil) { return Timestamp{MicrosSince(0, civil)}; }

CivilTime CivilFromTimestamp(Timestamp value) { return CivilSince(0, value.micros); }

std::int64_t UnixMicrosFromCivil(const CivilTime& civil) {
  return MicrosSince(kUnixEpochSerialDay, civil);
}

CivilTime CivilFromUnixMicros(std::int64_t micros) {
  return CivilSince(kUnixEpochSerialDay, micros);
}

char* WriteTimestampText(char* out, Timestamp value) {
  const auto [day, micros_of_day] = SplitDay(value.micros);
  return WriteTimeOfDayText(WriteDateText(out, day), micros_of_day);
}

char* TimestampWriter::Write(char* out, Timestamp value) {
  const auto [day, micros_of_day] = SplitDay(value.micros);
  if (day != day_) {
    date_size_ = static_cast<std::size_t>(WriteDateText(date_, day) - date_);
    day_ = day;
  }
  std::memcpy(out, date_, date_size_);
  return WriteTimeOfDayText(out + date_size_, micros_of_day);
}

}  // namespace quorvel
