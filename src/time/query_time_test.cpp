#include "src/time/query_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

namespace quorvel {
namespace {

TEST(FormatQueryTimeTest, WritesTheMinuteWithZeroSeconds) {
  const struct {
    SerialDate value;
    std::string_view text;
  } kCases[] = {
      {SerialDateFromCivil(2018, 3, 5, 7, 9, 0), "2018-03-05 07:09:00"},
      {SerialDateFromCivil(2018, 3, 5, 0, 0, 0), "2018-03-05 00:00:00"},
      {SerialDateFromCivil(2018, 12, 31, 23, 59, 0), "2018-12-31 23:59:00"},
      {SerialDateFromCivil(2018, 3, 5, 7, 9, 59), "2018-03-05 07:09:00"},  // seconds dropped
      {SerialDateFromCivil(9999, 12, 31, 23, 59, 0), "9999-12-31 23:59:00"},
      {SerialDateFromCivil(100, 1, 1, 0, 1, 0), "100-01-01 00:01:00"},  // the plain year
      {SerialDate{-0.25}, "1899-12-29 18:00:00"},
      // The minute of the value rounded to the microsecond: less than half a
      // microsecond below a whole minute is that minute, more is the minute
      // before (near 2018 the next double below noon is 0.63 us away).
      {SerialDate{std::nextafter(0.5, 0.0)}, "1899-12-30 12:00:00"},
      {SerialDate{std::nextafter(43164.5, 0.0)}, "2018-03-05 11:59:00"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FormatQueryTime(c.value), c.text) << c.value.days;
}

}  // namespace
}  // namespace quorvel
