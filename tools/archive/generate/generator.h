#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "src/historian/backend/archive_store.h"
#include "tools/archive/generate/plant_signal.h"

namespace quorvel {

struct GenerateOptions {
  int tags = 0;              // how many tags, at least 1
  std::int64_t from_us = 0;  // the period, UTC, both ends included
  std::int64_t to_us = 0;
  std::int64_t interval_us = 0;  // between samples of a tag, > 0
  std::uint64_t seed = 1;
  std::vector<SignalKind> kinds;  // repeated over the tags; empty: DefaultSignalMix
  bool replace = false;           // overwrite samples stored in the period
};

// Sample times of a period: whole multiples of the interval (counted from
// 1970) from the first at or after `from_us` to the last at or before
// `to_us`. Returns the number of steps (0 when there are none) and the first.
std::int64_t SampleSteps(const GenerateOptions& options, std::int64_t& first_us);

// Called now and then with the steps done (of tags * steps) and the
// samples stored so far.
using GenerateProgress = std::function<void(std::int64_t steps, std::int64_t samples)>;

// Fills the archive with synthetic plant data: tag i gets the kind
// kinds[i % kinds.size()], is named by PlanTag and is created unless a tag
// of that name and type exists (another type is an error). Before anything
// is written, a period in which a reused tag holds samples already is
// refused unless `replace`. Samples are written tag by tag in time order in
// transactions of the archive's SamplesPerTransaction; the same options
// give the same data. Returns the number of samples stored.
std::int64_t Generate(ArchiveStore& archive, const GenerateOptions& options,
                      const GenerateProgress& progress);

}  // namespace quorvel
