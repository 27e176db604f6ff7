#pragma once

#include <string>
#include <vector>

#include "src/time/serial_date.h"

namespace quorvel {

// The boundaries of the day windows of a period, in order; boundary k and
// k + 1 (counted from 0 here) enclose window k.
using DayBoundaries = std::vector<SerialDate>;

// Splits the period from `start` to `end` into windows of at most one day.
// With d = end - start in days, computed from both values taken to the
// microsecond (so whole days and minutes are exact), there are d + 1
// boundaries when d is whole and floor(d) + 2 otherwise. The first boundary
// is `start`, the last is `end`, and boundary i in between is start + i days
// (exactly, as AddDays gives it). So 2 days give start, start + 1, end;
// 2.5 days start, start + 1, start + 2, end; 0 and -0.5 days just end.
//
// Returns true with `boundaries` replaced by the list. Returns false with a
// description in `error_text` and `boundaries` emptied when there can be no
// list: when the end lies a day or more before the start, or a value is not
// a date the program can handle, or memory runs out. Never throws.
bool SplitPeriodInDays(SerialDate start, SerialDate end, DayBoundaries& boundaries,
                       std::string& error_text);

}  // namespace quorvel
