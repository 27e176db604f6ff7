#include "src/time/day_windows.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/time/query_time.h"

namespace quorvel {
namespace {

SerialDate At(int year, int month, int day, int hour = 0, int minute = 0) {
  return SerialDateFromCivil(year, month, day, hour, minute, 0);
}

std::vector<std::string> Texts(const DayBoundaries& boundaries) {
  std::vector<std::string> texts;
  for (const SerialDate boundary : boundaries) texts.push_back(FormatQueryTime(boundary));
  return texts;
}

TEST(SplitPeriodInDaysTest, SplitsIntoWindowsOfAtMostADay) {
  const struct {
    const char* name;
    SerialDate start;
    SerialDate end;
    std::vector<std::string> boundaries;
  } kCases[] = {
      {"two whole days",
       At(2018, 3, 5),
       At(2018, 3, 7),
       {"2018-03-05 00:00:00", "2018-03-06 00:00:00", "2018-03-07 00:00:00"}},
      {"two and a half days",
       At(2018, 3, 5),
       At(2018, 3, 7, 12),
       {"2018-03-05 00:00:00", "2018-03-06 00:00:00", "2018-03-07 00:00:00",
        "2018-03-07 12:00:00"}},
      {"from noon, a last half day",
       At(2018, 3, 5, 12),
       At(2018, 3, 7),
       {"2018-03-05 12:00:00", "2018-03-06 12:00:00", "2018-03-07 00:00:00"}},
      {"start equals end", At(2018, 3, 5, 7, 9), At(2018, 3, 5, 7, 9), {"2018-03-05 07:09:00"}},
      {"half a day backwards", At(2018, 3, 5, 12), At(2018, 3, 5), {"2018-03-05 00:00:00"}},
      {"less than a day",
       At(2018, 3, 5, 7, 9),
       At(2018, 3, 5, 8, 1),
       {"2018-03-05 07:09:00", "2018-03-05 08:01:00"}},
      {"a minute past whole days",
       At(2018, 2, 27, 7, 9),
       At(2018, 3, 1, 7, 10),
       {"2018-02-27 07:09:00", "2018-02-28 07:09:00", "2018-03-01 07:09:00",
        "2018-03-01 07:10:00"}},
      {"across the epoch",
       At(1899, 12, 29, 6),
       At(1899, 12, 31, 6),
       {"1899-12-29 06:00:00", "1899-12-30 06:00:00", "1899-12-31 06:00:00"}},
      {"whole days near the last year",
       At(9999, 12, 29, 13, 47),
       At(9999, 12, 31, 13, 47),
       {"9999-12-29 13:47:00", "9999-12-30 13:47:00", "9999-12-31 13:47:00"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DayBoundaries boundaries = {SerialDate{1}, SerialDate{2}};  // replaced
    std::string error_text;
    ASSERT_TRUE(SplitPeriodInDays(c.start, c.end, boundaries, error_text)) << error_text;
    EXPECT_EQ(Texts(boundaries), c.boundaries);
    EXPECT_EQ(boundaries.back(), c.end);
    if (boundaries.size() > 1) {
      EXPECT_EQ(boundaries.front(), c.start);
    }
    for (std::size_t i = 1; i + 1 < boundaries.size(); ++i) {
      EXPECT_EQ(boundaries[i], AddDays(c.start, static_cast<int>(i))) << i;
    }
  }
}

TEST(SplitPeriodInDaysTest, EndADayOrMoreBeforeStartFails) {
  const struct {
    SerialDate start;
    SerialDate end;
    std::string error_text;
  } kCases[] = {
      {At(2018, 3, 6), At(2018, 3, 5),
       "The end of the period (2018-03-05 00:00:00) lies a day or more before its start "
       "(2018-03-06 00:00:00)"},
      {At(2018, 3, 6, 12), At(2018, 3, 5),
       "The end of the period (2018-03-05 00:00:00) lies a day or more before its start "
       "(2018-03-06 12:00:00)"},
      {At(2019, 1, 1), At(2018, 1, 1),
       "The end of the period (2018-01-01 00:00:00) lies a day or more before its start "
       "(2019-01-01 00:00:00)"},
  };
  for (const auto& c : kCases) {
    DayBoundaries boundaries = {SerialDate{1}};
    std::string error_text;
    EXPECT_FALSE(SplitPeriodInDays(c.start, c.end, boundaries, error_text));
    EXPECT_EQ(error_text, c.error_text);
    EXPECT_TRUE(boundaries.empty());
  }
}

TEST(SplitPeriodInDaysTest, ValuesThatAreNoDatesFailWithoutThrowing) {
  const SerialDate kBad[] = {SerialDate{std::numeric_limits<double>::quiet_NaN()},
                             SerialDate{std::numeric_limits<double>::infinity()},
                             SerialDate{1e300}};
  for (const SerialDate bad : kBad) {
    DayBoundaries boundaries;
    std::string error_text;
    EXPECT_FALSE(SplitPeriodInDays(At(2018, 3, 5), bad, boundaries, error_text));
    EXPECT_EQ(error_text.rfind("The period cannot be split into days: Overflow: ", 0), 0u)
        << error_text;
    EXPECT_FALSE(SplitPeriodInDays(bad, At(2018, 3, 5), boundaries, error_text));
    EXPECT_TRUE(boundaries.empty());
  }
}

TEST(SplitPeriodInDaysTest, TheWholeRangeOfYearsGivesOneBoundaryPerDay) {
  DayBoundaries boundaries;
  std::string error_text;
  ASSERT_TRUE(SplitPeriodInDays(At(100, 1, 1), At(9999, 12, 31), boundaries, error_text));
  EXPECT_EQ(boundaries.size(), static_cast<std::size_t>(2958465 + 657434 + 1));
  EXPECT_EQ(FormatQueryTime(boundaries[1]), "100-01-02 00:00:00");
}

}  // namespace
}  // namespace quorvel
