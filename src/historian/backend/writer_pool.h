#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "src/historian/backend/archive_store.h"

namespace quorvel {

// Several writers of one archive at once, each on a connection of its own
// (ArchiveStore::OpenAnother) and on a thread of its own, while the calling
// thread watches them: import shares its files out this way, generate its
// tags. What each writer does, and how it shares the work with the others,
// is the caller's.
class WriterPool {
 public:
  using Work = std::function<void(ArchiveStore& connection, std::size_t writer)>;

  // Opens `writers` connections to the archive. Throws Error as
  // OpenAnother does. REQUIRES: archive.WriterCount() > 1.
  WriterPool(ArchiveStore& archive, std::size_t writers);
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // Runs work(connection, w) for every writer w on a thread of its own,
  // and `watch` on the calling thread each `period`, at once when a writer
  // calls Wake, and once more after the last writer has returned; returns
  // when every writer has returned. An exception a work lets out ends only
  // that writer; the first is rethrown once all have returned.
  void Run(const Work& work, const std::function<void()>& watch, std::chrono::milliseconds period);
  // Wakes the watch early (a writer has finished a piece of work).
  void Wake();
  // Closes every connection; a failing close is an error. Idempotent.
  void Close();

 private:
  std::vector<std::unique_ptr<ArchiveStore>> connections_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t running_ = 0;
  bool woken_ = false;
};

}  // namespace quorvel
