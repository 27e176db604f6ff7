#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/env.h"
#include "src/run/log_history.h"
#include "src/settings/run_settings.h"
#include "src/taglist/tag_list.h"
#include "src/text/file_text.h"
#include "src/text/ini_file.h"
#include "src/time/day_windows.h"

namespace quorvel {

// What a dry run (--check) reports beyond the lines of the run it goes
// through: each function gives the lines, the run driver writes them to the
// report at their place.

// A report line and whether it is a warning.
struct ReportLine {
  bool warning = false;
  std::string text;
};

// What keepLogs gives, read as the run reads it before its log: the count,
// or a warning that it is taken as 0 and why.
ReportLine KeptLogsLine(const KeptLogs& kept);

// The settings the run reads that its own lines do not show: outputDir,
// the export files' and the log's encoding (`file_text`, fileEncoding's)
// and whether a password is given (never the password). The connections
// are shown where the run would open them.
std::vector<std::string> SettingsLines(const RunSettings& settings,
                                       const FileTextEncoder& file_text);

// The warning about a time zone bias (Historian/timezone, as `base_query`
// sends it) that is not a whole number of quarter hours, as a bias meant as
// hours is: "timezone is 1 minute: the bias is in minutes (-60 for
// UTC+1)". Nothing for a bias of quarter hours, or for query options that
// cannot be read (the run's query then fails).
std::optional<std::string> TimezoneBiasWarning(std::string_view base_query);

// One line per day window, newest first as the run queries them: the two
// times as the query sends them (shown time) and the UTC range the archive
// reads for them, by the query options of `base_query`. Without a window,
// none.
std::vector<std::string> WindowLines(Env& env, std::string_view base_query,
                                     const DayBoundaries& boundaries);

// One line per tag of the list, "tag  N NAME", in list order.
std::vector<std::string> TagListLines(const TagList& tags, std::int32_t count);

// Warnings about the tag list: for one from the Tags section
// (`tags_section`, else null) a numberOfTags that is not the number of
// "N Tag" keys present; for any list, each empty tag name.
std::vector<std::string> TagListWarnings(const IniFile* tags_section, const TagList& tags,
                                         std::int32_t count);

}  // namespace quorvel
