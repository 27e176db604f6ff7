#include "tools/archive/import/repeated_hour.h"

#include <algorithm>
#include <limits>

#include "src/time/utc_time.h"

namespace quorvel {
namespace {

// Which instants the readings of a run leave possible for each row.
class Possibilities {
 public:
  explicit Possibilities(std::size_t rows) : first_(rows + 1, 0), second_(rows + 1, 0) {}

  // Rows [from, to) may be the first (earlier) or the second instants.
  void Allow(std::size_t from, std::size_t to, bool first) {
    std::vector<int>& marks = first ? first_ : second_;
    ++marks[from];
    --marks[to];
  }
  // Per row: 1 first only, 2 second only, 3 both, 0 none.
  std::vector<int> Result() const {
    std::vector<int> result(first_.size() - 1);
    int first = 0;
    int second = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
      first += first_[i];
      second += second_[i];
      result[i] = (first > 0 ? 1 : 0) | (second > 0 ? 2 : 0);
    }
    return result;
  }

 private:
  std::vector<int> first_;  // differences: a count of readings per row
  std::vector<int> second_;
};

// The readings of one direction. Within a day window the rows of one
// instant keep the window's order, so their shown times never move against
// it; a step against it (up, backward; down, forward) is where the other
// instant begins.
class DirectionReading {
 public:
  DirectionReading(const std::vector<std::int64_t>& shown, bool backward)
      : shown_(shown),
        backward_(backward),
        jumps_before_(shown.size() + 1, 0),
        next_jump_(shown.size() + 1, shown.size()) {
    const std::size_t n = shown.size();
    std::vector<bool> jump(n, false);  // jump[i]: the step from row i to row i + 1
    for (std::size_t i = 0; i + 1 < n; ++i) {
      jump[i] = backward ? shown[i + 1] > shown[i] : shown[i + 1] < shown[i];
      jumps_before_[i + 2] = jumps_before_[i + 1] + (jump[i] ? 1 : 0);
    }
    for (std::size_t i = n; i-- > 0;) next_jump_[i] = jump[i] ? i : next_jump_[i + 1];
  }

  // Adds every reading that fits to `possible`; returns whether one does.
  bool Read(Possibilities& possible) const {
    const std::size_t n = shown_.size();
    bool any = ReadWindow(0, n, possible);
    // A window that starts at a whole minute inside the hour: every row
    // before the split shows at least that minute, every row after less.
    std::int64_t low_before = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> high_after(n + 1, std::numeric_limits<std::int64_t>::min());
    for (std::size_t i = n; i-- > 0;) high_after[i] = std::max(high_after[i + 1], shown_[i]);
    for (std::size_t k = 1; k < n; ++k) {
      low_before = std::min(low_before, shown_[k - 1]);
      const std::int64_t minute =
          (FloorDiv(high_after[k], kMicrosPerMinute) + 1) * kMicrosPerMinute;
      if (minute > low_before) continue;
      if (!Fits(0, k) || !Fits(k, n)) continue;
      ReadWindow(0, k, possible);
      ReadWindow(k, n, possible);
      any = true;
    }
    return any;
  }

 private:
  std::size_t Jumps(std::size_t from, std::size_t to) const {
    return to - from < 2 ? 0 : jumps_before_[to] - jumps_before_[from + 1];
  }
  bool Fits(std::size_t from, std::size_t to) const { return Jumps(from, to) <= 1; }

  // Rows [from, to) as one window: before the jump the instants the window
  // shows first (backward the second ones, forward the first), after it
  // the others; without a jump the window may change anywhere.
  bool ReadWindow(std::size_t from, std::size_t to, Possibilities& possible) const {
    if (!Fits(from, to)) return false;
    const bool leading_first = !backward_;
    if (Jumps(from, to) == 0) {
      possible.Allow(from, to, true);
      possible.Allow(from, to, false);
      return true;
    }
    const std::size_t jump = next_jump_[from] + 1;  // rows [from, jump) lead
    possible.Allow(from, jump, leading_first);
    possible.Allow(jump, to, !leading_first);
    return true;
  }

