#include "tools/archive/info.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/error.h"
#include "tools/archive/utc_time.h"

namespace quorvel {

ArchiveSummary SummarizeArchive(ArchiveFile& archive) {
  Database& db = archive.database();
  ArchiveSummary summary;
  summary.format_version = db.QueryInt64("PRAGMA user_version");
  // The hashes are never read: only the names are shown.
  Statement users = db.Prepare("SELECT name FROM login ORDER BY name");
  while (users.Step()) summary.users.emplace_back(users.ColumnText(0));
  std::map<std::int64_t, std::size_t> by_id;
  for (TagRecord& record : archive.Tags()) {
    by_id[record.id] = summary.tags.size();
    summary.tags.push_back(TagSummary{std::move(record)});
  }
  // The primary key orders samples by tag and time, so this is one scan.
  Statement counts =
      db.Prepare("SELECT tag_id, count(*), min(time_us), max(time_us) FROM sample GROUP BY tag_id");
  while (counts.Step()) {
    const auto found = by_id.find(counts.ColumnInt64(0));
    if (found == by_id.end()) continue;  // samples of a tag that is gone
    TagSummary& tag = summary.tags[found->second];
    tag.samples = counts.ColumnInt64(1);
    tag.first_us = counts.ColumnInt64(2);
    tag.last_us = counts.ColumnInt64(3);
    summary.first_us =
        summary.samples == 0 ? tag.first_us : std::min(summary.first_us, tag.first_us);
    summary.last_us = summary.samples == 0 ? tag.last_us : std::max(summary.last_us, tag.last_us);
    summary.samples += tag.samples;
  }
  return summary;
}

namespace {

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Text from the archive file, which any program may have written, as one
// line of visible text.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string TagTable(const std::vector<TagSummary>& tags) {
  using Row = std::array<std::string, 6>;
  std::vector<Row> rows = {Row{"name", "type", "samples", "first", "last", "description"}};
  for (const TagSummary& tag : tags) {
    const bool any = tag.samples > 0;
    rows.push_back(Row{Printable(tag.tag.name), std::string(ValueTypeName(tag.tag.type)),
                       std::to_string(tag.samples), any ? FormatIsoTime(tag.first_us) : "-",
                       any ? FormatIsoTime(tag.last_us) : "-", Printable(tag.tag.description)});
  }
  std::array<std::size_t, 6> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const Row& row : rows) {
    std::string line = Padded(row[0], widths[0]) + "  " + Padded(row[1], widths[1]) + "  " +
                       RightAligned(row[2], widths[2]) + "  " + Padded(row[3], widths[3]) + "  " +
                       Padded(row[4], widths[4]) + "  " + row[5];
    line.erase(line.find_last_not_of(' ') + 1);  // no blanks after an empty description
    text += line + "\n";
  }
  return text;
}

std::string LoginText(const std::vector<std::string>& users) {
  if (users.empty()) return "off (anyone who can read the file can open it)";
  std::string text =
      "on (" + std::to_string(users.size()) + (users.size() == 1 ? " user: " : " users: ");
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (i > 0) text += ", ";
    text += Printable(users[i]);
  }
  return text + ")";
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
  text += "login:          " + LoginText(summary.users) + "\n";
  if (per_tag && !summary.tags.empty()) text += "\n" + TagTable(summary.tags);
  return text;
}

}  // namespace quorvel
