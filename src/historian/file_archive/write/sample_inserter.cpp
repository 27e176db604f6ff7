/*
 * Moves samples from the caller into a SQLite table through a ring of nine row groups. Add copies
 * samples into the group at filling_; a full group passes to the writer thread, which takes the
 * queued groups oldest first. mutex_ guards the queue and the outcome, but not the rows, since a
 * group belongs to one side at a time. A refusal or exception on the writer's thread surfaces from
 * an Add that fills a group or from Flush, so a run must end with Flush.
 */
#include "src/historian/file_archive/write/sample_inserter.h"

#include <utility>

namespace quorvel {
namespace {

std::string InsertSql(bool replace, std::size_t rows) {
  std::string sql = replace ? "INSERT OR REPLACE" : "INSERT";
  sql += " INTO sample (tag_id, time_us, value, quality) VALUES (?, ?, ?, ?)";
  for (std::size_t i = 1; i < rows; ++i) sql += ", (?, ?, ?, ?)";
  return sql;
}

}  // namespace

SampleInserter::SampleInserter(ArchiveFile& archive, bool replace)
    : single_(archive.database().Prepare(InsertSql(replace, 1))),
      group_(archive.database().Prepare(InsertSql(replace, kGroupSize))),
      writer_([this] { WriterLoop(); }) {
  for (Group& group : groups_) group.resize(kGroupSize);
}

SampleInserter::~SampleInserter() {
  {
    // Setting stop_ under the lock keeps the writer from missing it between testing its condition
    // and going to sleep. The join then waits out a group that is being written.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  writer_.join();
}

std::optional<std::int64_t> SampleInserter::Add(std::int64_t tag_id, std::int64_t time_us,
                                                const StoredValue& value,
                                                const StoredQuality& quality, std::int64_t key) {
  // Rows are reused, so fields of other kinds may hold old data; value_kind and quality_is_text
  // tell BindRow which ones count.
  Row& row = groups_[filling_][queued_++];
  row.key = key;
  row.tag_id = tag_id;
  row.time_us = time_us;
  row.value_kind = static_cast<int>(value.index());
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    row.value_integer = *integer;
  } else if (const auto* real = std::get_if<double>(&value)) {
    row.value_real = *real;
  } else if (const auto* text = std::get_if<std::string_view>(&value)) {
    row.value_text.assign(*text);
  } else if (const auto* blob = std::get_if<StoredBlob>(&value)) {
    row.value_text.assign(blob->bytes);
  }
  row.quality_is_text = std::holds_alternative<std::string_view>(quality);
  if (row.quality_is_text) {
    row.quality_text.assign(std::get<std::string_view>(quality));
  } else {
    row.quality_integer = std::get<std::int64_t>(quality);
  }
  // Of 600 Adds only the 256th and the 512th get past this line, and a key returned then may
  // belong to a row added much earlier.
  if (queued_ < kGroupSize) return std::nullopt;
  HandOver();
  return Outcome();
}

std::optional<std::int64_t> SampleInserter::Flush() {
  {
    std::unique_lock lock(mutex_);
    // waiting_ includes the group being written until that write has ended, so at zero single_ is
    // free for this thread.
    space_.wait(lock, [this] { return waiting_ == 0 || failed_; });
  }
  if (auto refused = Outcome()) return refused;
  // The writer is idle, so the rest is written here.
  const std::size_t count = queued_;
  queued_ = 0;
  return Write(groups_[filling_], count);
}

void SampleInserter::HandOver() {
  bool was_idle = false;
  {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [this] { return waiting_ < kQueuedGroups || failed_; });
    if (failed_) {
      queued_ = 0;  // the caller learns of the failure and stops
      return;
    }
    was_idle = waiting_ == 0;
    // With first_ at 3 and waiting_ now 8, filling_ becomes (3 + 8) % 9 = 2, the one slot outside
    // the queued 3 to 8, 0 and 1. The writer later raises first_ and lowers waiting_ together,
    // which keeps filling_ right.
    ++waiting_;
    // Groups are used round the ring: the next free one follows the queue.
    filling_ = (first_ + waiting_) % kGroups;
  }
  queued_ = 0;
  if (was_idle) work_.notify_one();
}

std::optional<std::int64_t> SampleInserter::Outcome() {
  std::lock_guard lock(mutex_);
  if (!failed_) return std::nullopt;
  if (failure_) std::rethrow_exception(failure_);
  return refused_;
}

void SampleInserter::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return waiting_ > 0 || stop_; });
    if (stop_) return;
    const Group& rows = groups_[first_];
    lock.unlock();
    std::optional<std::int64_t> refused;
    std::exception_ptr failure;
    try {
      refused = Write(rows, kGroupSize);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (refused || failure) {
      refused_ = refused;
      failure_ = failure;
      failed_ = true;
      waiting_ = 0;
      space_.notify_all();
      return;
    }
    first_ = (first_ + 1) % kGroups;
    const bool was_full = waiting_ == kQueuedGroups;
    --waiting_;
    // The caller sleeps either on a full queue (HandOver) or until the queue is empty (Flush);
    // these are the two changes that can end such a wait.
    if (was_full || waiting_ == 0) space_.notify_all();
  }
}

std::optional<std::int64_t> SampleInserter::Write(const Group& rows, std::size_t count) {
  if (count == kGroupSize) {
    // Each row takes four parameters: row 2 starts at offset 8 and fills parameters 9 to 12.
    for (std::size_t i = 0; i < count; ++i) BindRow(group_, static_cast<int>(4 * i), rows[i]);
    if (group_.StepUnlessDuplicate()) return std::nullopt;
    // A refused row undoes the whole statement; the rows are then written
    // one by one to find it.
  }
  // Rows before the refused one stay inserted, and those after it are not tried.
  for (std::size_t i = 0; i < count; ++i) {
    BindRow(single_, 0, rows[i]);
    if (!single_.StepUnlessDuplicate()) return rows[i].key;
  }
  return std::nullopt;
}

void SampleInserter::BindRow(Statement& statement, int first, const Row& row) {
  statement.BindInt64(first + 1, row.tag_id);
  statement.BindInt64(first + 2, row.time_us);
  // The numbers are StoredValue's indices as Add recorded them, so reordering that variant would
  // bind the wrong field.
  switch (row.value_kind) {
    case 0:
      statement.BindNull(first + 3);
      break;
    case 1:
      statement.BindInt64(first + 3, row.value_integer);
      break;
    case 2:
      statement.BindDouble(first + 3, row.value_real);
      break;
    case 3:
      statement.BindText(first + 3, row.value_text);
      break;
    default:
      statement.BindBlob(first + 3, row.value_text);
  }
  if (row.quality_is_text) {
    statement.BindText(first + 4, row.quality_text);
  } else {
    statement.BindInt64(first + 4, row.quality_integer);
  }
}

}  // namespace quorvel
