/*
 * Turns calendar parts or a fixed-width text into UTC microseconds since 1970 for use in tests.
 * Both overloads fill a CivilTime and leave the arithmetic to UnixMicrosFromCivil; the text form
 * first checks the layout through Digits.
 */
#include "src/time/testing/archive_time.h"

#include <stdexcept>
#include <string>

#include "src/time/timestamp.h"

namespace quorvel::test_support {
namespace {

// Reads `width` digits at text[pos] into `out`; false when they are not all
// digits.
bool Digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
  // Refuses a field that would run past the end, so the loop below stays within the text.
  if (pos + width > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::int64_t UtcMicros(int year, int month, int day, int hour, int minute, int second) {
  return UnixMicrosFromCivil(CivilTime{year, month, day, hour, minute, second, 0});
}

std::int64_t UtcMicros(std::string_view text) {
  CivilTime civil;
  // The length test comes first, which keeps the separator lookups up to text[16] in bounds.
  const bool whole_seconds =
      text.size() >= 19 && Digits(text, 0, 4, civil.year) && text[4] == '-' &&
      Digits(text, 5, 2, civil.month) && text[7] == '-' && Digits(text, 8, 2, civil.day) &&
      text[10] == ' ' && Digits(text, 11, 2, civil.hour) && text[13] == ':' &&
      Digits(text, 14, 2, civil.minute) && text[16] == ':' && Digits(text, 17, 2, civil.second);
  // The digits after the point: 22 characters give 2. A text that ends in the point gives 0 and is
  // refused below.
  const std::size_t fraction = text.size() > 20 ? text.size() - 20 : 0;
  const bool valid =
      whole_seconds && (text.size() == 19 || (text[19] == '.' && fraction >= 1 && fraction <= 6 &&
                                              Digits(text, 20, fraction, civil.microsecond)));
  if (!valid) throw std::runtime_error("not a test time: " + std::string(text));
  // Scales the fraction to microseconds: ".75" is read as 75 and multiplied by ten four times,
  // giving 750,000.
  for (std::size_t i = fraction; i < 6; ++i) civil.microsecond *= 10;
  return UnixMicrosFromCivil(civil);
}

}  // namespace quorvel::test_support
