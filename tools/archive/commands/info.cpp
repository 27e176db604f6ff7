#include "tools/archive/commands/info.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "src/backends.h"
#include "src/historian/backend/source_summary.h"
#include "src/historian/data_source_mask.h"
#include "src/historian/odbc/odbc_connection_text.h"
#include "src/historian/scheme_router.h"
#include "src/platform/error.h"
#include "src/text/printable.h"
#include "src/text/secure_wipe.h"
#include "src/text/utf8.h"
#include "src/time/utc_time.h"
#include "tools/archive/cli/password_source.h"
#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"

namespace quorvel {

ArchiveSummary SummarizeArchive(ArchiveStore& archive) {
  ArchiveSummary summary;
  summary.format_version = archive.FormatVersion();
  summary.users = archive.Users();
  summary.server_logins = !archive.OpenWithoutUsers();
  std::map<std::int64_t, std::size_t> by_id;
  for (TagRecord& record : archive.Tags()) {
    by_id[record.id] = summary.tags.size();
    summary.tags.push_back(TagSummary{std::move(record)});
  }
  for (const TagSampleCount& count : archive.SampleCounts()) {
    const auto found = by_id.find(count.tag_id);
    if (found == by_id.end()) continue;  // samples of a tag that is gone
    TagSummary& tag = summary.tags[found->second];
    tag.samples = count.samples;
    tag.first_us = count.first_us;
    tag.last_us = count.last_us;
    summary.first_us =
        summary.samples == 0 ? tag.first_us : std::min(summary.first_us, tag.first_us);
    summary.last_us = summary.samples == 0 ? tag.last_us : std::max(summary.last_us, tag.last_us);
    summary.samples += tag.samples;
  }
  return summary;
}

namespace {

// Columns line up by the width a terminal gives the text, not its bytes:
// a name with an ä takes one column less than its bytes.
std::string Padded(const std::string& text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

std::string RightAligned(const std::string& text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return shown >= width ? text : std::string(width - shown, ' ') + text;
}

// Text from the archive file or the server, which any program may have
// written, as one line of visible text.
std::string Printable(std::string_view text) { return PrintableText(text); }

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
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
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

// Whether login is needed, and who may: the file's users, or the server's
// roles that may read the archive.
std::string LoginText(const ArchiveSummary& summary) {
  const std::vector<std::string>& users = summary.users;
  const std::size_t n = users.size();
  std::string text;
  if (summary.server_logins) {
    if (n == 0) return "the server's (no reader roles)";
    text = "the server's (" + std::to_string(n) + (n == 1 ? " reader role: " : " reader roles: ");
  } else {
    if (n == 0) return "off (anyone who can read the file can open it)";
    text = "on (" + std::to_string(n) + (n == 1 ? " user: " : " users: ");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += Printable(users[i]);
  }
  return text + ")";
}

// A field of a CSV line, quoted where RFC 4180 needs it.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// What the settings file cannot hold of a tag name as it is, or nullopt.
std::optional<std::string> IniNameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > kMaxSettingBytes) {
    return "it is longer than the " + std::to_string(kMaxSettingBytes) +
           " characters a setting can hold";
  }
  for (const char c : name) {
    if (c == '\r' || c == '\n' || c == '\0') return "it holds a line break or a NUL";
  }
  if (name.front() == ' ' || name.back() == ' ') return "it starts or ends with a blank";
  return std::nullopt;
}

// The name as the value of a settings line: the reader takes a value in a
// matching pair of quotes without them, so a name that starts and ends with
// one is put in double quotes, which the reader removes.
std::string IniValue(const std::string& name) {
  const char first = name.front();
  const char last = name.back();
  const bool quoted = name.size() >= 2 && first == last && (first == '"' || first == '\'');
  return quoted ? "\"" + name + "\"" : name;
}

}  // namespace

TagListText FormatTagsIni(const ArchiveSummary& summary) {
  TagListText list;
  std::string lines;
  int count = 0;
  for (const TagSummary& tag : summary.tags) {
    if (const auto problem = IniNameProblem(tag.tag.name)) {
      list.left_out.push_back("tag '" + Printable(tag.tag.name) + "' is left out of the [Tags] " +
                              "section: " + *problem);
      continue;
    }
    lines += std::to_string(++count) + " Tag=" + IniValue(tag.tag.name) + "\n";
  }
  list.text = "[Tags]\nnumberOfTags=" + std::to_string(count) + "\n" + lines;
  return list;
}

std::string FormatTagsCsv(const ArchiveSummary& summary) {
  std::string text = "name,type,samples,first,last\r\n";
  for (const TagSummary& tag : summary.tags) {
    const bool any = tag.samples > 0;
    text += CsvField(tag.tag.name) + "," + std::string(ValueTypeName(tag.tag.type)) + "," +
            std::to_string(tag.samples) + "," + (any ? FormatIsoTime(tag.first_us) : "") + "," +
            (any ? FormatIsoTime(tag.last_us) : "") + "\r\n";
  }
  return text;
}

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

