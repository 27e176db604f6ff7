#include "src/time/day_windows.h"

#include <exception>

namespace quorvel {
namespace {

std::string TimeText(Timestamp value) {
  char text[kMaxTimestampTextChars];
  return std::string(text, WriteTimestampText(text, value));
}

// The number of boundaries of a period of `micros` microseconds.
std::int64_t BoundaryCount(std::int64_t micros) {
  const std::int64_t whole_days = FloorDiv(micros, kMicrosPerDay);
  return micros % kMicrosPerDay == 0 ? whole_days + 1 : whole_days + 2;
}

// Never throws: when even the description cannot be made, it stays empty.
void SetErrorText(std::string& error_text, const char* reason) noexcept {
  try {
    error_text = std::string("The period cannot be split into days: ") + reason;
  } catch (...) {
    error_text.clear();
  }
}

}  // namespace

bool SplitPeriodInDays(SerialDate start, SerialDate end, DayBoundaries& boundaries,
                       std::string& error_text) {
  try {
    boundaries.clear();
    const Timestamp first = ToTimestamp(start);
    const Timestamp last = ToTimestamp(end);
    const std::int64_t count = BoundaryCount(last.micros - first.micros);
    if (count < 1) {
      error_text = "The end of the period (" + TimeText(last) +
                   ") lies a day or more before its start (" + TimeText(first) + ")";
      return false;
    }
    boundaries.reserve(static_cast<std::size_t>(count));
    // With one boundary, the end takes the place of the start.
    if (count > 1) boundaries.push_back(start);
    for (std::int64_t i = 1; i < count - 1; ++i) {
      boundaries.push_back(FromTimestamp(Timestamp{first.micros + i * kMicrosPerDay}));
    }
    boundaries.push_back(end);
    return true;
  } catch (const std::exception& error) {
    boundaries.clear();
    SetErrorText(error_text, error.what());
    return false;
  } catch (...) {
    boundaries.clear();
    SetErrorText(error_text, "unknown failure");
    return false;
  }
}

}  // namespace quorvel
