/*
 * Checks the conversions between serial dates, timestamps and civil times, and the day arithmetic
 * built on them. Most comparisons are exact, also between doubles, because whole seconds must
 * survive every conversion unchanged. Civil dates computed in integers serve as the reference for
 * values that pass through a double. Other cases sit right beside a rounding or range limit, so a
 * small change in how ToTimestamp rounds or refuses values shows up here.
 */
#include "src/time/serial_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "src/platform/error.h"

namespace quorvel {
namespace {

// The expected values are whole, half or quarter days, which a double holds exactly, so no
// tolerance is needed. In the last case -720 minutes take 12 hours off 5 March, day 43164, which
// leaves 43163.5.
TEST(SerialDateFromCivilTest, CountsDaysFromTheEpochEvenly) {
  const struct {
    int year, month, day, hour, minute, second;
    double days;
  } kCases[] = {
      {1899, 12, 30, 0, 0, 0, 0},
      {2018, 3, 5, 0, 0, 0, 43164},
      {2018, 3, 5, 12, 0, 0, 43164.5},
      {2018, 3, 5, 6, 0, 0, 43164.25},
      {1899, 12, 29, 18, 0, 0, -0.25},  // one even count through the epoch
      {1899, 12, 29, 0, 0, 0, -1},
      {1800, 1, 1, 12, 0, 0, -36521.5},
      // Roll-over of every part.
      {2018, 3, 5, 24, 0, 0, 43165},
      {2018, 2, 30, 0, 0, 0, 43161},  // 2 March
      {2017, 13, 5, 0, 0, 0, 43105},  // 5 January 2018
      {2018, 1, 32, 0, 0, 0, 43132},  // 1 February
      {2018, 3, 0, 0, 0, 0, 43159},   // 28 February
      {2018, 3, 5, 0, 0, 86400, 43165},
      {2018, 3, 5, 0, -720, 0, 43163.5},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SerialDateFromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second).days, c.days)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
  }
}

// Every minute of days across the range of years in use comes back exactly,
// also where a double cannot hold a microsecond (about 40 microseconds per
// step near the year 9999).
TEST(SerialDateTest, WholeMinutesConvertExactly) {
  // The days cover both ends of the range of years, both sides of the epoch, and dates where the
  // spacing of doubles differs.
  const CivilTime kDays[] = {{100, 1, 1},  {1899, 12, 29}, {1899, 12, 30},
                             {2018, 3, 5}, {2200, 7, 1},   {9999, 12, 31}};
  for (const CivilTime& day : kDays) {
    for (int minute = 0; minute < 24 * 60; ++minute) {
      const CivilTime civil{day.year, day.month, day.day, minute / 60, minute % 60};
      const SerialDate value =
          SerialDateFromCivil(civil.year, civil.month, civil.day, civil.hour, civil.minute, 0);
      ASSERT_EQ(ToCivil(value), civil) << civil.year << " minute " << minute;
      // Compares with the timestamp computed from the civil parts in integers alone. Near the year
      // 9999 this holds because ToTimestamp first looks for the whole second whose double equals
      // the value, before it falls back to rounding microseconds.
      ASSERT_EQ(ToTimestamp(value), TimestampFromCivil(civil));
      ASSERT_EQ(FromTimestamp(TimestampFromCivil(civil)), value);
    }
  }
}

TEST(SerialDateTest, WholeSecondsConvertExactlyNearTheLastYear) {
  // The whole time of day goes in through the seconds argument, so this relies on roll-over too:
  // second 3661 must come back as 01:01:01.
  for (int second = 0; second < 86'400; ++second) {
    const CivilTime civil{9999, 12, 31, second / 3600, second / 60 % 60, second % 60};
    const SerialDate value = SerialDateFromCivil(9999, 12, 31, 0, 0, second);
    ASSERT_EQ(ToCivil(value), civil) << second;
  }
}

