#include "src/export/line_writer.h"

#include <system_error>
#include <utility>

namespace quorvel {

RowBlock::RowBlock() : text_(std::make_unique<char[]>(kTextBytes)), text_capacity_(kTextBytes) {
  rows_.reserve(kRows);
}

void RowBlock::GrowText(std::size_t size) {
  if (size <= text_capacity_ - text_used_) return;
  // Only an empty block grows: no row views the old buffer.
  text_ = std::make_unique<char[]>(size);
  text_capacity_ = size;
  text_used_ = 0;
}

void RowBlock::Drop() {
  rows_.clear();
  text_used_ = 0;
}

void RowBlock::WriteTo(ExportFile& file) {
  struct Emptied {
    RowBlock& block;
    ~Emptied() { block.Drop(); }
  } emptied{*this};
  for (const Row& row : rows_) file.WriteSample(row.time, row.value, row.quality);
}

LineWriter::LineWriter(Env& env)
    : filling_(std::make_unique<RowBlock>()), no_thread_(env.UsableProcessors() == 1) {
  // Never more blocks than this exist: queuing one needs no allocation.
  queue_.reserve(kBlocks);
  free_.reserve(kBlocks);
}

LineWriter::~LineWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void LineWriter::Begin(ExportFile& file) { file_ = &file; }

void LineWriter::HandOverAndAdd(Timestamp time, const Value& value, const Value& quality) {
  HandOver();
  // Without a thread the block was written here, and so is the row.
  if (no_thread_) {
    file_->WriteSample(time, value, quality);
    return;
  }
  // An empty block takes any row.
  filling_->Add(time, value, quality);
}

bool LineWriter::StartThread() {
  if (thread_.joinable()) return true;
  if (no_thread_) return false;
  try {
    thread_ = std::thread(&LineWriter::Work, this);
    return true;
  } catch (const std::system_error&) {
    // Slower, not wrong: the rows are written where they are read.
    no_thread_ = true;
    return false;
  }
}

void LineWriter::HandOver() {
  if (!StartThread()) {
    filling_->WriteTo(*file_);
    return;
  }
  // The blocks are made as they are first needed, kBlocks at most; the next
  // one is had before the full one is queued, so that a failed allocation
  // leaves the reading thread its block.
  std::unique_ptr<RowBlock> next;
  std::unique_lock lock(mutex_);
  if (free_.empty() && blocks_made_ < kBlocks) {
    lock.unlock();
    next = std::make_unique<RowBlock>();
    ++blocks_made_;
    lock.lock();
  }
  queue_.push_back(std::move(filling_));
  work_.notify_one();
  if (next == nullptr) {
    freed_.wait(lock, [this] { return !free_.empty(); });
    next = std::move(free_.back());
    free_.pop_back();
  }
  filling_ = std::move(next);
  if (failure_) std::rethrow_exception(failure_);
}

void LineWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::unique_ptr<RowBlock> block = std::move(queue_.front());
    queue_.erase(queue_.begin());
    writing_ = true;
    // After a failed write the rest is dropped: the file ends where a
    // thread that wrote each row as it read it would have stopped.
    const bool failed = failure_ != nullptr;
    ExportFile* file = file_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      if (failed) {
        block->Drop();
      } else {
        block->WriteTo(*file);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) failure_ = failure;
    free_.push_back(std::move(block));
    writing_ = false;
    freed_.notify_one();
  }
}

void LineWriter::WaitIdle(std::unique_lock<std::mutex>& lock) {
  freed_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

std::exception_ptr LineWriter::TakeFailure() { return std::exchange(failure_, nullptr); }

void LineWriter::Finish() {
  {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    if (std::exception_ptr failure = TakeFailure()) {
      lock.unlock();
      filling_->Drop();
      std::rethrow_exception(failure);
    }
  }
  filling_->WriteTo(*file_);
}

std::exception_ptr LineWriter::FinishAfterFailure() noexcept {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  if (std::exception_ptr failure = TakeFailure()) {
    filling_->Drop();
    return failure;
  }
  lock.unlock();
  try {
    filling_->WriteTo(*file_);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace quorvel
