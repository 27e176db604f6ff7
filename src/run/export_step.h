#pragma once

#include "src/historian/provider.h"
#include "src/run/run_step.h"
#include "src/time/day_windows.h"

namespace quorvel {

// The export step: connects and exports every tag, on one connection or on
// several, or, in a dry run, sends the newest window's query of every tag.

// What the export step did: the rows it wrote and the connections it
// opened.
struct ExportTotals {
  std::int64_t rows = 0;
  int connections = 0;
};

// Connects and exports every tag. A connections, connectWait or answerWait
// setting of the wrong form, a password or tag name that was cut, or a
// mistake of the source description (read by `check_source`; without it a
// run that names one stops) logs its ERROR and stops the run before it
// connects. The password is wiped from `settings` as soon as the
// connection string holds it. A failure of the historian or of a file
// throws, after the failure of the file before it (which was still being
// completed) is logged.
StepResult<ExportTotals> ExportAllTags(RunContext& run, const ProviderOpener& given_opener,
                                       const SourceCheck& check_source, LoadedSettings& settings,
                                       const DayBoundaries& boundaries, const LoadedTags& tags);

// The last line before "Finished succesfully": what the run did, with its
// seconds from `started` (the monotonic clock when the run began).
void LogSummary(RunContext& run, const LoadedTags& tags, const ExportTotals& totals,
                double started);

}  // namespace quorvel
