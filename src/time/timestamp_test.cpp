#include "src/time/timestamp.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "src/platform/error.h"

namespace quorvel {
namespace {

std::string Text(Timestamp value) {
  char text[kMaxTimestampTextChars];
  return std::string(text, WriteTimestampText(text, value));
}

TEST(DaysFromCivilTest, KnownDatesAndRollOver) {
  const struct {
    int year, month, day;
    std::int64_t days;
  } kCases[] = {
      {1899, 12, 30, 0},
      {1899, 12, 31, 1},
      {1900, 1, 1, 2},
      {1900, 3, 1, 61},  // 1900 is not a leap year
      {1899, 12, 29, -1},
      {1800, 1, 1, -36522},
      {1970, 1, 1, kUnixEpochSerialDay},
      {2000, 3, 1, 36586},
      {2018, 3, 5, 43164},
      {100, 1, 1, -657434},
      {1, 1, 1, -693593},
      {9999, 12, 31, 2958465},
      // Roll-over of month and day.
      {2017, 13, 1, DaysFromCivil(2018, 1, 1)},
      {2018, 1, 32, DaysFromCivil(2018, 2, 1)},
      {2018, 2, 30, DaysFromCivil(2018, 3, 2)},
      {2016, 2, 30, DaysFromCivil(2016, 3, 1)},
      {2018, 3, 0, DaysFromCivil(2018, 2, 28)},
      {2016, 3, 0, DaysFromCivil(2016, 2, 29)},
      {2018, 1, 0, DaysFromCivil(2017, 12, 31)},
      {2018, 0, 1, DaysFromCivil(2017, 12, 1)},
      {2018, -1, 1, DaysFromCivil(2017, 11, 1)},
      {2018, -12, 1, DaysFromCivil(2016, 12, 1)},
      {2018, 25, 1, DaysFromCivil(2020, 1, 1)},
      {2018, 1, -30, DaysFromCivil(2017, 12, 1)},
      {2018, 1, 366, DaysFromCivil(2019, 1, 1)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// Walks the calendar day by day, month by month as DaysInMonth counts them,
// from 1 January of the year -400 to the end of 10000 and checks both
// directions against the walk.
TEST(DaysFromCivilTest, AgreesWithADayByDayCalendarWalk) {
  int year = -400;
  int month = 1;
  int day = 1;
  std::int64_t days = DaysFromCivil(year, month, day);
  while (year <= 10000) {
    ASSERT_EQ(DaysFromCivil(year, month, day), days) << year << "-" << month << "-" << day;
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    ASSERT_EQ(y, year) << days;
    ASSERT_EQ(m, month) << days;
    ASSERT_EQ(d, day) << days;
    ++days;
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

TEST(TimestampFromCivilTest, PartsRollOver) {
  constexpr struct {
    CivilTime civil;
    CivilTime normal;
  } kCases[] = {
      {{2018, 3, 5, 24, 0, 0, 0}, {2018, 3, 6, 0, 0, 0, 0}},
      {{2018, 12, 31, 23, 59, 60, 0}, {2019, 1, 1, 0, 0, 0, 0}},
      {{2018, 3, 5, 7, 9, -1, 0}, {2018, 3, 5, 7, 8, 59, 0}},
      {{2018, 3, 5, 0, 0, 0, -1}, {2018, 3, 4, 23, 59, 59, 999'999}},
      {{2018, 3, 5, 0, 0, 0, 1'000'000}, {2018, 3, 5, 0, 0, 1, 0}},
      {{2018, 3, 5, 0, 90, 0, 0}, {2018, 3, 5, 1, 30, 0, 0}},
      {{2018, 3, 5, -1, 0, 0, 0}, {2018, 3, 4, 23, 0, 0, 0}},
      {{1899, 12, 30, 0, 0, 0, -1}, {1899, 12, 29, 23, 59, 59, 999'999}},
  };
  for (const auto& c : kCases) {
    const CivilTime got = CivilFromTimestamp(TimestampFromCivil(c.civil));
    EXPECT_EQ(got, c.normal) << c.civil.year << "-" << c.civil.month << "-" << c.civil.day << " "
                             << c.civil.hour << ":" << c.civil.minute << ":" << c.civil.second
                             << "." << c.civil.microsecond;
  }
}

TEST(TimestampFromCivilTest, CountsFromTheEpoch) {
  EXPECT_EQ(TimestampFromCivil({}).micros, 0);
  EXPECT_EQ(TimestampFromCivil({1970, 1, 1}).micros, kUnixEpochSerialDay * kMicrosPerDay);
  EXPECT_EQ(TimestampFromCivil({1899, 12, 29, 23, 59, 59, 999'999}).micros, -1);
  EXPECT_EQ(TimestampFromCivil({1899, 12, 29, 12}).micros, -12 * kMicrosPerHour);
}

TEST(TimestampFromCivilTest, ResultOutsideTheRangeIsAnOverflow) {
  for (const int year : {300'000, -300'000, std::numeric_limits<int>::max()}) {
    try {
      TimestampFromCivil({year, 1, 1});
      ADD_FAILURE() << year;
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kErrorOverflow);
      EXPECT_EQ(std::string(error.description()), "Overflow: the date " + std::to_string(year) +
                                                      "-1-1 lies outside the range of a timestamp");
    }
  }
}

// The day count times a day lay below the range there, though the time of
// day brought the result back into it.
TEST(TimestampFromCivilTest, TheLowestTimestampIsNoOverflow) {
  for (const std::int64_t micros :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(TimestampFromCivil(CivilFromTimestamp(Timestamp{micros})).micros, micros);
  }
}

TEST(CivilFromTimestampTest, ValuesBeforeTheEpochUseFloorDivision) {
  constexpr struct {
    std::int64_t micros;
    CivilTime civil;
  } kCases[] = {
      {-1, {1899, 12, 29, 23, 59, 59, 999'999}},
      {-kMicrosPerSecond, {1899, 12, 29, 23, 59, 59, 0}},
      {-kMicrosPerDay, {1899, 12, 29, 0, 0, 0, 0}},
      {-kMicrosPerDay - 1, {1899, 12, 28, 23, 59, 59, 999'999}},
      {-36522 * kMicrosPerDay + 6 * kMicrosPerHour, {1800, 1, 1, 6, 0, 0, 0}},
      {kMicrosPerDay - 1, {1899, 12, 30, 23, 59, 59, 999'999}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CivilFromTimestamp(Timestamp{c.micros}), c.civil) << c.micros;
    EXPECT_EQ(TimestampFromCivil(c.civil).micros, c.micros);
  }
}

TEST(UnixMicrosTest, ArchiveTimesCountFrom1970InUtc) {
  constexpr struct {
    std::int64_t micros;
    CivilTime civil;
  } kCases[] = {
      {0, {1970, 1, 1}},
      {1'518'566'400'000'000, {2018, 2, 14}},
      {1'709'251'205'250'000, {2024, 3, 1, 0, 0, 5, 250'000}},
      {-1, {1969, 12, 31, 23, 59, 59, 999'999}},
      {-kUnixEpochMicros, {1899, 12, 30}},
      {253'402'300'799 * kMicrosPerSecond, {9999, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CivilFromUnixMicros(c.micros), c.civil) << c.micros;
    EXPECT_EQ(UnixMicrosFromCivil(c.civil), c.micros) << c.micros;
  }
  EXPECT_EQ(UnixMicrosFromCivil({1970, 1, 1, 25, -60}), kMicrosPerDay);
}

// Any stored time converts, however far from 1970, and back.
TEST(UnixMicrosTest, EveryArchiveTimeConvertsWithoutOverflow) {
  for (const std::int64_t micros :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    const CivilTime civil = CivilFromUnixMicros(micros);
    EXPECT_EQ(UnixMicrosFromCivil(civil), micros) << civil.year;
  }
  EXPECT_EQ(CivilFromUnixMicros(std::numeric_limits<std::int64_t>::max()),
            (CivilTime{294247, 1, 10, 4, 0, 54, 775'807}));
  EXPECT_THROW(UnixMicrosFromCivil({300'000, 1, 1}), Error);
}

TEST(CalendarRulesTest, FloorDivisionLeapYearsAndMonthLengths) {
  EXPECT_EQ(FloorDiv(7, 2), 3);
  EXPECT_EQ(FloorDiv(-7, 2), -4);
  EXPECT_EQ(FloorDiv(-8, 2), -4);
  EXPECT_EQ(FloorDiv(7, -2), -4);
  EXPECT_EQ(FloorDiv(-7, -2), 3);
  EXPECT_EQ(FloorDiv(0, 5), 0);
  for (const int year : {2000, 2024, 1600, -4, 0}) EXPECT_TRUE(IsLeapYear(year)) << year;
  for (const int year : {1900, 2023, 2100, -1}) EXPECT_FALSE(IsLeapYear(year)) << year;
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 1), 31);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
}

TEST(WriteTimestampTextTest, WritesSecondsTruncated) {
  const std::int64_t day_2018_03_05 = DaysFromCivil(2018, 3, 5) * kMicrosPerDay;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t micros;
    std::string_view text;
  } kCases[] = {
      {0, "1899-12-30 00:00:00"},
      {day_2018_03_05 + 7 * kMicrosPerHour + 9 * 60 * kMicrosPerSecond + 5'500'000,
       "2018-03-05 07:09:05"},
      {day_2018_03_05 + kMicrosPerDay - 1, "2018-03-05 23:59:59"},
      {day_2018_03_05 + kMicrosPerSecond - 1, "2018-03-05 00:00:00"},
      {-1, "1899-12-29 23:59:59"},
      {-kMicrosPerDay, "1899-12-29 00:00:00"},
      {DaysFromCivil(1, 1, 1) * kMicrosPerDay, "0001-01-01 00:00:00"},
      {DaysFromCivil(999, 6, 7) * kMicrosPerDay, "0999-06-07 00:00:00"},
      {DaysFromCivil(9999, 12, 31) * kMicrosPerDay + kMicrosPerDay - 1, "9999-12-31 23:59:59"},
      {DaysFromCivil(10000, 1, 1) * kMicrosPerDay, "10000-01-01 00:00:00"},
      {DaysFromCivil(-1, 12, 31) * kMicrosPerDay, "-1-12-31 00:00:00"},
      {kMin, "-290378-12-20 19:59:05"},
      {kMax, "294177-01-07 04:00:54"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Text(Timestamp{c.micros}), c.text) << c.micros;
  char text[kMaxTimestampTextChars];
  EXPECT_LE(static_cast<std::size_t>(WriteTimestampText(text, Timestamp{kMin}) - text),
            kMaxTimestampTextChars);
}

TEST(TimestampWriterTest, WritesWhatWriteTimestampTextWrites) {
  const std::int64_t day = DaysFromCivil(2018, 3, 5) * kMicrosPerDay;
  // Runs within a day, a step to the next day and back, a jump of years and
  // the epoch boundary.
  const std::int64_t kSequence[] = {
      day,
      day + 1,
      day + kMicrosPerDay - 1,
      day + kMicrosPerDay,
      day + kMicrosPerDay - 1,
      DaysFromCivil(10000, 1, 1) * kMicrosPerDay,
      DaysFromCivil(2018, 3, 5) * kMicrosPerDay + 5 * kMicrosPerHour,
      -1,
      0,
      -1,
  };
  TimestampWriter writer;
  for (const std::int64_t micros : kSequence) {
    char text[kMaxTimestampTextChars];
    const std::string written(text, writer.Write(text, Timestamp{micros}));
    EXPECT_EQ(written, Text(Timestamp{micros})) << micros;
  }
}

}  // namespace
}  // namespace quorvel
