#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/historian/backend/archive_store.h"

namespace quorvel {

// What a tag holds.
struct TagSummary {
  TagRecord tag;
  std::int64_t samples = 0;
  std::int64_t first_us = 0;  // valid when samples > 0
  std::int64_t last_us = 0;
};

// What an archive holds.
struct ArchiveSummary {
  std::int64_t format_version = 0;
  std::vector<TagSummary> tags;  // by tag id
  std::int64_t samples = 0;
  std::int64_t first_us = 0;  // valid when samples > 0
  std::int64_t last_us = 0;
  std::vector<std::string> users;  // the login users' names, sorted; login is on when any
  // A server archive: login is always the server's, and the users are the
  // roles that may read the archive.
  bool server_logins = false;
};

// Reads the summary in one pass over the samples.
ArchiveSummary SummarizeArchive(ArchiveStore& archive);

// The summary as quorvel-archive info prints it: one "name: value" line
// each for the file, format version, tag count, sample count, time range
// and login (with the users' names); with `per_tag`, then a table of one
// line per tag with its type, sample count, first and last time and
// description. Control characters of names and descriptions are shown as
// \xNN, so that every tag keeps to its line. Lines end with LF.
std::string FormatSummary(const std::string& path, const ArchiveSummary& summary, bool per_tag);

// The most bytes a value of quorvel's settings file holds.
inline constexpr std::size_t kMaxSettingBytes = 254;

struct TagListText {
  std::string text;
  // One line for each tag left out, naming it and why.
  std::vector<std::string> left_out;
};

// The tags as a [Tags] section of quorvel's settings file, by tag id:
// "[Tags]", "numberOfTags=N", then "1 Tag=NAME" and so on, lines ended with
// LF. Each name reads back exactly as it is (a name that starts and ends
// with the same quote is put in double quotes, which the reader removes);
// a name the file cannot hold so (a line break, more than 254 bytes) is left
// out and told in left_out.
TagListText FormatTagsIni(const ArchiveSummary& summary);

// The tags as CSV (RFC 4180: lines ended with CR LF, a field quoted when it
// holds a comma, a double quote or a line break): a header line, then name,
// type, samples, first and last time (ISO 8601 UTC; empty without samples).
std::string FormatTagsCsv(const ArchiveSummary& summary);

}  // namespace quorvel