  const std::vector<std::int64_t>& shown_;
  bool backward_;
  // jumps_before_[i + 1]: the jumps among the steps between rows 0..i.
  std::vector<std::size_t> jumps_before_;
  // next_jump_[i]: the first step from row i on (to row i + 1) that is a
  // jump; the number of rows when none is.
  std::vector<std::size_t> next_jump_;
};

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

void RepeatedHourResolver::Break() {
  chain_ = false;
  in_run_ = false;
  last_.reset();
  last_but_one_.reset();
}

void RepeatedHourResolver::Add(std::string_view tag, std::int64_t key, std::int64_t shown_us,
                               const ShownInstants& instants) {
  if (instants.count == 0) {
    Break();
    return;
  }
  if (!chain_ || tag != chain_tag_) {
    Break();
    chain_ = true;
    chain_tag_.assign(tag);
  }
  if (instants.count == 2) {
    // Two repeated hours of one tag are months apart.
    if (!in_run_ || shown_us - runs_.back().rows.front().shown_us >= kMicrosPerHour ||
        runs_.back().rows.front().shown_us - shown_us >= kMicrosPerHour) {
      runs_.push_back(Run{std::string(tag), {}});
    }
    runs_.back().rows.push_back(Row{key, shown_us, instants.first_us, instants.second_us});
    in_run_ = true;
    last_.reset();
    last_but_one_.reset();
    return;
  }
  in_run_ = false;
  const Known row{instants.first_us, shown_us};
  if (last_) {
    Direction& direction = directions_[chain_tag_];
    if (row.utc_us > last_->utc_us) direction.forward = true;
    // Forward, a time going down starts an earlier day window; two in a
    // row span more than a day, as the window between them is a day long.
    if (row.utc_us < last_->utc_us && last_but_one_ && last_->utc_us < last_but_one_->utc_us &&
        last_but_one_->shown_us - row.shown_us < kMicrosPerDay) {
      direction.backward = true;
    }
  }
  last_but_one_ = last_;
  last_ = row;
}

std::vector<RepeatedHourResolver::Outcome> RepeatedHourResolver::Finish() {
  std::vector<Outcome> out;
  for (const Run& run : runs_) ResolveRun(run, out);
  return out;
}

void RepeatedHourResolver::ResolveRun(const Run& run, std::vector<Outcome>& out) const {
  const std::size_t n = run.rows.size();
  std::vector<std::int64_t> shown(n);
  for (std::size_t i = 0; i < n; ++i) shown[i] = run.rows[i].shown_us;
  const auto found = directions_.find(run.tag);
  const Direction direction = found == directions_.end() ? Direction{} : found->second;
  const std::string tag = Quoted(run.tag);

  std::string why;
  std::vector<int> result(n, 0);
  if (direction.forward && direction.backward) {
    why = "the rows of tag " + tag +
          " run neither forward nor backward, as those of a Quorvel export file do";
  } else {
    Possibilities possible(n);
    bool fits = false;
    if (!direction.forward) fits |= DirectionReading(shown, true).Read(possible);
    if (!direction.backward) fits |= DirectionReading(shown, false).Read(possible);
    result = possible.Result();
    if (!fits) {
      why =
          "the rows of tag " + tag + " in that hour are not in the order of a Quorvel export file";
    } else if (n == 1) {
      why = "it is the only row of tag " + tag +
            " in that hour, so the order of the rows cannot tell which instant it is";
    } else {
      why = "the order of the rows of tag " + tag + " cannot tell which instant it is";
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    Outcome outcome{run.rows[i].key, std::nullopt, {}};
    if (result[i] == 1) {
      outcome.utc_us = run.rows[i].first_us;
    } else if (result[i] == 2) {
      outcome.utc_us = run.rows[i].second_us;
    } else {
      outcome.why = why;
    }
    out.push_back(std::move(outcome));
  }
}

}  // namespace quorvel
