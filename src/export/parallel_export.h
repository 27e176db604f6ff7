#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/export/export_file.h"
#include "src/export/file_completer.h"
#include "src/export/line_writer.h"
#include "src/export/tag_export.h"
#include "src/historian/connection.h"
#include "src/historian/provider.h"
#include "src/platform/env.h"
#include "src/time/day_windows.h"

namespace quorvel {

// The tags of a run: how many, and the name at each position (from 1).
// `name` is called from several threads at once.
struct TagSequence {
  std::int32_t count = 0;
  std::function<std::string_view(std::int32_t position)> name;
};

// Exports the tags of a run on several connections at once, with the same
// files and the same outcome as TagExporter on one connection:
//
// - One worker thread per connection reads ahead, in list order, the tags
//   whose turn has not come, each into a hidden staging file in the output
//   directory (see ExportFile::CreateStaging), whose lines it hands to the
//   system; the file stays open, unsynced, for the completer. Each worker
//   has a LineWriter of its own, whose thread formats and writes the rows
//   the worker reads.
// - ExportTag takes the tags in list order. A tag read ahead gets its .part
//   name then, by the naming rules of a tag created at that moment, and is
//   handed to the completer, which syncs, closes and renames it as it does a
//   tag's file on one connection. A tag whose read-ahead
//   failed, for whatever reason, is read again on a free connection, the way
//   TagExporter reads it (into its .part, synced by the completer), so that
//   a failure ends the run where and as it ends on one connection, with its
//   rows in the tag's .part file.
// - When the exporter goes before every tag had its turn (the run failed),
//   the workers stop between windows and every staging file is removed.
class ParallelTagExporter {
 public:
  // `connections` are open, two or more, and outlive the exporter. The
  // workers start on the first tags at once.
  ParallelTagExporter(Env& env, const std::vector<Connection*>& connections, std::string base_query,
                      const DayBoundaries& boundaries, std::string output_dir, TagSequence tags,
                      FileTextEncoder file_text = {});
  ~ParallelTagExporter();
  ParallelTagExporter(const ParallelTagExporter&) = delete;
  ParallelTagExporter& operator=(const ParallelTagExporter&) = delete;

  // The tag at `position`, the next in list order (1, 2, ...): its file gets
  // its name and is handed over to be completed. Throws as
  // TagExporter::ExportTag does, at the same points.
  TagResult ExportTag(std::int32_t position);
  // As TagExporter::Finish and FinishAfterFailure.
  void Finish();
  std::exception_ptr FinishAfterFailure() noexcept;

 private:
  // A tag read ahead.
  struct Slot {
    bool done = false;
    TagResult result;
    std::unique_ptr<ExportFile> file;  // null when the read-ahead failed
  };
  // A tag to be read again at its turn, by the first worker free.
  struct Reread {
    std::int32_t position = 0;  // 0: none asked for
    bool taken = false;
    bool done = false;
    TagResult result;
    std::unique_ptr<ExportFile> file;
    std::exception_ptr failure;
  };

  void Work(Connection& connection);
  // Called without the lock held.
  void ReadAhead(Connection& connection, LineWriter& writer, std::int32_t position);
  void ReadAgain(Connection& connection, LineWriter& writer, std::int32_t position);
  bool HasWork() const;  // REQUIRES: mutex_ held
  NameHeld HeldByCompleter();

  Env& env_;
  TagReader reader_;
  std::string output_dir_;
  FileTextEncoder file_text_;
  TagSequence tags_;
  std::int32_t read_ahead_;  // tags past the turn a worker may start
  FileCompleter completer_;

  std::mutex mutex_;
  // Each waiter has its own, and is woken only for what it waits for: a
  // worker for work, ExportTag for the tag whose turn it is.
  std::condition_variable work_;
  std::condition_variable turn_done_;
  std::map<std::int32_t, Slot> slots_;  // guarded by mutex_: started, not yet taken
  std::int32_t next_to_start_ = 1;      // guarded by mutex_
  std::int32_t turn_ = 1;               // guarded by mutex_
  Reread reread_;                       // guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_
  std::atomic<bool> stop_reading_{false};
  std::vector<std::thread> workers_;
};

}  // namespace quorvel
