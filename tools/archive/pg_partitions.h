#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/archive/pg_link.h"

namespace quorvel {

// A range of sample times, [first_us, end_us).
struct TimeRange {
  std::int64_t first_us = 0;
  std::int64_t end_us = 0;

  bool Holds(std::int64_t time_us) const { return time_us >= first_us && time_us < end_us; }
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// The calendar month (UTC) that holds a time.
TimeRange MonthOf(std::int64_t time_us);

// The time ranges of the sample table's partitions, as its bounds read
// from the server ("FOR VALUES FROM ('0') TO ('100')"; MINVALUE and
// MAXVALUE are the ends of time; a DEFAULT partition holds every time).
// Bounds of another form are skipped.
std::vector<TimeRange> ParsePartitionBounds(const std::vector<std::string>& bounds);

// The range a new partition for `time_us` gets: its month, less what the
// existing partitions hold (so that it fits between partitions made by hand
// of other sizes). `time_us` must not be held by any of them.
TimeRange NewPartitionRange(std::int64_t time_us, const std::vector<TimeRange>& existing);

// The name of a partition: sample_yYYYYmMM for a whole month, with the
// first time in microseconds added for part of one.
std::string PartitionName(const TimeRange& range);

// The partitions of an archive's sample table, as one writer knows them.
// Samples can only be stored in a time that a partition holds, and making a
// partition changes the table's definition, so it is done ahead of the
// samples (see MakePartitionFor) and never by the exports.
class PartitionMap {
 public:
  // The sample table is `schema`.sample.
  explicit PartitionMap(std::string schema) : schema_(std::move(schema)) {}

  // Reads the partitions on `link`.
  void Load(PgLink& link);
  // Whether a partition holds the time; cheap for runs of samples of one
  // month.
  bool Holds(std::int64_t time_us);
  // Makes sure a partition holds the time, making it on `admin` (a
  // connection of its own, outside the writer's transaction) in a short
  // transaction of its own under an advisory lock, so that writers that
  // need the same month at once make it only once. Attaching takes only a
  // SHARE UPDATE EXCLUSIVE lock on the sample table, which neither running
  // exports nor open writing transactions hold against it.
  void MakePartitionFor(std::int64_t time_us, PgLink& admin);

  const std::vector<TimeRange>& ranges() const { return ranges_; }

 private:
  std::string schema_;
  std::vector<TimeRange> ranges_;
  TimeRange last_{};
};

// The key of the advisory lock under which partitions are made.
inline constexpr std::int64_t kPartitionLockKey = 0x71756f7276656c01;  // "quorvel" 1

}  // namespace quorvel
