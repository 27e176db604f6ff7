#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/historian/file_archive/write/archive_file.h"

namespace quorvel {

// The archive file's SampleWriter: it inserts samples in groups through a
// prepared multi-row statement, which is several times faster than one
// statement per row, and does so on a thread of its own while the caller
// prepares the next groups.
class SampleInserter : public SampleWriter {
 public:
  static constexpr std::size_t kGroupSize = 256;
  // Full groups that may wait for the writer, so that neither side waits
  // for the other at every group.
  static constexpr std::size_t kQueuedGroups = 8;

  // With `replace`, a sample stored at the same tag and time is replaced;
  // otherwise such a sample is refused (see Add).
  SampleInserter(ArchiveFile& archive, bool replace);
  // Stops the writing thread; queued samples that were not flushed may or
  // may not be written (the caller rolls back in that case).
  ~SampleInserter() override;
  SampleInserter(const SampleInserter&) = delete;
  SampleInserter& operator=(const SampleInserter&) = delete;

  std::optional<std::int64_t> Add(std::int64_t tag_id, std::int64_t time_us,
                                  const StoredValue& value, const StoredQuality& quality,
                                  std::int64_t key = 0) override;
  std::optional<std::int64_t> Flush() override;

 private:
  struct Row {
    std::int64_t key = 0;
    std::int64_t tag_id = 0;
    std::int64_t time_us = 0;
    int value_kind = 0;  // StoredValue's index
    std::int64_t value_integer = 0;
    double value_real = 0;
    std::string value_text;  // a text's or a blob's bytes
    bool quality_is_text = true;
    std::int64_t quality_integer = 0;
    std::string quality_text;
  };
  using Group = std::vector<Row>;
  // One group more than can be queued: the one being filled.
  static constexpr std::size_t kGroups = kQueuedGroups + 1;

  void WriterLoop();
  // Writes rows[0..count); returns the key of a refused row.
  std::optional<std::int64_t> Write(const Group& rows, std::size_t count);
  void BindRow(Statement& statement, int first, const Row& row);
  // Hands the filled group to the writer, waiting while the queue is full.
  void HandOver();
  // The writer's error (rethrown) or refusal, if it has one.
  std::optional<std::int64_t> Outcome();

  Statement single_;
  Statement group_;
  std::array<Group, kGroups> groups_;
  std::size_t filling_ = 0;  // the group that Add fills
  std::size_t queued_ = 0;   // rows in it

  std::mutex mutex_;
  std::condition_variable work_;   // the writer waits for groups
  std::condition_variable space_;  // the caller waits for room, or for the end
  std::size_t first_ = 0;          // the oldest queued group
  std::size_t waiting_ = 0;        // queued groups, the one being written included
  bool stop_ = false;
  bool failed_ = false;  // refused_ or failure_ is set: the writer writes no more
  std::optional<std::int64_t> refused_;
  std::exception_ptr failure_;
  std::thread writer_;  // last: started once everything above is ready
};

}  // namespace quorvel
