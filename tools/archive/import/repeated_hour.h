#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/shown_time.h"

namespace quorvel {

// Tells apart, by the order of the rows, the two instants of the rows of an
// export file whose shown time lies in the hour the clock repeats when
// daylight saving time ends.
//
// An export writes each day window in the order of its query's Direction,
// one instant after the other: backward, the rows of the later instants of
// that hour come first, newest first, and the shown time jumps up where the
// earlier instants begin; forward, the earlier instants come first and the
// shown time jumps back. A run of rows of one tag in that hour is read so:
// one jump, and every row is known. The direction of a tag's rows is taken
// from its rows outside that hour (a time going up runs forward; three
// going down within a day run backward); when they do not show it, both are
// tried. A day window may start inside that hour, on a whole minute (a
// period that starts there), which splits the run in two at a point where
// every earlier row shows a later time than every later row; such readings
// are tried too. A row is told apart only when every reading that fits the
// rows gives it the same instant; otherwise it is left for the caller to
// refuse, with the reason.
class RepeatedHourResolver {
 public:
  // Called for every sample row of an export file, in file order, with the
  // instants of its shown time (kept only when there are two).
  void Add(std::string_view tag, std::int64_t key, std::int64_t shown_us,
           const ShownInstants& instants);
  // A line between rows that is not a row (one that cannot be read): the
  // rows on either side are not neighbours.
  void Break();

  struct Outcome {
    std::int64_t key = 0;
    std::optional<std::int64_t> utc_us;  // nullopt: the order does not tell
    std::string why;                     // then: why, for RepeatedHourProblem
  };
  // The rows of two instants, in the order they were added.
  std::vector<Outcome> Finish();

 private:
  struct Row {
    std::int64_t key;
    std::int64_t shown_us;
    std::int64_t first_us;
    std::int64_t second_us;
  };
  // Consecutive rows of one tag in one repeated hour.
  struct Run {
    std::string tag;
    std::vector<Row> rows;
  };
  // What the rows of a tag outside the repeated hour show of their order.
  struct Direction {
    bool forward = false;
    bool backward = false;
  };
  struct Known {
    std::int64_t utc_us;
    std::int64_t shown_us;
  };

  void ResolveRun(const Run& run, std::vector<Outcome>& out) const;

  std::vector<Run> runs_;
  std::map<std::string, Direction, std::less<>> directions_;
  // The rows just before: of tag chain_tag_ when chain_ is true.
  bool chain_ = false;
  std::string chain_tag_;
  bool in_run_ = false;                // the last row belongs to runs_.back()
  std::optional<Known> last_;          // the last row, when it had one instant
  std::optional<Known> last_but_one_;  // the one before it, likewise
};

}  // namespace quorvel
