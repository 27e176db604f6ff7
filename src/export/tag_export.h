#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "historian/connection.h"
#include "platform/env.h"
#include "time/day_windows.h"
#include "time/timestamp.h"

namespace quorvel {

// Exports tags one at a time: for each tag one export file, and one query
// per day window, the latest window first. Rows are written as they are
// read; nothing is collected in memory.
//
// Adjacent windows share their boundary time. When the newer window has
// already written a row stamped exactly at the boundary, the older window's
// row at that time is the same sample and is not written again; a row the
// newer window did not return (a numberOfSamples limit can cut it off) is
// kept. Times are compared at the archive's precision (microseconds).
class TagExporter {
 public:
  // The connection must be open and outlive the exporter.
  TagExporter(Env& env, Connection& connection, std::string base_query,
              const DayBoundaries& boundaries, std::string output_dir);

  struct Result {
    std::int64_t sample_count = 0;
    std::string file_path;
  };

  // Writes the tag's export file. Throws Error on any failure of the
  // historian or the file; the rows written so far then stay in the tag's
  // .part file, and no .csv file is made for the tag.
  Result ExportTag(std::string_view tag_name);

 private:
  struct Window {
    std::string from_text;
    std::string to_text;
    Timestamp from;  // the start boundary, shared with the older window
    Timestamp to;
  };

  Env& env_;
  Connection& connection_;
  std::string base_query_;
  std::string output_dir_;
  std::vector<Window> windows_;  // oldest first
  std::string query_;
};

}  // namespace quorvel
