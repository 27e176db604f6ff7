#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "export/file_completer.h"
#include "historian/connection.h"
#include "platform/env.h"
#include "time/day_windows.h"
#include "time/timestamp.h"

namespace quorvel {

// Exports tags one at a time: for each tag one export file, and one query
// per day window, the latest window first. Rows are written as they are
// read; nothing is collected in memory. A tag's file is synced and given its
// final name while the next tag is read (see FileCompleter); Finish waits
// for the last one.
//
// Adjacent windows share their boundary time. When the newer window has
// already written a row stamped exactly at the boundary, the older window's
// row at that time is the same sample and is not written again; a row the
// newer window did not return (a numberOfSamples limit can cut it off) is
// kept. Times are compared at the archive's precision (microseconds).
//
// A tag's first query runs before its file is created, so a query the
// historian rejects (an option of the wrong form) leaves no file behind.
class TagExporter {
 public:
  // The connection must be open and outlive the exporter.
  TagExporter(Env& env, Connection& connection, std::string base_query,
              const DayBoundaries& boundaries, std::string output_dir);

  // A day window by its two query times, as the window query writes them.
  struct WindowTexts {
    std::string from_text;
    std::string to_text;

    friend bool operator==(const WindowTexts&, const WindowTexts&) = default;
  };

  struct Result {
    std::int64_t sample_count = 0;
    std::string file_path;
    // The windows whose query returned as many rows as its numberOfSamples
    // option allows (see WindowSampleLimit), in the order they were read:
    // the historian may have left samples of them out.
    std::vector<WindowTexts> windows_at_limit;
  };

  // Writes the tag's export file and hands it over to be completed. Throws
  // Error on any failure of the historian or the file; the rows written so
  // far then stay in the tag's .part file, and no .csv file is made for the
  // tag. Also throws the Error of the tag before, when its file could not
  // be completed.
  Result ExportTag(std::string_view tag_name);
  // Waits until the file of the last tag has its final name. Throws Error
  // when it could not be synced, closed or renamed.
  void Finish();
  // After a failure: waits for the file handed over before it and returns
  // that file's own failure, if it had one.
  std::exception_ptr FinishAfterFailure() noexcept;

 private:
  struct Window {
    WindowTexts texts;
    Timestamp from;  // the start boundary, shared with the older window
    Timestamp to;
  };

  std::unique_ptr<Recordset> Query(const Window& window, std::string_view tag_name);

  Env& env_;
  Connection& connection_;
  std::string base_query_;
  std::string output_dir_;
  std::vector<Window> windows_;  // oldest first
  std::int64_t sample_limit_;    // rows a window query returns at most; 0: no limit
  FileCompleter completer_;      // last: finishes its file before the rest goes
};

}  // namespace quorvel
