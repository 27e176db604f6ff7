#include "src/export/file_completer.h"

#include <system_error>
#include <utility>

namespace quorvel {

FileCompleter::~FileCompleter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void FileCompleter::Hand(std::unique_ptr<ExportFile> file) {
  Wait();
  if (!worker_.joinable() && !StartWorker()) {
    file->Complete();
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    held_path_ = file->final_path();
    in_hand_ = std::move(file);
    in_hand_done_ = false;
  }
  changed_.notify_all();
}

void FileCompleter::Wait() {
  if (std::exception_ptr failure = TakeFailure()) std::rethrow_exception(failure);
}

std::exception_ptr FileCompleter::TakeFailure() noexcept {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return in_hand_done_; });
  in_hand_.reset();
  return std::exchange(failure_, nullptr);
}

bool FileCompleter::Holds(const std::string& final_path) const {
  const std::lock_guard lock(mutex_);
  return !in_hand_done_ && held_path_ == final_path;
}

bool FileCompleter::StartWorker() {
  try {
    worker_ = std::thread(&FileCompleter::Work, this);
    return true;
  } catch (const std::system_error&) {
    // Out of threads (a process limit): completing in place is slower, not
    // wrong.
    return false;
  }
}

void FileCompleter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !in_hand_done_; });
    // A file in hand is completed even when stopping: its rows are all
    // written and it deserves its name.
    if (in_hand_done_) return;
    ExportFile* const file = in_hand_.get();
    lock.unlock();
    std::exception_ptr failure;
    try {
      file->Complete();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    in_hand_done_ = true;
    changed_.notify_all();
  }
}

}  // namespace quorvel
