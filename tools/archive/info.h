#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/archive/archive_store.h"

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

}  // namespace quorvel
