#include "src/run/dry_run.h"

#include <set>

#include "src/export/query_text.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/shown_clock.h"
#include "src/settings/file_encoding_setting.h"
#include "src/settings/setting_table.h"
#include "src/settings/tags_section.h"
#include "src/text/number_format.h"
#include "src/time/query_time.h"
#include "src/time/timestamp.h"

namespace quorvel {
namespace {

std::string UtcText(std::int64_t utc_us) {
  char text[kMaxTimestampTextChars];
  const char* end = WriteTimestampText(text, Timestamp{utc_us + kUnixEpochMicros});
  return std::string(static_cast<const char*>(text), end);
}

// The UTC range the archive reads for a window, as "A to B"; empty when the
// query options cannot be read (the window's query then fails in the run).
std::string UtcRangeText(Env& env, std::string_view base_query, const std::string& from,
                         const std::string& to) {
  try {
    const RawDataQuery query = ParseRawDataQuery(WindowQuery(base_query, from, to, "T"));
    if (!query.time_from || !query.time_to) return "";
    DstCache cache(env);
    const ShownClock clock(query.timezone_bias_minutes, query.daylight_saving ? &cache : nullptr);
    const UtcRange range = clock.Cover(*query.time_from, *query.time_to);
    return UtcText(range.first_us) + " to " + UtcText(range.last_us);
  } catch (const std::exception&) {
    return "";
  }
}

// A setting's line in the report, its key in the column of the run's own
// lines ("server     : ").
std::string SettingLine(const Setting& setting, std::string_view shown) {
  constexpr std::size_t kLabelColumns = 11;
  std::string line(setting.name);
  if (line.size() < kLabelColumns) line.resize(kLabelColumns, ' ');
  return line + ": " + std::string(shown);
}

}  // namespace

ReportLine KeptLogsLine(const KeptLogs& kept) {
  if (kept.why.empty()) return {false, SettingLine(setting::kKeepLogs, std::to_string(kept.count))};
  return {true, "keepLogs is taken as 0, no old log is kept: " + kept.why};
}

std::vector<std::string> SettingsLines(const RunSettings& settings,
                                       const FileTextEncoder& file_text) {
  return {SettingLine(setting::kOutputDir, settings.output_dir),
          SettingLine(setting::kFileEncoding, FileEncodingText(file_text)),
          SettingLine(setting::kPassWord, settings.pass_word.empty() ? "(empty)" : "(given)")};
}

std::optional<std::string> TimezoneBiasWarning(std::string_view base_query) {
  // Every zone in use is a whole number of quarter hours from UTC.
  constexpr std::int32_t kQuarterHourMinutes = 15;
  std::int32_t bias = 0;
  try {
    // Any window reads the options; the times play no part.
    bias = ParseRawDataQuery(
               WindowQuery(base_query, "2000-01-01 00:00:00", "2000-01-02 00:00:00", "T"))
               .timezone_bias_minutes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (bias % kQuarterHourMinutes == 0) return std::nullopt;
  return "timezone is " + std::to_string(bias) +
         (bias == 1 || bias == -1 ? " minute" : " minutes") +
         ": the bias is in minutes (-60 for UTC+1)";
}

std::vector<std::string> WindowLines(Env& env, std::string_view base_query,
                                     const DayBoundaries& boundaries) {
  std::vector<std::string> lines;
  for (std::size_t i = boundaries.size(); i >= 2; --i) {
    const std::string from = FormatQueryTime(boundaries[i - 2]);
    const std::string to = FormatQueryTime(boundaries[i - 1]);
    std::string line = "window" + LogNumber(static_cast<std::int64_t>(i - 1)) + "'" + from +
                       "' to '" + to + "' (shown time)";
    const std::string utc = UtcRangeText(env, base_query, from, to);
    if (!utc.empty()) line += ", the archive reads UTC " + utc;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> TagListLines(const TagList& tags, std::int32_t count) {
  std::vector<std::string> lines;
  for (std::int32_t position = 1; position <= count; ++position) {
    lines.push_back("tag" + LogNumber(position) + std::string(tags.Name(position)));
  }
  return lines;
}

std::vector<std::string> TagListWarnings(const IniFile* tags_section, const TagList& tags,
                                         std::int32_t count) {
  std::vector<std::string> warnings;
  if (tags_section != nullptr) {
    std::set<std::int32_t> positions;
    for (const IniFile::Entry& entry : tags_section->Entries("Tags")) {
      if (const auto position = TagKeyPosition(entry.key)) positions.insert(*position);
    }
    if (static_cast<std::int64_t>(positions.size()) != count) {
      warnings.push_back("numberOfTags is " + std::to_string(count) + ", but [Tags] has " +
                         std::to_string(positions.size()) + " 'N Tag' keys");
    }
  }
  for (std::int32_t position = 1; position <= count; ++position) {
    if (tags.Name(position).empty()) {
      warnings.push_back("tag " + std::to_string(position) + " has an empty name");
    }
  }
  return warnings;
}

}  // namespace quorvel
