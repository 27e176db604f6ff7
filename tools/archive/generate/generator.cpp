/*
 * Generation runs in two phases: all tags are settled in one transaction, then the samples are
 * written in many. Generate turns the period into a first time and a step count, has PrepareTags
 * find or create the tags, and hands the resulting plan to WriteTags, either once on the calling
 * thread or, through WriteInParallel, once for each writer. A tag is known by its position in the
 * plan, which picks its kind and its signal. The plan is only read once writing starts.
 */
#include "tools/archive/generate/generator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "src/historian/backend/writer_pool.h"
#include "src/platform/error.h"
#include "src/time/timestamp.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

// Counted in stored samples; absent ones bring no report nearer. In a parallel run it is also how
// often a writer looks at the stop flag.
constexpr std::int64_t kProgressEvery = 1 << 15;

struct TagPlan {
  PlannedTag planned;
  std::int64_t id = 0;
};

// Finds or creates the tags, refusing another type and, without
// `replace`, samples stored in the period.
void PlanEveryTag(ArchiveStore& archive, const GenerateOptions& options,
                  const std::vector<SignalKind>& kinds, std::int64_t first_us, std::int64_t last_us,
                  std::vector<TagPlan>& plans) {
  for (int i = 0; i < options.tags; ++i) {
    // The kinds repeat over the tags: with 3 kinds, tag 4 gets kinds[1]. The list must not be
    // empty, as its size is the divisor; PrepareTags puts in the default mix.
    TagPlan plan{PlanTag(i, kinds[static_cast<std::size_t>(i) % kinds.size()])};
    const ValueType type = ValueTypeOf(plan.planned.kind);
    if (const auto existing = archive.FindTag(plan.planned.name)) {
      if (existing->type != type) {
        throw Error("archive '" + archive.path() + "' has a tag '" + existing->name + "' of type " +
                    std::string(ValueTypeName(existing->type)) + "; generate would make it " +
                    std::string(ValueTypeName(type)) + ": use another archive, or other --types");
      }
      const std::int64_t count = archive.CountSamples(existing->id, first_us, last_us);
      if (count > 0 && !options.replace) {
        throw Error("tag '" + existing->name + "' has " + std::to_string(count) +
                    " samples between " + FormatIsoTime(first_us) + " and " +
                    FormatIsoTime(last_us) +
                    " already; use --replace to overwrite them, or choose another period");
      }
      plan.id = existing->id;
    } else {
      plan.id = archive.AddTag(plan.planned.name, type, plan.planned.description).id;
    }
    plans.push_back(std::move(plan));
  }
}

// Checks every tag and creates the missing ones in one transaction, so a
// refusal leaves the archive as it was.
std::vector<TagPlan> PrepareTags(ArchiveStore& archive, const GenerateOptions& options,
                                 std::int64_t first_us, std::int64_t last_us) {
  const std::vector<SignalKind>& kinds = options.kinds.empty() ? DefaultSignalMix() : options.kinds;
  std::vector<TagPlan> plans;
  archive.Begin();
  try {
    PlanEveryTag(archive, options, kinds, first_us, last_us, plans);
  } catch (...) {
    archive.Rollback();
    throw;
  }
  // The tags are committed before any sample is written, so that writers on connections of their
  // own can refer to them. If writing fails later, the new tags stay.
  archive.Commit();
  return plans;
}

std::string ForeignSample(const ArchiveStore& archive) {
  return "archive '" + archive.path() +
         "' got samples of the generated tags from another program meanwhile; the samples "
         "generated since the last commit were not stored";
}

}  // namespace

std::int64_t SampleSteps(const GenerateOptions& options, std::int64_t& first_us) {
  const std::int64_t interval = options.interval_us;
  // Rounds up by flooring the negated value: for 25 and an interval of 10, FloorDiv(-25, 10) is -3
  // and the first time is 30. A time already on a multiple stays as it is, and -15 becomes -10.
  first_us = -FloorDiv(-options.from_us, interval) * interval;
  if (first_us > options.to_us) return 0;
  return (options.to_us - first_us) / interval + 1;
}

