/*
 * Fills an archive with generated samples for a set of planned tags over a period. Generate first
 * fixes the time grid with SampleSteps, then has PrepareTags check or create the tags in a
 * transaction of their own, and then writes the samples tag by tag through one writer. The samples
 * are committed in large batches, so an error part way leaves the tags and the batches already
 * committed in place.
 */
#include "tools/archive/generator.h"

#include <string>

#include "platform/error.h"
#include "time/timestamp.h"
#include "tools/archive/utc_time.h"

namespace quorvel {
namespace {

constexpr std::int64_t kSamplesPerTransaction = 1 << 22;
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
    // The kinds repeat over the tags: with the ten default kinds, tag 10 gets the first one again.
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
    // Generate uses the position in plans as the signal's index, so the order must stay that of
    // PlanTag's index.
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
  // Rounds the start up to a multiple of the interval, so runs over different periods share one
  // grid: from 125 with interval 60 gives -FloorDiv(-125, 60) * 60 = 180. The interval must be
  // positive.
  first_us = -FloorDiv(-options.from_us, interval) * interval;
  if (first_us > options.to_us) return 0;
  // Both ends count: 180 to 300 in steps of 60 is 120 / 60 + 1 = 3 samples.
  return (options.to_us - first_us) / interval + 1;
}

std::int64_t Generate(ArchiveStore& archive, const GenerateOptions& options,
                      const GenerateProgress& progress) {
  std::int64_t first_us = 0;
  const std::int64_t steps = SampleSteps(options, first_us);
  const std::int64_t last_us = first_us + (steps > 0 ? steps - 1 : 0) * options.interval_us;
  std::vector<TagPlan> plans = PrepareTags(archive, options, first_us, last_us);
  std::int64_t stored = 0;
  std::int64_t in_transaction = 0;
  archive.Begin();
  {
    // The inner block ends the writer's life before the last Commit.
    const std::unique_ptr<SampleWriter> writer = archive.NewSampleWriter(options.replace);
    SignalSample sample;
    for (std::size_t t = 0; t < plans.size(); ++t) {
      PlantSignal signal(plans[t].planned.kind, options.seed, static_cast<int>(t),
                         options.interval_us, first_us);
      for (std::int64_t k = 0; k < steps; ++k) {
        const std::int64_t time_us = first_us + k * options.interval_us;
        signal.Next(time_us, sample);
        if (!sample.present) continue;
        // A result means that a sample was there already. PrepareTags has checked the period, so
        // it must have been added since.
        if (writer->Add(plans[t].id, time_us, sample.value, sample.quality)) {
          throw Error(ForeignSample(archive));
        }
        ++stored;
        if (++in_transaction == kSamplesPerTransaction) {
          // Flushed before the commit, so that waiting samples belong to this batch and a refusal
          // shows before anything is committed.
          if (writer->Flush()) throw Error(ForeignSample(archive));
          archive.Commit();
          archive.Begin();
          in_transaction = 0;
        }
        if (stored % kProgressEvery == 0 && progress) {
          // Counts steps, gaps included: with 100000 steps per tag, t = 1 and k = 4999 give
          // 105000.
          progress(static_cast<std::int64_t>(t) * steps + k + 1, stored);
        }
      }
    }
    if (writer->Flush()) throw Error(ForeignSample(archive));
  }
  archive.Commit();
  // Reports the full number of steps, also when the last samples fell in a gap or between two
  // reports.
  if (progress) progress(static_cast<std::int64_t>(plans.size()) * steps, stored);
  return stored;
}

}  // namespace quorvel
