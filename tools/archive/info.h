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
  std::int64_t users = 0;  // login is on when there is any
  // A server archive: logins are the server's, users are its reader roles.
  bool server_logins = false;
  std::vector<std::string> user_names;
};

// Reads the summary in one pass over the samples.
ArchiveSummary SummarizeArchive(ArchiveStore& archive);

// The summary as quorvel-archive info prints it: one "name: value" line
// each for the file, format version, tag count, sample count, time range
// and login; with `per_tag`, then a table of one line per tag with its
// type, sample count and first and last time. Lines end with LF.
std::string FormatSummary(const std::string& path, const ArchiveSummary& summary, bool per_tag);
// The value of the login line: whether login is needed, and who may.
std::string LoginText(const ArchiveSummary& summary);

}  // namespace quorvel
