#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "src/export/export_file.h"
#include "src/historian/value.h"
#include "src/platform/env.h"
#include "src/time/timestamp.h"

namespace quorvel {

// Rows on their way from the connection that read them to the thread that
// formats them: each row's time stamp, value and quality, the texts among
// them copied into the block, since a recordset's texts last only until its
// next row.
class RowBlock {
 public:
  // Enough rows that the hand-overs, each of which may wake the other
  // thread, stay rare (a thousand a 4-million-row window); few enough that a
  // connection's four blocks stay about a MiB (a row takes 56 bytes).
  static constexpr std::size_t kRows = 4096;
  // Text bytes a block holds before it counts as full; a single row with
  // longer texts gets a block of its own that grows to hold them.
  static constexpr std::size_t kTextBytes = 64 * 1024;

  RowBlock();
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;

  // Adds a row; false when the block is full (the row is then not added).
  bool Add(Timestamp time, const Value& value, const Value& quality) {
    const std::string_view* value_text = std::get_if<std::string_view>(&value);
    const std::string_view* quality_text = std::get_if<std::string_view>(&quality);
    const std::size_t text = TextSize(value_text) + TextSize(quality_text);
    if (count_ == kRows || text > text_capacity_ - text_used_) {
      if (count_ != 0) return false;
      GrowText(text);
    }
    Row& row = rows_[count_++];
    row.time = time;
    row.value = value_text == nullptr ? value : Kept(*value_text);
    row.quality = quality_text == nullptr ? quality : Kept(*quality_text);
    return true;
  }
  bool empty() const { return count_ == 0; }
  // Writes the rows to `file` in the order they were added, then empties
  // the block (also when a write throws: rows a failed write took in part
  // are never offered again).
  void WriteTo(ExportFile& file);
  // Empties the block without writing it.
  void Drop();

 private:
  struct Row {
    Timestamp time;
    Value value;
    Value quality;
  };

  static std::size_t TextSize(const std::string_view* text) {
    return text == nullptr ? 0 : text->size();
  }
  // The text copied into the block.
  Value Kept(std::string_view text) {
    // An empty text views no bytes of the recordset's (and never null: the
    // line's formatter copies from it).
    if (text.empty()) return std::string_view("");
    char* kept = text_.get() + text_used_;
    text.copy(kept, text.size());
    text_used_ += text.size();
    return std::string_view(kept, text.size());
  }
  void GrowText(std::size_t size);

  // Made once with the block: a row is added without a check of capacity.
  std::unique_ptr<Row[]> rows_;
  std::size_t count_ = 0;
  std::unique_ptr<char[]> text_;
  std::size_t text_capacity_ = 0;
  std::size_t text_used_ = 0;
};

// The formatter and writer of one connection's export lines. The thread
// that reads a tag's rows hands them over with Write; they are formatted
// and written into the tag's file on a thread of the LineWriter's own
// while the next rows are read, in blocks (RowBlock) through a queue of a
// few of them, so memory stays bounded however many rows a window has. The
// file gets every row in the order given, exactly as when the reading
// thread writes them itself.
//
// Faults keep the order of the rows: a write that fails ends the writing
// (the rows after it are dropped) and its Error is thrown to the reading
// thread at its next hand-over, at Finish or by FinishAfterFailure; when
// reading fails, FinishAfterFailure first writes every row read before
// the fault. The file then holds what it holds when one thread reads and
// writes.
//
// One tag at a time, from one reading thread. The thread starts with the
// first full block; when none can be started, or the process may run on one
// processor only (where the two threads could only take turns), the rows
// are written on the reading thread.
class LineWriter {
 public:
  explicit LineWriter(Env& env);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // The rows that follow go to `file`, which must outlive Finish or
  // FinishAfterFailure.
  void Begin(ExportFile& file);
  // Hands one row over. Throws the Error of a write that failed.
  void Write(Timestamp time, const Value& value, const Value& quality) {
    if (no_thread_) {
      file_->WriteSample(time, value, quality);
      return;
    }
    if (!filling_->Add(time, value, quality)) HandOverAndAdd(time, value, quality);
  }
  // Waits until every row handed over is in the file (the last block is
  // written by the writer's thread when it runs, else on the calling one).
  // Throws the Error of a write that failed.
  void Finish();
  // After the reading thread failed (or stopped): writes every row handed
  // over unless a write had failed, waits for it, and returns the failure
  // of a write, which came before the reading thread's; null when every
  // row was written.
  std::exception_ptr FinishAfterFailure() noexcept;

 private:
  // A bound on the blocks of one connection: one being filled, one being
  // written, the rest waiting in the queue.
  static constexpr std::size_t kBlocks = 4;

  void HandOverAndAdd(Timestamp time, const Value& value, const Value& quality);
  void HandOver();
  bool StartThread();
  void Work();
  // Waits until the writer thread has written every block handed over.
  // REQUIRES: `lock` holds mutex_.
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  // The failure of a write, taken (null when there was none).
  std::exception_ptr TakeFailure();

  ExportFile* file_ = nullptr;
  std::unique_ptr<RowBlock> filling_;  // the reading thread's
  bool no_thread_ = false;             // the reading thread's: rows go straight to the file
  std::size_t blocks_made_ = 1;        // the reading thread's

  std::mutex mutex_;
  std::condition_variable work_;                  // the writer thread waits on it
  std::condition_variable freed_;                 // the reading thread waits on it
  std::vector<std::unique_ptr<RowBlock>> queue_;  // guarded by mutex_, oldest first
  std::vector<std::unique_ptr<RowBlock>> free_;   // guarded by mutex_
  bool writing_ = false;                          // guarded by mutex_
  bool stopping_ = false;                         // guarded by mutex_
  std::exception_ptr failure_;                    // guarded by mutex_
  std::thread thread_;
};

}  // namespace quorvel