// ToTimestamp rounds the fraction above the day's floor. For -0.6 microseconds the floor is day -1
// and the rest 86,399,999,999.4 microseconds, which rounds down to the last microsecond of 29
// December. If the rest rounds up to a full day, as just below 1.0, the sum moves on to the next
// midnight.
TEST(ToCivilTest, RoundsToTheNearestMicrosecond) {
  constexpr double kMicrosecondInDays = 1.0 / 86'400'000'000.0;
  const struct {
    double days;
    CivilTime civil;
  } kCases[] = {
      {0.6 * kMicrosecondInDays, {1899, 12, 30, 0, 0, 0, 1}},
      {0.4 * kMicrosecondInDays, {1899, 12, 30, 0, 0, 0, 0}},
      {-0.4 * kMicrosecondInDays, {1899, 12, 30, 0, 0, 0, 0}},
      {-0.6 * kMicrosecondInDays, {1899, 12, 29, 23, 59, 59, 999'999}},
      {43164 + 2 * kMicrosecondInDays, {2018, 3, 5, 0, 0, 0, 2}},  // 1.89 us in the double
      // Less than half a microsecond below midnight rounds up into the day.
      {std::nextafter(1.0, 0.0), {1899, 12, 31, 0, 0, 0, 0}},
      {std::nextafter(-1.0, 0.0), {1899, 12, 29, 0, 0, 0, 0}},
      // Near 2018 the next double below midnight is 0.63 microseconds away.
      {std::nextafter(43165.0, 0.0), {2018, 3, 5, 23, 59, 59, 999'999}},
  };
  for (const auto& c : kCases) EXPECT_EQ(ToCivil(SerialDate{c.days}), c.civil) << c.days;
}

// Near 2018 neighbouring doubles lie 0.63 microseconds apart, so the stored value is off by about
// 0.31 at most and rounds back to the same microsecond. For dates thousands of years later the
// steps are wider than a microsecond and this would not hold.
TEST(ToTimestampTest, MicrosecondsOfPresentDatesRoundTrip) {
  const std::int64_t day = DaysFromCivil(2018, 3, 5) * kMicrosPerDay;
  const std::int64_t kOffsets[] = {1, 7, 123'456, 999'999, kMicrosPerDay - 1, -1, -654'321};
  for (const std::int64_t offset : kOffsets) {
    const Timestamp value{day + offset};
    EXPECT_EQ(ToTimestamp(FromTimestamp(value)), value) << offset;
  }
  // Day -36522 is 1 January 1800. The time of day still counts forward from midnight when the day
  // number is negative.
  const Timestamp before_epoch{-36522 * kMicrosPerDay + 123'457};
  EXPECT_EQ(ToTimestamp(FromTimestamp(before_epoch)), before_epoch);
}

TEST(ToTimestampTest, ValuesThatFitNoTimestampAreAnOverflow) {
  const struct {
    double days;
    std::string shown;
  } kCases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-5.0000001e7, "-50000001"},
      {1e300, "1e+300"},
  };
  // The exception is caught by hand because its number and its description are both checked, and
  // the description must show the value in its shortest form.
  for (const auto& c : kCases) {
    try {
      ToTimestamp(SerialDate{c.days});
      ADD_FAILURE() << c.days;
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kErrorOverflow);
      EXPECT_EQ(std::string(error.description()),
                "Overflow: the date value " + c.shown + " lies outside the range of a timestamp");
    }
  }
  // The limit itself is still accepted on both sides; the table above has -50000001, one day past
  // it.
  EXPECT_NO_THROW(ToTimestamp(SerialDate{5e7}));
  EXPECT_NO_THROW(ToTimestamp(SerialDate{-5e7}));
}

TEST(AddDaysTest, MovesByExactDays) {
  const struct {
    SerialDate value;
    int days;
    SerialDate expected;
  } kCases[] = {
      {SerialDateFromCivil(2018, 3, 5, 0, 0, 0), -2, SerialDateFromCivil(2018, 3, 3, 0, 0, 0)},
      {SerialDateFromCivil(2018, 3, 1, 7, 9, 0), -1, SerialDateFromCivil(2018, 2, 28, 7, 9, 0)},
      {SerialDateFromCivil(1899, 12, 31, 6, 0, 0), -2, SerialDateFromCivil(1899, 12, 29, 6, 0, 0)},
      {SerialDateFromCivil(9000, 5, 6, 13, 47, 0), 3, SerialDateFromCivil(9000, 5, 9, 13, 47, 0)},
      {SerialDateFromCivil(9999, 12, 30, 23, 59, 0), 1,
       SerialDateFromCivil(9999, 12, 31, 23, 59, 0)},
  };
  // Exact equality works because the moved value and the expected one are whole seconds, and both
  // are formed by the same division of seconds by 86,400.
  for (const auto& c : kCases) EXPECT_EQ(AddDays(c.value, c.days), c.expected) << c.value.days;
}

TEST(AddDaysTest, ResultOutsideTheRangeIsAnOverflow) {
  // The start is within the limit and 100,000,000 days alone still fit in 64 bits as 8.64e18
  // microseconds. Adding the 4.2e18 of the start passes the maximum of about 9.22e18, so the
  // addition is what overflows.
  EXPECT_THROW(AddDays(SerialDate{4.9e7}, 100'000'000), Error);
  // Here the multiplication overflows already: about -2.1e9 days would be -1.9e20 microseconds.
  EXPECT_THROW(AddDays(SerialDate{0}, std::numeric_limits<int>::min()), Error);
}

TEST(SerialDateTest, ConvertsToAndFromCivilTimeBothWays) {
  const CivilTime kValues[] = {
      {2018, 3, 5, 7, 9, 0, 0},
      {2018, 3, 5, 23, 59, 59, 999'999},
      {1899, 12, 29, 18, 0, 0, 0},
      {1850, 6, 1, 12, 30, 15, 250'000},
  };
  for (const CivilTime& value : kValues) {
    EXPECT_EQ(ToCivil(FromCivil(value)), value) << value.year;
  }
  // Hour 24 must give the very double that SerialDateFromCivil forms for the next midnight,
  // although FromCivil gets there through a timestamp.
  EXPECT_EQ(FromCivil({2018, 3, 5, 24}), SerialDateFromCivil(2018, 3, 6, 0, 0, 0));
  EXPECT_EQ(FromCivil({2018, 3, 5}).days, 43164);
}

TEST(SerialDateTest, ComparesByValue) {
  EXPECT_LT(SerialDate{1}, SerialDate{2});
  EXPECT_EQ(SerialDate{1.5}, SerialDate{1.5});
  // The sign matters: -0.25 is 18:00 on 29 December and 0.25 is 06:00 on 30 December.
  EXPECT_NE(SerialDate{-0.25}, SerialDate{0.25});
}

}  // namespace
}  // namespace quorvel
