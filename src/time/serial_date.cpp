#include "src/time/serial_date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "src/platform/error.h"
#include "src/text/number_format.h"

namespace quorvel {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// A Timestamp spans about 1.07e8 days either side of the epoch; half of that
// keeps the difference of any two converted values within its range too.
constexpr double kMaxTimestampDays = 5e7;
// Microsecond counts up to this size are exact in a double.
constexpr std::int64_t kMaxExactMicros = std::int64_t{1} << 53;

// The double nearest to a whole number of seconds since the epoch. All
// whole-second values are formed here, so that ToTimestamp can recognise
// them.
SerialDate FromSeconds(std::int64_t seconds) {
  return SerialDate{static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay)};
}

[[noreturn]] void ThrowOutOfRange(std::string_view what) {
  throw Error(
      "Overflow: the date value " + std::string(what) + " lies outside the range of a timestamp",
      kErrorOverflow);
}

}  // namespace

SerialDate SerialDateFromCivil(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t seconds = DaysFromCivil(year, month, day) * kSecondsPerDay +
                               std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  return FromSeconds(seconds);
}

Timestamp ToTimestamp(SerialDate value) {
  if (!(std::fabs(value.days) <= kMaxTimestampDays)) {
    char text[kMaxNumberChars];
    ThrowOutOfRange(std::string_view(text, WriteShortest(text, value.days) - text));
  }
  const double whole = std::floor(value.days);
  // Exact for |days| >= 1; below that the error is far under a microsecond.
  const double fraction = value.days - whole;
  const auto day = static_cast<std::int64_t>(whole);
  const std::int64_t seconds = day * kSecondsPerDay + std::llround(fraction * kSecondsPerDay);
  if (FromSeconds(seconds).days == value.days) return Timestamp{seconds * kMicrosPerSecond};
  const double micros_of_day = fraction * static_cast<double>(kMicrosPerDay);
  return Timestamp{day * kMicrosPerDay + std::llround(micros_of_day)};
}

SerialDate FromTimestamp(Timestamp value) {
  const std::int64_t micros = value.micros;
  if (micros % kMicrosPerSecond == 0) return FromSeconds(micros / kMicrosPerSecond);
  if (micros >= -kMaxExactMicros && micros <= kMaxExactMicros) {
    return SerialDate{static_cast<double>(micros) / static_cast<double>(kMicrosPerDay)};
  }
  const std::int64_t day = micros / kMicrosPerDay;
  const std::int64_t rest = micros % kMicrosPerDay;
  return SerialDate{static_cast<double>(day) +
                    static_cast<double>(rest) / static_cast<double>(kMicrosPerDay)};
}

CivilTime ToCivil(SerialDate value) { return CivilFromTimestamp(ToTimestamp(value)); }

std::string FormatMinute(SerialDate value, const char* format) {
  const CivilTime civil = ToCivil(value);
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, civil.year, civil.month, civil.day,
                                   civil.hour, civil.minute);
  // snprintf fails on none of these formats; the text stays within its
  // buffer whatever it returns.
  return std::string(
      text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

SerialDate AddDays(SerialDate value, int days) {
  std::int64_t micros = 0;
  if (__builtin_mul_overflow(std::int64_t{days}, kMicrosPerDay, &micros) ||
      __builtin_add_overflow(micros, ToTimestamp(value).micros, &micros)) {
    char text[kMaxNumberChars];
    ThrowOutOfRange(std::string(text, WriteShortest(text, value.days)) + " plus " +
                    std::to_string(days) + " days");
  }
  return FromTimestamp(Timestamp{micros});
}

SerialDate FromCivil(const CivilTime& value) { return FromTimestamp(TimestampFromCivil(value)); }

}  // namespace quorvel
