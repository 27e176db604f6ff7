#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "src/export/tag_export.h"
#include "src/historian/connection.h"
#include "src/time/day_windows.h"

namespace quorvel {

// The export step of a dry run: for every tag it sends the query of the
// first (newest) day window, as the export would, and reads its rows, but
// writes no file and sends no other window's query. Tags are taken in turn
// by the connections, one at a time on the calling thread.
class FirstWindowProbe {
 public:
  // The connections are open, one or more, and outlive the probe.
  FirstWindowProbe(std::vector<Connection*> connections, std::string base_query,
                   const DayBoundaries& boundaries);

  // The newest window's answer for the tag: its rows as sample_count, the
  // window in windows_at_limit when it holds numberOfSamples rows, and what
  // the archive said of the tag. Without a day window nothing is sent and
  // the result is empty. Throws Error as the historian does.
  TagResult ExportTag(std::string_view tag_name);
  // As TagExporter's; there is no file to wait for.
  void Finish() {}
  std::exception_ptr FinishAfterFailure() noexcept { return nullptr; }

 private:
  std::vector<Connection*> connections_;
  std::string base_query_;
  std::int64_t sample_limit_;
  bool has_window_ = false;
  WindowTexts newest_;
  std::size_t next_connection_ = 0;
};

}  // namespace quorvel
