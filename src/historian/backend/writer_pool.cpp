/*
 * Runs one thread for each connection and keeps the calling thread in a watch loop until the last
 * of them is done. One mutex guards the count of running writers, the wake flag and the first
 * failure. Wake and each ending writer signal the same condition variable.
 */
#include "src/historian/backend/writer_pool.h"

#include <exception>
#include <thread>

namespace quorvel {

WriterPool::WriterPool(ArchiveStore& archive, std::size_t writers) {
  for (std::size_t w = 0; w < writers; ++w) connections_.push_back(archive.OpenAnother());
}

void WriterPool::Run(const Work& work, const std::function<void()>& watch,
                     std::chrono::milliseconds period) {
  std::exception_ptr failure;  // the first
  {
    // Set before a thread starts, since a quick writer counts itself out at once.
    std::lock_guard lock(mutex_);
    running_ = connections_.size();
  }
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < connections_.size(); ++w) {
    threads.emplace_back([&, w] {
      std::exception_ptr thrown;
      try {
        work(*connections_[w], w);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (thrown && !failure) failure = thrown;
      --running_;
      wake_.notify_one();
    });
  }
  for (bool more = true; more;) {
    {
      std::unique_lock lock(mutex_);
      // The flag keeps a Wake that arrives while watch is running: the next wait then returns at
      // once instead of sleeping a whole period.
      wake_.wait_for(lock, period, [this] { return woken_ || running_ == 0; });
      woken_ = false;
      more = running_ > 0;
    }
    watch();
  }
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

void WriterPool::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  wake_.notify_one();
}

void WriterPool::Close() {
  for (const std::unique_ptr<ArchiveStore>& connection : connections_) connection->Close();
}

}  // namespace quorvel
