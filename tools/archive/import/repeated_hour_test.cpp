#include "tools/archive/import/repeated_hour.h"

#include <gtest/gtest.h>

#include "src/platform/testing/fake_env.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

// Shown time = UTC + 1 hour, + 1 more in summer (Europe/Berlin in 2018:
// the clock shows 02:00 to 03:00 of 28 October twice).
bool Summer2018(std::int64_t utc_seconds) {
  return utc_seconds >= 1521939600 && utc_seconds < 1540688400;
}

class RepeatedHourTest : public ::testing::Test {
 protected:
  RepeatedHourTest() { env_.SetDaylightSaving(Summer2018); }

  // Feeds rows "hh:mm[:ss]" of 28 October 2018, or of another day as
  // "yyyy-mm-ddThh:mm" (a leading "B " gives tag B
  // instead of A, "|" a line that is not a row) and describes the outcome
  // of the rows of the repeated hour: F (the first instant), S (the
  // second) or ? (not told apart).
  std::string Resolve(const std::vector<std::string>& rows) {
    RepeatedHourResolver resolver;
    std::int64_t key = 0;
    for (const std::string& row : rows) {
      ++key;
      if (row == "|") {
        resolver.Break();
        continue;
      }
      const bool other = row.starts_with("B ");
      const std::string clock = other ? row.substr(2) : row;
      const std::string day = clock.size() > 8 ? "" : "2018-10-28T";
      const std::int64_t shown = ParseIsoTimeAndZone(day + clock).micros;
      resolver.Add(other ? "B" : "A", key, shown, converter_.Instants(shown));
    }
    std::string result;
    why_.clear();
    for (const RepeatedHourResolver::Outcome& outcome : resolver.Finish()) {
      if (!outcome.utc_us) {
        result += '?';
        why_ = outcome.why;
        continue;
      }
      const std::string utc = FormatIsoTime(*outcome.utc_us);
      // The first instants of the hour are 00:00 to 01:00 UTC.
      result += utc.substr(11, 2) == "00" ? 'F' : 'S';
    }
    return result;
  }

  FakeEnv env_;
  ShownTimeConverter converter_{env_, -60, true};
  std::string why_;  // of the last row not told apart
};

TEST_F(RepeatedHourTest, OneJumpTellsEveryRowOfTheHour) {
  const struct {
    std::vector<std::string> rows;
    const char* outcome;
  } cases[] = {
      // Backward: the later instants first, then a jump up.
      {{"03:20", "03:10", "02:50", "02:30", "02:10", "02:50", "02:30", "02:10", "01:50"}, "SSSFFF"},
      // Forward: the earlier instants first, then a jump back.
      {{"01:40", "01:50", "02:10", "02:30", "02:50", "02:10", "02:30", "02:50", "03:10"}, "FFFSSS"},
      // The jump right after the first row, and right before the last.
      {{"03:10", "02:00", "02:59", "02:58", "02:57"}, "SFFF"},
      {{"03:10", "02:59", "02:58", "02:57", "02:59:30"}, "SSSF"},
      // Rows of one second (fractions cut off) keep their order; the rows
      // before the hour show that the file runs backward.
      {{"03:30", "03:20", "03:10", "02:30", "02:30", "02:10", "02:40", "02:40", "01:50"}, "SSSFF"},
      // The file ends inside the hour.
      {{"02:50", "02:40", "02:30", "02:55", "02:45"}, "SSSFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.rows), c.outcome) << c.rows.front() << " .. " << c.rows.back();
  }
}

TEST_F(RepeatedHourTest, RowsTheOrderCannotTellApartAreLeftWithTheReason) {
  const struct {
    std::vector<std::string> rows;
    const char* outcome;
    const char* why;
  } cases[] = {
      {{"03:10", "02:30", "01:50"},
       "?",
       "it is the only row of tag 'A' in that hour, so the order of the rows cannot tell which "
       "instant it is"},
      // No jump: all of one instant, or the change anywhere between.
      {{"03:10", "02:50", "02:40", "01:50"},
       "??",
       "the order of the rows of tag 'A' cannot tell which instant it is"},
      // Hourly samples: the jump is no step in shown time.
      {{"03:00", "02:00", "02:00", "01:00"},
       "??",
       "the order of the rows of tag 'A' cannot tell which instant it is"},
      // Two jumps in a file that runs backward.
      {{"03:30", "03:20", "03:10", "02:20", "02:40", "02:10", "02:30", "01:50"},
       "????",
       "the rows of tag 'A' in that hour are not in the order of a Quorvel export file"},
      // Times going up and down within a day outside the hour.
      {{"05:00", "05:10", "04:00", "03:50", "03:40", "02:50", "02:20", "02:55", "02:25"},
       "????",
       "the rows of tag 'A' run neither forward nor backward, as those of a Quorvel export file "
       "do"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.rows), c.outcome) << c.rows.front() << " .. " << c.rows.back();
    EXPECT_EQ(why_, c.why) << c.rows.front() << " .. " << c.rows.back();
  }
}

