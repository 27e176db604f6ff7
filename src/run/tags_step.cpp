#include "src/run/tags_step.h"

#include "src/run/dry_run.h"
#include "src/run/settings_step.h"
#include "src/settings/paths.h"
#include "src/settings/tags_section.h"
#include "src/taglist/parameter_file.h"
#include "src/text/number_format.h"

namespace quorvel {
namespace {

constexpr std::string_view kNoTagsWarning = "no tags to export";

}  // namespace

// A tag file that is missing goes on with no tags; one that cannot be read
// or holds no tag list stops the run.
StepResult<LoadedTags> LoadTags(RunContext& run, const LoadedSettings& settings,
                                const std::string& current_directory) {
  // The tag file is used as typed, relative to the current directory.
  const std::string& tag_file = settings.values.tag_xml_file;
  if (tag_file.empty()) {
    run.log.Debug("Reading tags from inifile");
    TagsFromSettings from_settings = ReadTagsFromSettings(settings.file);
    return GoOn(LoadedTags{std::move(from_settings.tags), from_settings.count,
                           from_settings.first_cut_position});
  }
  if (!FileExists(run.env, tag_file)) {
    run.log.Error("tagXmlFile not found");
    ReportPathLookedAt(run, tag_file, current_directory);
    return GoOn(LoadedTags{});
  }
  run.log.Debug("Reading tags from PI parameter file " + tag_file);
  LoadedTags loaded;
  std::string read_error;
  if (!ReadTagsFromPiParameterFile(run.env, tag_file, loaded.tags, read_error)) {
    if (!read_error.empty()) run.log.WriteWithoutTime(LogLevel::kError, read_error);
    run.log.Error("ReadTagsFromPiParameterFile not succesfull, operation cancelled.");
    return Stop<LoadedTags>();
  }
  loaded.count = loaded.tags.count();
  return GoOn(std::move(loaded));
}

void LogTagCount(RunContext& run, std::int32_t count) {
  run.log.Debug("number of tags: " + LogNumber(count));
  if (count <= 0) run.log.Warn(kNoTagsWarning);
}

// What a dry run reports of the tag list: each tag, and what looks wrong.
void ReportTagsOfCheck(RunContext& run, const LoadedSettings& settings, const LoadedTags& tags) {
  for (const std::string& line : TagListLines(tags.tags, tags.count)) run.log.Debug(line);
  const bool from_settings = settings.values.tag_xml_file.empty();
  for (const std::string& warning :
       TagListWarnings(from_settings ? &settings.file : nullptr, tags.tags, tags.count)) {
    run.log.Warn(warning);
  }
}

}  // namespace quorvel