namespace {

// Called after each sample written with the tag's position in the plan,
// the sample's step and the samples written so far by this writer.
using SampleDone = std::function<void(std::size_t tag, std::int64_t step, std::int64_t stored)>;

// Writes the samples of the tags `which` (positions in `plans`) in
// transactions of the archive's SamplesPerTransaction; returns how many it
// wrote.
std::int64_t WriteTags(ArchiveStore& archive, const std::vector<TagPlan>& plans,
                       const std::vector<std::size_t>& which, const GenerateOptions& options,
                       std::int64_t first_us, std::int64_t steps, const SampleDone& done) {
  const std::int64_t per_transaction = archive.SamplesPerTransaction();
  std::int64_t stored = 0;
  std::int64_t in_transaction = 0;
  archive.Begin();
  {
    const std::unique_ptr<SampleWriter> writer = archive.NewSampleWriter(options.replace);
    SignalSample sample;
    for (const std::size_t t : which) {
      // The signal gets the tag's position in the whole plan, not in this share, so a tag has the
      // same samples whether one writer runs or several.
      PlantSignal signal(plans[t].planned.kind, options.seed, static_cast<int>(t),
                         options.interval_us, first_us);
      for (std::int64_t k = 0; k < steps; ++k) {
        const std::int64_t time_us = first_us + k * options.interval_us;
        // Each step is asked for in time order, even when it yields nothing; an absent sample is
        // neither counted nor passed to `done`.
        signal.Next(time_us, sample);
        if (!sample.present) continue;
        if (writer->Add(plans[t].id, time_us, sample.value, sample.quality)) {
          throw Error(ForeignSample(archive));
        }
        ++stored;
        if (++in_transaction == per_transaction) {
          // Flush can still report a clash, so it has to come before Commit; throwing here keeps
          // the open transaction from being committed.
          if (writer->Flush()) throw Error(ForeignSample(archive));
          archive.Commit();
          archive.Begin();
          in_transaction = 0;
        }
        done(t, k, stored);
      }
    }
    if (writer->Flush()) throw Error(ForeignSample(archive));
  }
  archive.Commit();
  return stored;
}

// The tags shared out round the writers: tag i to writer i % writers.
std::vector<std::vector<std::size_t>> ShareOut(std::size_t tags, std::size_t writers) {
  std::vector<std::vector<std::size_t>> shares(writers);
  for (std::size_t t = 0; t < tags; ++t) shares[t % writers].push_back(t);
  return shares;
}

// Several writers at once, each on a connection of its own and on a
// thread of its own, while this thread reports the progress of all of
// them. The first failure stops the others and is thrown once all have
// stopped; what the writers committed stays, as with one writer.
std::int64_t WriteInParallel(ArchiveStore& archive, const std::vector<TagPlan>& plans,
                             const GenerateOptions& options, std::int64_t first_us,
                             std::int64_t steps, std::size_t writers,
                             const GenerateProgress& progress) {
  WriterPool pool(archive, writers);
  const std::vector<std::vector<std::size_t>> shares = ShareOut(plans.size(), writers);
  std::atomic<std::int64_t> steps_done{0};
  std::atomic<std::int64_t> stored{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr failure;  // the first
  const auto write = [&](ArchiveStore& connection, std::size_t w) {
    try {
      // Starts at -1 because the first sample already counts as a change of tag: `current` begins
      // at a position no tag has.
      std::int64_t tags_done = -1;
      std::size_t current = plans.size();
      std::int64_t counted_steps = 0;
      std::int64_t counted_stored = 0;
      const std::int64_t written =
          WriteTags(connection, plans, shares[w], options, first_us, steps,
                    [&](std::size_t t, std::int64_t k, std::int64_t so_far) {
                      // Must run for each sample, before the early return below, or a change of
                      // tag between two reports would be missed and the step count would fall
                      // behind.
                      if (t != current) {
                        current = t;
                        ++tags_done;
                      }
                      if (so_far % kProgressEvery != 0) return;
                      // Leaves WriteTags by exception; the handler below finds `stop` set and does
                      // not record this as the failure.
                      if (stop) throw Error("stopped");
                      // With 1441 steps a tag, step 9 of the writer's third tag gives 2 * 1441 + 9
                      // + 1 = 2892. Only the growth since the last report is added, since all
                      // writers add to the same totals.
                      const std::int64_t now = tags_done * steps + k + 1;
                      steps_done += now - counted_steps;
                      stored += so_far - counted_stored;
                      counted_steps = now;
                      counted_stored = so_far;
                    });
      // Adds what the reports left out. A share of 3 tags with 1441 steps that never reached a
      // report adds all 4323 here.
      steps_done += static_cast<std::int64_t>(shares[w].size()) * steps - counted_steps;
      stored += written - counted_stored;
      connection.Close();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!stop) failure = std::current_exception();
      stop = true;
    }
  };
  pool.Run(
      write,
      [&] {
        if (progress && !stop) progress(steps_done, stored);
      },
      std::chrono::milliseconds(100));
  if (failure) std::rethrow_exception(failure);
  pool.Close();
  return stored;
}

}  // namespace

std::int64_t Generate(ArchiveStore& archive, const GenerateOptions& options,
                      const GenerateProgress& progress) {
  std::int64_t first_us = 0;
  const std::int64_t steps = SampleSteps(options, first_us);
  const std::int64_t last_us = first_us + (steps > 0 ? steps - 1 : 0) * options.interval_us;
  std::vector<TagPlan> plans = PrepareTags(archive, options, first_us, last_us);
  // A tag is never split between writers, so there is no use for more writers than tags: 8 writers
  // and 3 tags make 3.
  const std::size_t writers = std::min<std::size_t>(archive.WriterCount(), plans.size());
  std::int64_t stored = 0;
  if (writers > 1) {
    stored = WriteInParallel(archive, plans, options, first_us, steps, writers, progress);
  } else {
    std::vector<std::size_t> every(plans.size());
    for (std::size_t t = 0; t < every.size(); ++t) every[t] = t;
    stored = WriteTags(archive, plans, every, options, first_us, steps,
                       [&](std::size_t t, std::int64_t k, std::int64_t so_far) {
                         if (so_far % kProgressEvery == 0 && progress) {
                           progress(static_cast<std::int64_t>(t) * steps + k + 1, so_far);
                         }
                       });
  }
  // The calls made during writing need not land on the last step, so the full total is reported
  // once more here.
  if (progress) progress(static_cast<std::int64_t>(plans.size()) * steps, stored);
  return stored;
}

}  // namespace quorvel
