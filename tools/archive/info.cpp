/*
 * Gathers an archive's tags, sample counts, time range and login into one ArchiveSummary and turns
 * that summary into text. SummarizeArchive does the reading from the store; FormatSummary and
 * LoginText work from the summary alone. FormatSummary writes a fixed block of lines and appends
 * the output of TagTable on request. Times stay in microseconds until they are printed.
 */
#include "tools/archive/info.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/error.h"
#include "tools/archive/utc_time.h"

namespace quorvel {

ArchiveSummary SummarizeArchive(ArchiveStore& archive) {
  ArchiveSummary summary;
  summary.format_version = archive.FormatVersion();
  summary.user_names = archive.Users();
  summary.users = static_cast<std::int64_t>(summary.user_names.size());
  summary.server_logins = !archive.OpenWithoutUsers();
  std::map<std::int64_t, std::size_t> by_id;
  for (TagRecord& record : archive.Tags()) {
    // The map holds positions in summary.tags, not pointers, because push_back may move the
    // elements. The position is taken before the push, when size() is the index the new entry will
    // get.
    by_id[record.id] = summary.tags.size();
    summary.tags.push_back(TagSummary{std::move(record)});
  }
  for (const TagSampleCount& count : archive.SampleCounts()) {
    // A count that is skipped here stays out of the archive's total and time range too.
    const auto found = by_id.find(count.tag_id);
    if (found == by_id.end()) continue;  // samples of a tag that is gone
    TagSummary& tag = summary.tags[found->second];
    tag.samples = count.samples;
    tag.first_us = count.first_us;
    tag.last_us = count.last_us;
    // summary.samples does not include this tag yet, so 0 means that nothing was counted before
    // and the tag's times are taken as they are, not compared with the initial 0. If 3 samples
    // from 00:00:00 on are followed by a tag with 1 sample half a second earlier, first_us moves
    // back and the total becomes 4. The addition has to stay last.
    summary.first_us =
        summary.samples == 0 ? tag.first_us : std::min(summary.first_us, tag.first_us);
    summary.last_us = summary.samples == 0 ? tag.last_us : std::max(summary.last_us, tag.last_us);
    summary.samples += tag.samples;
  }
  return summary;
}

namespace {

// The size check also keeps the unsigned subtraction from wrapping; longer text comes back uncut.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Builds every cell before printing, since a column's width depends on its longest cell. The
// heading is measured as a row like the others, so a count of 3 under "samples" gets six spaces in
// front.
std::string TagTable(const std::vector<TagSummary>& tags) {
  using Row = std::array<std::string, 5>;
  std::vector<Row> rows = {Row{"name", "type", "samples", "first", "last"}};
  for (const TagSummary& tag : tags) {
    // Without samples the times are only initial zeros, so a dash stands in for them.
    const bool any = tag.samples > 0;
    rows.push_back(Row{tag.tag.name, std::string(ValueTypeName(tag.tag.type)),
                       std::to_string(tag.samples), any ? FormatIsoTime(tag.first_us) : "-",
                       any ? FormatIsoTime(tag.last_us) : "-"});
  }
  std::array<std::size_t, 5> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const Row& row : rows) {
    // The last column is not padded, so no line is filled up with spaces.
    text += Padded(row[0], widths[0]) + "  " + Padded(row[1], widths[1]) + "  " +
            RightAligned(row[2], widths[2]) + "  " + Padded(row[3], widths[3]) + "  " + row[4] +
            "\n";
  }
  return text;
}

}  // namespace

std::string FormatSummary(const std::string& path, const ArchiveSummary& summary, bool per_tag) {
  std::string text;
  text += "archive:        " + path + "\n";
  text += "format version: " + std::to_string(summary.format_version) + "\n";
  text += "tags:           " + std::to_string(summary.tags.size()) + "\n";
  text += "samples:        " + std::to_string(summary.samples) + "\n";
  text += "time range:     " +
          (summary.samples > 0
               ? FormatIsoTime(summary.first_us) + " to " + FormatIsoTime(summary.last_us)
               : std::string("none")) +
          "\n";
  text += "login:          " + LoginText(summary) + "\n";
  if (per_tag && !summary.tags.empty()) text += "\n" + TagTable(summary.tags);
  return text;
}

// A server archive is described by its role names, any other by the number in users alone: 0 gives
// "off", 1 gives "on (1 user)", 2 gives "on (2 users)".
std::string LoginText(const ArchiveSummary& summary) {
  if (summary.server_logins) {
    if (summary.user_names.empty()) return "the server's (no reader roles)";
    std::string names;
    for (const std::string& name : summary.user_names) names += (names.empty() ? "" : ", ") + name;
    return "the server's (" + std::to_string(summary.user_names.size()) +
           (summary.user_names.size() == 1 ? " reader role: " : " reader roles: ") + names + ")";
  }
  return (summary.users > 0
              ? "on (" + std::to_string(summary.users) + (summary.users == 1 ? " user)" : " users)")
              : std::string("off (anyone who can read the file can open it)"));
}

}  // namespace quorvel