// Three rows with one step down and one up fit both directions, each with
// its own reading; the rows outside the hour tell which direction it is.
TEST_F(RepeatedHourTest, TheRowsOutsideTheHourTellTheDirection) {
  const std::vector<std::string> block = {"02:30", "02:20", "02:40"};
  const struct {
    std::vector<std::string> before;
    const char* outcome;
  } cases[] = {
      {{}, "?S?"},                           // unknown: only the middle row agrees
      {{"04:00", "03:50", "03:40"}, "SSF"},  // three going down within a day: backward
      {{"01:40", "01:50"}, "FSS"},           // going up: forward
      // Going down across more than a day may be forward, a row per day window.
      {{"2018-10-30T04:00", "2018-10-29T04:00", "03:40"}, "?S?"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows = c.before;
    rows.insert(rows.end(), block.begin(), block.end());
    EXPECT_EQ(Resolve(rows), c.outcome) << (c.before.empty() ? "" : c.before.front());
  }
}

// A day window that starts inside the hour (a period starting at 02:45)
// splits it: backward, the window after it holds only rows from 02:45 on.
// Read as one window, the first row would be taken for a later instant.
TEST_F(RepeatedHourTest, ADayWindowStartingInsideTheHourIsNotReadAsOne) {
  // 02:50 is of the first instant, in the window from 02:45; the window
  // before it holds 02:40 and 02:20 of both instants.
  EXPECT_EQ(Resolve({"03:10", "02:50", "02:40", "02:20", "02:40", "02:20", "01:50"}), "?SSFF");
  // Windows start on whole minutes: no window starts between 02:50:10 and
  // 02:50:40.
  EXPECT_EQ(Resolve({"03:10", "02:50:40", "02:50:10", "02:20", "02:50:20", "02:20", "01:50"}),
            "SSSFF");
}

TEST_F(RepeatedHourTest, RowsOfAnotherTagOrALineBetweenEndTheRun) {
  const std::vector<std::string> backward = {"03:30", "03:20", "03:10"};
  auto rows = [&](std::vector<std::string> tail) {
    tail.insert(tail.begin(), backward.begin(), backward.end());
    return tail;
  };
  EXPECT_EQ(Resolve(rows({"02:50", "02:30", "02:55", "02:35", "01:50"})), "SSFF");
  EXPECT_EQ(Resolve(rows({"02:50", "02:30", "B 02:40", "02:55", "02:35", "01:50"})), "?????");
  EXPECT_EQ(Resolve(rows({"02:50", "02:30", "|", "02:55", "02:35", "01:50"})), "????");
  EXPECT_EQ(Resolve(rows({"02:50", "02:30", "02:55", "02:35", "01:50", "B 03:30", "B 03:20",
                          "B 03:10", "B 02:10", "B 02:50", "B 01:50"})),
            "SSFFSF");
}

}  // namespace
}  // namespace quorvel
