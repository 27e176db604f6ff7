#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/export/export_file.h"

namespace quorvel {

// Completes export files (sync, close, rename) on a worker thread, so that
// waiting for the disk overlaps the export of the next tag. One file at a
// time is in hand: handing over the next one first waits for it, so files
// get their final names in the order they were handed over, and a failure
// is reported no later than at the next hand-over.
//
// The Env the files were created with is then called from the worker thread
// too.
class FileCompleter {
 public:
  FileCompleter() = default;
  // Completes the file still in hand, ignoring its failure (call
  // TakeFailure first to learn of it), and stops the worker.
  ~FileCompleter();
  FileCompleter(const FileCompleter&) = delete;
  FileCompleter& operator=(const FileCompleter&) = delete;

  // Waits for the file handed over before and throws its Error if it could
  // not be completed; then hands `file` over. A file is completed here and
  // now when no thread can be started.
  void Hand(std::unique_ptr<ExportFile> file);
  // Waits until the file in hand is complete; throws its Error if it could
  // not be completed.
  void Wait();
  // Waits like Wait and returns the failure instead of throwing it (null
  // when the file was completed or none was in hand).
  std::exception_ptr TakeFailure() noexcept;
  // Whether `final_path` is the final name of the file in hand, which may
  // get that name at any moment: true from Hand until its completion has
  // ended (renamed, or failed). May be called from any thread.
  bool Holds(const std::string& final_path) const;

 private:
  void Work();
  bool StartWorker();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<ExportFile> in_hand_;  // guarded by mutex_
  std::string held_path_;                // guarded by mutex_: in_hand_'s final path
  bool in_hand_done_ = true;             // guarded by mutex_
  std::exception_ptr failure_;           // guarded by mutex_
  bool stopping_ = false;                // guarded by mutex_
  std::thread worker_;
};

}  // namespace quorvel
