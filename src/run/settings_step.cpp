#include "src/run/settings_step.h"

#include <cstdint>

#include "src/export/query_text.h"
#include "src/historian/data_source_mask.h"
#include "src/platform/error.h"
#include "src/run/dry_run.h"
#include "src/settings/known_keys.h"
#include "src/settings/paths.h"
#include "src/text/ascii_case.h"
#include "src/time/serial_date.h"

namespace quorvel {
namespace {

constexpr std::string_view kNoDaylightSavingWarning =
    "daylightsavingtime is true, but the host's time zone keeps no daylight saving time";

// Whether daylight-saving time is in force in the host's zone on 1 January
// or on 1 July (at noon UTC) of any year from `first_year` to `last_year`: a
// zone that has it in none of them has the same offset all these years, and
// asking for its hour changes no time.
bool ZoneKeepsDaylightSaving(Env& env, int first_year, int last_year) {
  constexpr std::int64_t kSecondsPerDay = 86'400;
  for (int year = first_year; year <= last_year; ++year) {
    for (const int month : {1, 7}) {
      const std::int64_t days = DaysFromCivil(year, month, 1) - kUnixEpochSerialDay;
      if (env.IsDaylightSavingTime(days * kSecondsPerDay + kSecondsPerDay / 2)) return true;
    }
  }
  return false;
}

// The directory `directory` would be created in: "." for a bare name. On a
// host whose separator is '\\' both it and '/' end a folder's name.
std::string ParentDirectory(std::string directory, char separator) {
  const std::string separators = separator == '/' ? "/" : std::string("/") + separator;
  while (directory.size() > 1 && separators.find(directory.back()) != std::string::npos) {
    directory.pop_back();
  }
  const std::size_t slash = directory.find_last_of(separators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? directory.substr(0, 1) : directory.substr(0, slash);
}

// What a dry run reports of the settings beyond the run's own lines: the
// settings those leave out, a time zone bias that looks meant as hours, and
// every window as it is sent with the UTC range the archive reads for it.
void ReportSettingsOfCheck(RunContext& run, const LoadedSettings& settings,
                           const DayBoundaries& boundaries) {
  for (const std::string& line : SettingsLines(settings.values, settings.file_text))
    run.log.Debug(line);
  if (const std::optional<std::string> warning = TimezoneBiasWarning(settings.base_query)) {
    run.log.Warn(*warning);
  }
  for (const std::string& line : WindowLines(run.env, settings.base_query, boundaries)) {
    run.log.Debug(line);
  }
}

}  // namespace

// A dry run's word on a file that is not there: the full path it looked
// at, as a problem line after the problem's own (a relative path is taken
// from a current directory that a service or a script may not expect).
void ReportPathLookedAt(RunContext& run, std::string_view path,
                        const std::string& current_directory) {
  if (!run.check()) return;
  run.log.ProblemDetail("full path looked at: " +
                        FullPathLookedAt(path, current_directory, run.env.PathSeparator()));
}

void EnsureOutputDirectory(RunContext& run, const std::string& directory) {
  if (run.env.PathExists(directory)) return;
  run.log.Warn("outputDir does not exist, but will be created");
  if (!run.check()) {
    run.env.CreateDirectory(directory);
    return;
  }
  // A dry run creates nothing; it fails where the creation would.
  if (!run.env.PathExists(ParentDirectory(directory, run.env.PathSeparator()))) {
    throw SystemError("cannot create directory " + QuotedPath(directory),
                      "No such file or directory");
  }
}

void LogSettings(RunContext& run, const LoadedSettings& settings, const DayBoundaries& boundaries) {
  const RunSettings& s = settings.values;
  run.log.Debug("server     : " + MaskDataSource(s.server));
  run.log.Debug("user       : " + s.user_name);
  run.log.Debug("tagfile    : " + s.tag_xml_file);
  if (!s.source.empty()) run.log.Debug("source     : " + s.source);
  run.log.Debug("sqlQuery   : " + QueryLogForm(settings.base_query));
  if (EqualsIgnoringAsciiCase(s.daylight_saving_time, "true") &&
      !ZoneKeepsDaylightSaving(run.env, ToCivil(boundaries.front()).year,
                               ToCivil(boundaries.back()).year)) {
    run.log.Warn(kNoDaylightSavingWarning);
  }
  if (run.check()) ReportSettingsOfCheck(run, settings, boundaries);
  // A misspelt key is a setting left at its default: the nightly log says
  // so, not only a dry run.
  for (const std::string& warning : UnknownKeyWarnings(settings.file)) run.log.Warn(warning);
  run.log.Debug("reading tags ");
}

}  // namespace quorvel
