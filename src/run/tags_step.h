#pragma once

#include <cstdint>
#include <string>

#include "src/run/run_step.h"

namespace quorvel {

// The steps that read the tag list and tell what it holds.

// The tags of the settings' Tags section, or of the parameter file
// tagXmlFile names (as typed, relative to the current directory). A tag
// file that is missing goes on with no tags after its ERROR; one that
// cannot be read or holds no tag list stops the run.
StepResult<LoadedTags> LoadTags(RunContext& run, const LoadedSettings& settings,
                                const std::string& current_directory);

// "number of tags: N", and a warning when there are none to export.
void LogTagCount(RunContext& run, std::int32_t count);

// What a dry run reports of the tag list: each tag, and what looks wrong.
void ReportTagsOfCheck(RunContext& run, const LoadedSettings& settings, const LoadedTags& tags);

}  // namespace quorvel
