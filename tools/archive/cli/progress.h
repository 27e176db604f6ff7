#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel {

// Where a progress bar goes: a terminal's stream and its width, or nowhere.
struct ProgressTerminal {
  std::ostream* stream = nullptr;  // nullptr: show nothing at all
  int columns = 80;
};

// A one-line progress bar with the rate and the time left, redrawn in
// place (carriage return) at most every 0.2 seconds. With no stream it does
// nothing, so callers need not ask whether progress is wanted.
class ProgressBar {
 public:
  // `clock` gives monotonic seconds; `total` is the amount of work in the
  // unit that Update's `done` counts (bytes, samples).
  ProgressBar(const ProgressTerminal& terminal, std::function<double()> clock, std::string label,
              std::int64_t total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Reports `done` units of the total and `samples` samples so far.
  void Update(std::int64_t done, std::int64_t samples);
  // Clears the bar's line. Idempotent; the destructor calls it.
  void Finish();

 private:
  ProgressTerminal terminal_;
  std::function<double()> clock_;
  std::string label_;
  std::int64_t total_;
  double start_ = 0;
  double last_draw_ = -1;
  bool drawn_ = false;
};

// The bar's line, exactly `columns - 1` characters (so that it never wraps):
// "label [#####.....]  45%  1.23M samples/s  0:12 left". The label and then
// the bar are dropped when the line is too narrow for them.
std::string FormatProgressLine(std::string_view label, std::int64_t done, std::int64_t total,
                               std::int64_t samples, double elapsed_seconds, int columns);

}  // namespace quorvel
