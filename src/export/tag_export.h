#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/export/export_file.h"
#include "src/export/file_completer.h"
#include "src/export/line_writer.h"
#include "src/historian/connection.h"
#include "src/platform/env.h"
#include "src/time/day_windows.h"
#include "src/time/timestamp.h"

namespace quorvel {

// A day window by its two query times, as the window query writes them.
struct WindowTexts {
  std::string from_text;
  std::string to_text;

  friend bool operator==(const WindowTexts&, const WindowTexts&) = default;
};

// What the export of one tag gave.
struct TagResult {
  std::int64_t sample_count = 0;
  std::string file_path;
  // The windows whose query returned as many rows as its numberOfSamples
  // option allows (see WindowSampleLimit), in the order they were read:
  // the historian may have left samples of them out.
  std::vector<WindowTexts> windows_at_limit;
  // The time the tag's own export took, from its first query until its rows
  // were handed to the file (the sync and the renames that follow overlap
  // other work).
  double seconds = 0;
  // Whether the archive holds the tag, from the answers of its window
  // queries: held when any says so, not held when those that can tell say
  // not, unknown when none can tell (or no window was queried).
  TagPresence presence = TagPresence::kUnknown;
  // Of a tag not held: why, when the archive says (Recordset::tag_note).
  std::string presence_note;
  // Whether the file's encoding could not hold a character of its lines,
  // written as '?' (ExportFile::replaced_characters).
  bool replaced_characters = false;
};

// Thrown by TagReader::Read when it was asked to stop.
struct ReadStopped {};

// Reads tags for a run: one query per day window, the latest window first,
// each row written to the tag's file as it is read; nothing is collected in
// memory. Read-only once made, so several threads may read tags with one
// reader at once, each with a connection and files of its own.
//
// Adjacent windows share their boundary time. When the newer window has
// already written a row stamped exactly at the boundary, the older window's
// row at that time is the same sample and is not written again; a row the
// newer window did not return (a numberOfSamples limit can cut it off) is
// kept. Times are compared at the archive's precision (microseconds).
//
// A tag's first query runs before its file is made, so a query the
// historian rejects (an option of the wrong form) leaves no file behind.
class TagReader {
 public:
  using FileMaker = std::function<std::unique_ptr<ExportFile>()>;

  TagReader(Env& env, std::string base_query, const DayBoundaries& boundaries);

  // Reads the tag's rows from `connection` into the file `make_file` makes
  // once the first query has answered, and hands them to the file
  // (ExportFile::FinishWriting). The rows are formatted and written by
  // `writer` (the connection's own) while the next are read; Read returns
  // once all are in the file. `file` holds the file from its making on,
  // also when Read throws: Error on any failure of the historian or the
  // file, ReadStopped when `stop` is set between two windows. The file
  // then holds every row read before the failure, or, when a write
  // failed, what the writes took until then.
  TagResult Read(Connection& connection, std::string_view tag_name, const FileMaker& make_file,
                 std::unique_ptr<ExportFile>& file, LineWriter& writer,
                 const std::atomic<bool>* stop = nullptr) const;

 private:
  struct Window {
    WindowTexts texts;
    Timestamp from;  // the start boundary, shared with the older window
    Timestamp to;
  };
  using WindowIterator = std::vector<Window>::const_reverse_iterator;

  std::unique_ptr<Recordset> Query(Connection& connection, std::string_view tag_name,
                                   const WindowIterator& window) const;
  // Every window's rows, newest window first, handed to `writer`; `rows`
  // holds the newest window's answer when the caller has it.
  void ReadWindows(Connection& connection, std::string_view tag_name, LineWriter& writer,
                   std::unique_ptr<Recordset>& rows, TagResult& result,
                   const std::atomic<bool>* stop) const;

  Env& env_;
  std::string base_query_;
  std::vector<Window> windows_;  // oldest first
  std::int64_t sample_limit_;    // rows a window query returns at most; 0: no limit
};

// Exports tags one at a time on one connection: for each tag one export
// file (see TagReader). A tag's file is synced and given its final name
// while the next tag is read (see FileCompleter); Finish waits for the last
// one.
class TagExporter {
 public:
  using WindowTexts = quorvel::WindowTexts;
  using Result = TagResult;

  // The connection must be open and outlive the exporter.
  TagExporter(Env& env, Connection& connection, std::string base_query,
              const DayBoundaries& boundaries, std::string output_dir,
              FileTextEncoder file_text = {});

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
  Env& env_;
  Connection& connection_;
  TagReader reader_;
  std::string output_dir_;
  FileTextEncoder file_text_;
  LineWriter writer_;
  FileCompleter completer_;  // last: finishes its file before the rest goes
};

}  // namespace quorvel
