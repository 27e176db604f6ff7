#include "src/time/utc_time.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "src/platform/error.h"
#include "src/time/timestamp.h"

namespace quorvel {
namespace {

// Reads fixed-width fields from the front of a text.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool done() const { return rest_.empty(); }
  char peek() const { return rest_.empty() ? '\0' : rest_.front(); }

  bool Skip(char c) {
    if (peek() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // Exactly `width` decimal digits.
  bool Digits(int width, int& value) {
    if (rest_.size() < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = rest_[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }
  // 1 to 9 digits of a fraction, as microseconds (cut, not rounded).
  bool Fraction(int& micros) {
    micros = 0;
    int count = 0;
    while (count < 9 && peek() >= '0' && peek() <= '9') {
      if (count < 6) micros = micros * 10 + (peek() - '0');
      rest_.remove_prefix(1);
      ++count;
    }
    for (int i = count; i < 6; ++i) micros *= 10;
    return count > 0 && !(peek() >= '0' && peek() <= '9');
  }

 private:
  std::string_view rest_;
};

bool ParseTimeOfDay(Cursor& in, CivilTime& f) {
  if (!in.Digits(2, f.hour) || !in.Skip(':') || !in.Digits(2, f.minute)) return false;
  if (in.Skip(':')) {
    if (!in.Digits(2, f.second)) return false;
    if ((in.Skip('.') || in.Skip(',')) && !in.Fraction(f.microsecond)) return false;
  }
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

// The zone offset in microseconds to subtract from the shown time.
bool ParseZone(Cursor& in, std::int64_t& offset_us) {
  offset_us = 0;
  if (in.done()) return true;
  if (in.Skip('Z') || in.Skip('z')) return in.done();
  const char sign = in.peek();
  if (!in.Skip('+') && !in.Skip('-')) return false;
  int hours = 0;
  int minutes = 0;
  if (!in.Digits(2, hours)) return false;
  if (!in.done()) {
    in.Skip(':');
    if (!in.Digits(2, minutes)) return false;
  }
  if (!in.done() || hours > 23 || minutes > 59) return false;
  offset_us = (hours * kMicrosPerHour + minutes * kMicrosPerMinute) * (sign == '-' ? -1 : 1);
  return true;
}

// `has_zone` tells whether the text ends in a zone; without one, `micros`
// are the fields as written.
bool ParseIso(std::string_view text, std::int64_t& micros, bool* has_zone = nullptr) {
  Cursor in(text);
  CivilTime f;
  if (!in.Digits(4, f.year) || !in.Skip('-') || !in.Digits(2, f.month) || !in.Skip('-') ||
      !in.Digits(2, f.day) || !IsValidDate(f.year, f.month, f.day)) {
    return false;
  }
  if ((in.Skip('T') || in.Skip('t') || in.Skip(' ')) && !ParseTimeOfDay(in, f)) return false;
  std::int64_t offset_us = 0;
  if (has_zone != nullptr) *has_zone = !in.done();
  if (!ParseZone(in, offset_us)) return false;
  micros = UnixMicrosFromCivil(f) - offset_us;
  return true;
}

std::int64_t UnitMicros(char unit) {
  switch (unit) {
    case 's':
      return kMicrosPerSecond;
    case 'm':
      return kMicrosPerMinute;
    case 'h':
      return kMicrosPerHour;
    case 'd':
      return kMicrosPerDay;
    case 'w':
      return 7 * kMicrosPerDay;
  }
  return 0;
}

// "-4d", "+1.5h": the offset in microseconds.
bool ParseRelativeOffset(std::string_view text, std::int64_t& offset_us) {
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
  const std::int64_t unit = UnitMicros(text.back());
  if (unit == 0) return false;
  const std::string_view number = text.substr(1, text.size() - 2);
  if (number.front() < '0' || number.front() > '9') return false;
  double amount = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), amount,
                                            std::chars_format::fixed);
  if (error != std::errc() || end != number.data() + number.size()) return false;
  const double us = std::round(amount * static_cast<double>(unit));
  if (!(us < 1e17)) return false;  // beyond any sensible archive time
  offset_us = static_cast<std::int64_t>(us) * (text[0] == '-' ? -1 : 1);
  return true;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

std::int64_t ParseIsoTime(std::string_view text) {
  const IsoTime time = ParseIsoTimeAndZone(text);
  return time.micros;
}

IsoTime ParseIsoTimeAndZone(std::string_view text) {
  IsoTime time;
  if (!ParseIso(text, time.micros, &time.has_zone)) {
    throw Error("'" + std::string(text) +
                "' is not an ISO 8601 time; write it as 2024-03-01T00:00:05Z, with an optional "
                "fraction of a second and a zone such as Z or +01:00 (without a zone: UTC, or "
                "shown time with --timezone "
                "or --daylight-saving)");
  }
  return time;
}

std::int64_t ParseTimeArgument(std::string_view text, std::int64_t now_us) {
  std::int64_t base = 0;
  std::string_view rest;
  if (text.starts_with("now")) {
    base = now_us;
    rest = text.substr(3);
  } else if (text.starts_with("today")) {
    base = FloorDiv(now_us, kMicrosPerDay) * kMicrosPerDay;
    rest = text.substr(5);
  } else {
    std::int64_t micros = 0;
    if (ParseIso(text, micros)) return micros;
    rest = "?";
  }
  std::int64_t offset = 0;
  if (rest.empty() || ParseRelativeOffset(rest, offset)) return base + offset;
  throw Error("'" + std::string(text) +
              "' is not a time; write an ISO 8601 time such as 2024-03-01T00:00:05Z, or now or "
              "today, optionally with an offset such as now-4d, today-2d or now+90m (units s, "
              "m, h, d, w)");
}

std::string FormatIsoTime(std::int64_t micros) {
  const CivilTime f = CivilFromUnixMicros(micros);
  char buffer[40];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", f.year,
                             f.month, f.day, f.hour, f.minute, f.second);
  if (f.microsecond != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length),
                            ".%06d", f.microsecond);
    while (buffer[length - 1] == '0') --length;
  }
  return std::string(buffer, static_cast<std::size_t>(length)) + "Z";
}

}  // namespace quorvel
