/*
 * Draws a progress bar by writing a carriage return and then a line of constant width over the
 * previous one. FormatProgressLine works only from its parameters, while ProgressBar keeps the
 * start time and decides when to draw. Finish covers the line with blanks, so that later output
 * starts on a clean line.
 */
#include "tools/archive/cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace quorvel {
namespace {

constexpr double kRedrawSeconds = 0.2;
constexpr int kMinimumBarWidth = 10;

// Shortens large rates: 1,230,000 gives 1.23M and 12,500 gives 12.5k, while 9,999 is still written
// in full.
std::string FormatRate(double per_second) {
  char text[32];
  if (per_second >= 1e6) {
    std::snprintf(text, sizeof text, "%.2fM", per_second / 1e6);
  } else if (per_second >= 1e4) {
    std::snprintf(text, sizeof text, "%.1fk", per_second / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f", per_second);
  }
  return text;
}

std::string FormatDuration(double seconds) {
  // The negated comparison also catches NaN, which a plain `seconds < 0` would let through to
  // lround. Above 360000 seconds, or 100 hours, no time is shown.
  if (!(seconds >= 0) || seconds > 360000) return "--:--";
  const long whole = std::lround(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string FormatProgressLine(std::string_view label, std::int64_t done, std::int64_t total,
                               std::int64_t samples, double elapsed_seconds, int columns) {
  // A total of 0 counts as complete, which avoids dividing by zero; the clamp holds the bar at
  // 100% when `done` runs past the total.
  const double fraction =
      total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0)
                : 1.0;
  // Guards both divisions below: by the elapsed time, and by the fraction, which is above 0 once
  // `done` is.
  const bool known = elapsed_seconds > 0 && done > 0;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  // Fixed widths keep the bar from jumping as the numbers change.
  char numbers[64];
  // The time left assumes the pace so far: 45% after 2.0 seconds gives 2.0 * 0.55 / 0.45, about
  // 2.4, shown as 0:02.
  std::snprintf(
      numbers, sizeof numbers, " %s  %6s samples/s  %7s left", percent,
      known ? FormatRate(static_cast<double>(samples) / elapsed_seconds).c_str() : "-",
      known ? FormatDuration(elapsed_seconds * (1 - fraction) / fraction).c_str() : "--:--");
  const std::string right = numbers;
  const int width = std::max(columns - 1, 0);
  std::string left(label);
  if (!left.empty()) left += ' ';
  // The 2 is for the brackets. With 60 columns, a label of 5 and a blank, and 37 characters of
  // numbers, the bar gets 59 - 43 - 2 = 14.
  int bar = width - static_cast<int>(left.size() + right.size()) - 2;
  if (bar < kMinimumBarWidth) {
    left.clear();
    bar = width - static_cast<int>(right.size()) - 2;
  }
  std::string line = left;
  if (bar >= kMinimumBarWidth) {
    const int filled = static_cast<int>(fraction * bar);
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(bar - filled), '.');
    line += ']';
  }
  line += right;
  // Pads a short line, which covers what was drawn before, and cuts one that is too long even
  // without the bar.
  line.resize(static_cast<std::size_t>(width), ' ');
  return line;
}

ProgressBar::ProgressBar(const ProgressTerminal& terminal, std::function<double()> clock,
                         std::string label, std::int64_t total)
    : terminal_(terminal), clock_(std::move(clock)), label_(std::move(label)), total_(total) {
  if (terminal_.stream != nullptr) start_ = clock_();
}

// Finish may write to the stream here, so the stream must outlive the bar.
ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(std::int64_t done, std::int64_t samples) {
  if (terminal_.stream == nullptr) return;
  const double now = clock_();
  // `drawn_` lets the first update through at once. A skipped update leaves last_draw_ alone, so
  // the wait is counted from the last real drawing.
  if (drawn_ && now - last_draw_ < kRedrawSeconds) return;
  last_draw_ = now;
  drawn_ = true;
  *terminal_.stream << '\r'
                    << FormatProgressLine(label_, done, total_, samples, now - start_,
                                          terminal_.columns)
                    << std::flush;
}

void ProgressBar::Finish() {
  if (terminal_.stream == nullptr || !drawn_) return;
  // Makes a second call do nothing; an Update after this would draw again without waiting.
  drawn_ = false;
  *terminal_.stream << '\r'
                    << std::string(static_cast<std::size_t>(std::max(terminal_.columns - 1, 0)),
                                   ' ')
                    << '\r' << std::flush;
}

}  // namespace quorvel