namespace {

// What a plant's tables hold (info --source).
std::string FormatSourceSummary(const std::string& file, const std::string& uri,
                                const SourceSummary& summary, bool per_tag) {
  std::string text;
  text += "source:         " + file + "\n";
  text += "server:         " + MaskDataSource(uri) + "\n";
  text += "layout:         " + summary.layout + "\n";
  text += "tags:           " + std::to_string(summary.tags.size()) + "\n";
  for (const std::string& advice : summary.index_advice) {
    text += "index:          " + Printable(advice) + "\n";
  }
  if (!per_tag || summary.tags.empty()) return text;
  using Row = std::array<std::string, 4>;
  std::vector<Row> rows = {Row{"name", "type", "first", "last"}};
  for (const SourceTagSummary& tag : summary.tags) {
    const std::string type = !tag.type_history.empty() ? tag.type_history
                             : tag.type                ? std::string(ValueTypeName(*tag.type))
                                                       : "(" + tag.sql_type + ")";
    rows.push_back(Row{Printable(tag.name), type,
                       tag.range ? FormatRangeEnd(tag.range->first_us) : "-",
                       tag.range ? FormatRangeEnd(tag.range->last_us) : "-"});
  }
  std::array<std::size_t, 4> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  text += "\n";
  for (const Row& row : rows) {
    std::string line = Padded(row[0], widths[0]) + "  " + Padded(row[1], widths[1]) + "  " +
                       Padded(row[2], widths[2]) + "  " + row[3];
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// Whether `uri` is a URI of a scheme that some backend reads a source
// description on (an InfluxDB server's).
bool IsSourceServerUri(const std::string& uri) {
  for (const Backend& backend : BackendsOfThisBuild()) {
    if (IsUriOfScheme(backend.source_schemes, uri)) return true;
  }
  return false;
}

int RunSourceInfo(const ParsedCommand& parsed, ToolContext& context, const std::string& format) {
  if (format == "csv") {
    throw UsageError("--format csv lists an archive's samples; with --source use table or ini",
                     "info");
  }
  const std::string& uri = parsed.arguments[0];
  const bool server_uri = IsServerArchiveLocation(uri) || IsSourceServerUri(uri);
  if (!IsSourceForm(BackendsOfThisBuild(), uri)) {
    throw Error("source " + parsed.Value("--source") +
                ": the tables a source description names are read from a database server; "
                "accepted: " +
                SourceFormNames(BackendsOfThisBuild()) + ", not '" + MaskDataSource(uri) + "'");
  }
  // Other users see a program's arguments.
  if (IsOdbcConnection(uri) && (OdbcAttributeValue(OdbcTextOf(uri), "PWD") ||
                                OdbcAttributeValue(OdbcTextOf(uri), "PASSWORD"))) {
    throw Error("the connection string '" + MaskDataSource(uri) +
                "' holds a password, which other users can see on a command line: name a DSN "
                "of odbc.ini that holds the login (odbc:DSN=NAME)");
  }
  if (server_uri && MaskDataSource(uri) != uri) {
    throw Error("the URI '" + MaskDataSource(uri) + "' holds a password; " +
                std::string(kNoPasswordOnCommandLine));
  }
  ConnectionTarget target{uri, "", ""};
  target.source = parsed.Value("--source");
  // A server that takes its login over HTTP has no password file: the
  // password comes from standard input or the terminal, never the command
  // line.
  Password password;
  if (parsed.Has("--user")) {
    target.user_id = parsed.Value("--user");
    password.set_size(
        context.passwords.ReadLine("Password for " + target.user_id + ": ", password.buffer()));
    target.password = std::string(password.view());
  }
  const Backend* tables = SourceSummaryBackendOf(BackendsOfThisBuild(), uri);
  if (tables == nullptr)
    throw Error("source " + target.source + ": this build reads no plant's tables");
  SourceSummary summary;
  try {
    summary =
        tables->summarize_source(context.env, target, format == "table" && parsed.Has("--tags"));
  } catch (...) {
    SecureWipe(target.password);
    throw;
  }
  SecureWipe(target.password);
  if (format == "ini") {
    ArchiveSummary tags;
    for (const SourceTagSummary& tag : summary.tags) {
      TagSummary listed;
      listed.tag.name = tag.name;
      tags.tags.push_back(std::move(listed));
    }
    const TagListText list = FormatTagsIni(tags);
    context.out << list.text;
    for (const std::string& line : list.left_out) {
      context.err << kProgramName << ": " << line << "\n";
    }
    return list.left_out.empty() ? kExitSuccess : kExitFailure;
  }
  context.out << FormatSourceSummary(target.source, uri, summary, parsed.Has("--tags"));
  return kExitSuccess;
}

}  // namespace

int RunInfo(const ParsedCommand& parsed, ToolContext& context) {
  const std::string format = parsed.Has("--format") ? parsed.Value("--format") : "table";
  if (format != "table" && format != "ini" && format != "csv") {
    throw UsageError("--format needs table, ini or csv, not '" + format + "'", "info");
  }
  if (parsed.Has("--source")) return RunSourceInfo(parsed, context, format);
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kRead);
  const ArchiveSummary summary = SummarizeArchive(*archive);
  archive->Close();
  if (format == "csv") {
    context.out << FormatTagsCsv(summary);
  } else if (format == "ini") {
    const TagListText list = FormatTagsIni(summary);
    context.out << list.text;
    for (const std::string& line : list.left_out)
      context.err << kProgramName << ": " << line << "\n";
    if (!list.left_out.empty()) return kExitFailure;
  } else {
    context.out << FormatSummary(archive->path(), summary, parsed.Has("--tags"));
  }
  return kExitSuccess;
}

}  // namespace quorvel
