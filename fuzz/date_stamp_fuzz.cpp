// ParseDateStamp on arbitrary texts: the errors it may raise, and for
// all-digit stamps the date-time an independent roll-over computation gives.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/time/date_stamp.h"
#include "src/time/serial_date.h"

namespace quorvel {
namespace {

using fuzz::Printable;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a valid proleptic Gregorian date (the civil-day
// algorithm by era of 400 years).
std::int64_t DaysFromDate(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const int shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct CivilDay {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
};

// The date of a day count since 1970-01-01 (the inverse of DaysFromDate).
CivilDay DateFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = FloorDiv(days, 146097);
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month,
          day_of_year - (153 * shifted_month + 2) / 5 + 1};
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The stamp an all-digit text stands for after roll-over (month 13 is
// January of the next year, day 0 the last day of the month before, hour 24
// midnight of the next day), or nullopt when its year falls outside the
// stamp years.
std::optional<std::string> RolledOverStamp(std::string_view text) {
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 4, 2);
  const int day = Digits(text, 6, 2);
  const int hour = Digits(text, 8, 2);
  const int minute = Digits(text, 10, 2);
  const std::int64_t months = std::int64_t{year} * 12 + (month - 1);
  const std::int64_t first_of_month = DaysFromDate(
      FloorDiv(months, 12), static_cast<int>(months - FloorDiv(months, 12) * 12) + 1, 1);
  const std::int64_t minutes = (first_of_month + day - 1) * 1440 + hour * 60 + minute;
  const std::int64_t days = FloorDiv(minutes, 1440);
  const std::int64_t minute_of_day = minutes - days * 1440;
  const CivilDay date = DateFromDays(days);
  if (date.year < kMinStampYear || date.year > kMaxStampYear) return std::nullopt;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04lld%02lld%02lld%02lld%02lld",
                static_cast<long long>(date.year), static_cast<long long>(date.month),
                static_cast<long long>(date.day), static_cast<long long>(minute_of_day / 60),
                static_cast<long long>(minute_of_day % 60));
  return std::string(stamp);
}

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A refused stamp: error 9999 exactly for the wrong length, a conversion
// error for a part that is no number, or the year range.
void CheckRefused(std::string_view text, const Error& error, bool digits,
                  const std::optional<std::string>& expected) {
  const std::string where = Printable(text) + ": " + error.description();
  QUORVEL_FUZZ_CHECK(
      (error.number() == kErrorDateFormat) == (text.size() != 12),
      "error 9999 is for a text that is not 12 bytes long, and only for it: " + where);
  QUORVEL_FUZZ_CHECK(error.number() == kErrorDateFormat || error.number() == kErrorTypeMismatch ||
                         error.number() == kErrorOverflow || error.number() == 0,
                     "unexpected error number " + std::to_string(error.number()) + ": " + where);
  QUORVEL_FUZZ_CHECK(!digits || (!expected && error.number() == 0),
                     "a twelve-digit stamp within the years is refused: " + where);
}

// An accepted stamp: a whole minute within the years, written back as a
// stamp that parses to the same value; for digits, the rolled-over date.
void CheckAccepted(std::string_view text, SerialDate value,
                   const std::optional<std::string>& expected) {
  const std::string where = Printable(text);
  QUORVEL_FUZZ_CHECK(text.size() == 12, "a stamp not 12 bytes long was accepted: " + where);
  const CivilTime civil = ToCivil(value);
  QUORVEL_FUZZ_CHECK(civil.second == 0 && civil.microsecond == 0,
                     "a stamp gives a time that is not a whole minute: " + where);
  QUORVEL_FUZZ_CHECK(civil.year >= kMinStampYear && civil.year <= kMaxStampYear,
                     "a stamp outside the years was accepted: " + where);
  const std::string canonical = FormatDateStamp(value);
  QUORVEL_FUZZ_CHECK(canonical.size() == 12 && AllDigits(canonical),
                     where + " is written back as " + Printable(canonical));
  SerialDate again;
  const std::optional<Error> reparse = fuzz::ErrorOf([&] { again = ParseDateStamp(canonical); });
  QUORVEL_FUZZ_CHECK(
      !reparse && again == value,
      where + " written back as " + Printable(canonical) + " does not parse to the same date-time");
  if (AllDigits(text)) {
    // In-range parts give the text itself back.
    QUORVEL_FUZZ_CHECK(expected && canonical == *expected,
                       where + " rolls over to " + Printable(expected.value_or("(outside)")) +
                           ", but parses as " + Printable(canonical));
  }
}

void CheckStamp(std::string_view text) {
  SerialDate value;
  const std::optional<Error> error = fuzz::ErrorOf([&] { value = ParseDateStamp(text); });
  const bool digits = text.size() == 12 && AllDigits(text);
  const std::optional<std::string> expected =
      digits ? RolledOverStamp(text) : std::optional<std::string>();
  if (error) {
    CheckRefused(text, *error, digits, expected);
  } else {
    CheckAccepted(text, value, expected);
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  quorvel::CheckStamp(std::string_view(reinterpret_cast<const char*>(bytes), size));
  return 0;
}
