/*
 * Pins down the exact text of the progress line, then the timing and the clearing of the bar. The
 * clocks are lambdas over local variables and the output goes to a string stream, so the tests
 * need neither a terminal nor real waiting.
 */
#include "tools/archive/cli/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel {
namespace {

// In the first case 2,460,000 samples in 2.0 seconds make 1.23M, and 45% of 14 cells is 6.3, drawn
// as 6. In the fourth, 3600 seconds for a quarter leave 10800, shown as 3:00:00.
TEST(ProgressLineTest, FitsTheWidthAndShowsRateAndTimeLeft) {
  const struct {
    std::int64_t done;
    std::int64_t total;
    std::int64_t samples;
    double elapsed;
    int columns;
    const char* expected;
  } cases[] = {
      {45, 100, 2'460'000, 2.0, 60, "plant [######........]  45%   1.23M samples/s     0:02 left"},
      {0, 100, 0, 0.0, 60, "plant [..............]   0%       - samples/s    --:-- left"},
      {100, 100, 50'000, 4.0, 60, "plant [##############] 100%   12.5k samples/s     0:00 left"},
      {1, 4, 90, 3600.0, 60, "plant [###...........]  25%       0 samples/s  3:00:00 left"},
      // Too narrow for label and bar: the label goes, then the bar.
      {50, 100, 500, 1.0, 50, "[#####.....]  50%     500 samples/s     0:01 left"},
      {50, 100, 500, 1.0, 45, "  50%     500 samples/s     0:01 left       "},
      {50, 100, 500, 1.0, 40, "  50%     500 samples/s     0:01 left  "},
      {50, 100, 500, 1.0, 20, "  50%     500 sampl"},
      {7, 0, 7, 1.0, 40, " 100%       7 samples/s     0:00 left  "},
  };
  for (const auto& c : cases) {
    const std::string line =
        FormatProgressLine("plant", c.done, c.total, c.samples, c.elapsed, c.columns);
    EXPECT_EQ(line, c.expected) << c.done << "/" << c.total << " in " << c.columns;
    // Holds for padded and cut lines alike: 20 columns give 19 characters.
    EXPECT_EQ(line.size(), static_cast<std::size_t>(c.columns - 1));
  }
}

TEST(ProgressBarTest, RedrawsAtMostFiveTimesASecondAndClearsAtTheEnd) {
  std::ostringstream out;
  double now = 10.0;
  {
    // The clock captures `now` by reference, so adding to it below moves the bar's time.
    ProgressBar bar(
        ProgressTerminal{&out, 30}, [&] { return now; }, "x", 100);
    bar.Update(10, 10);
    now += 0.1;
    bar.Update(20, 20);  // too soon: not drawn
    // Now 0.25 seconds after the first draw, past the limit of 0.2; the skipped update did not
    // restart the wait.
    now += 0.15;
    bar.Update(30, 30);
  }
  // Read after the block, once the destructor has cleared the line. The last 31 characters are 29
  // blanks between two carriage returns.
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4);  // two draws, clear = 2
  EXPECT_EQ(text.substr(text.size() - 31), "\r" + std::string(29, ' ') + "\r");
  // At 30 columns the line is cut, but the percentage comes first in it and so remains to be
  // searched for.
  EXPECT_EQ(text.find(" 20%"), std::string::npos);
  EXPECT_NE(text.find(" 30%"), std::string::npos);
}

TEST(ProgressBarTest, WithoutATerminalWritesNothing) {
  int clock_reads = 0;
  ProgressBar bar(
      ProgressTerminal{}, [&] { return ++clock_reads * 1.0; }, "x", 100);
  bar.Update(50, 50);
  bar.Finish();
  // Neither the constructor nor Update may read the clock when there is no stream.
  EXPECT_EQ(clock_reads, 0);
}

}  // namespace
}  // namespace quorvel
