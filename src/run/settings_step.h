#pragma once

#include <string>
#include <string_view>

#include "src/run/run_step.h"
#include "src/time/day_windows.h"

namespace quorvel {

// The steps that follow the reading of the settings: the output directory
// and the settings' log lines (with a dry run's report of them).

// A dry run's word on a file that is not there: the full path it looked
// at, as a problem line after the problem's own (a relative path is taken
// from a current directory that a service or a script may not expect).
// Nothing in a run.
void ReportPathLookedAt(RunContext& run, std::string_view path,
                        const std::string& current_directory);

// Creates the output directory when it is not there, after its WARN line.
// A dry run creates nothing; it throws where the creation would fail.
void EnsureOutputDirectory(RunContext& run, const std::string& directory);

// The settings' log lines up to "reading tags ": the server (masked), user,
// tag file, source and query; a daylightsavingtime of true in a zone that
// keeps none; a dry run's report of the settings and windows; a warning for
// each key the run does not read.
void LogSettings(RunContext& run, const LoadedSettings& settings, const DayBoundaries& boundaries);

}  // namespace quorvel
