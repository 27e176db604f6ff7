#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/provider.h"
#include "src/historian/recordset.h"
#include "src/historian/value.h"
#include "src/platform/env.h"

namespace quorvel {

// Test doubles for the historian: a recordset over rows held in memory and a
// scriptable historian that records what it was asked.
//
// Typical use:
//   FakeHistorian historian;
//   historian.Queue(FakeAnswer::Rows({{Timestamp{...}, 1.5, Text("Good")}}));
//   Connection connection(historian.Opener());
//   ...
//   EXPECT_EQ(historian.queries(), (std::vector<std::string>{...}));

// Marks a string as a text value (a bare string literal would otherwise be
// easy to turn into a bool by mistake).
inline Value Text(std::string_view text) {
  return Value(std::in_place_type<std::string_view>, text);
}

// A short, unambiguous text of a value for test assertions: "empty",
// "null", "true", "int16 5", "int32 5", "int64 5", "float 1.5",
// "double 0.1", "text 'Good'", "time 2018-02-14 00:00:00" (with
// ".ffffff" when it has microseconds), "error 13".
std::string DescribeValue(const Value& value);
// Reads the recordset to its end: one text per row, its fields described
// and joined by " | ".
std::vector<std::string> ReadAllRows(Recordset& recordset);

// Rows whose text values are owned: every text is copied in when a row is
// added, so the caller's strings need not outlive the rows.
class FakeRows {
 public:
  FakeRows() = default;
  FakeRows(std::initializer_list<std::vector<Value>> rows);
  explicit FakeRows(const std::vector<std::vector<Value>>& rows);
  FakeRows(const FakeRows& other);
  FakeRows& operator=(const FakeRows& other);
  FakeRows(FakeRows&&) noexcept = default;
  FakeRows& operator=(FakeRows&&) noexcept = default;

  void Add(std::vector<Value> row);
  const std::vector<std::vector<Value>>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<std::vector<Value>> rows_;
  std::deque<std::string> texts_;  // a deque keeps the viewed strings in place
};

// A Recordset over FakeRows that honours the Recordset contract strictly:
// the texts of a row live in storage that is released on MoveNext and Close,
// so a caller that keeps a view too long is caught by AddressSanitizer.
class VectorRecordset : public Recordset {
 public:
  // `field_count` is the number of columns every row must have; by default
  // that of the first row (0 without rows).
  explicit VectorRecordset(FakeRows rows);
  VectorRecordset(FakeRows rows, std::size_t field_count);
  ~VectorRecordset() override;

  // Makes the pass fail: the MoveNext on row number `after_rows` (counted
  // from 1) throws Error(description) and leaves the recordset at its end.
  // REQUIRES: 0 < after_rows <= the number of rows.
  void FailAfter(std::size_t after_rows, std::string description);
  // Called once, when the recordset is closed or destroyed.
  void OnClose(std::function<void()> on_close) { on_close_ = std::move(on_close); }
  void SetTagPresence(TagPresence presence) { presence_ = presence; }

  bool Eof() const override;
  std::size_t FieldCount() const override { return field_count_; }
  const Value& Field(std::size_t index) const override;
  void MoveNext() override;
  void Close() override;
  TagPresence tag_presence() const override { return presence_; }

 private:
  void LoadRow();

  FakeRows rows_;
  std::size_t field_count_;
  std::size_t position_ = 0;
  bool closed_ = false;
  std::vector<Value> current_;
  std::unique_ptr<char[]> current_text_;
  std::size_t fail_after_ = static_cast<std::size_t>(-1);
  std::string failure_;
  std::function<void()> on_close_;
  TagPresence presence_ = TagPresence::kUnknown;
};

// What the fake historian answers to one query.
struct FakeAnswer {
  FakeRows rows;
  // Columns of each row; 0: taken from the first row, or 3 (TimeStamp,
  // Value, Quality) when there are no rows.
  std::size_t field_count = 0;
  // Non-empty: the query fails with this description.
  std::string query_error;
  // Non-empty: reading fails with this description after all `rows` (with
  // no rows, the query itself fails with it).
  std::string reading_error;
  // What the recordset says about the query's tag.
  TagPresence presence = TagPresence::kUnknown;

  static FakeAnswer Rows(FakeRows rows);
  static FakeAnswer QueryError(std::string description);
  static FakeAnswer ReadingError(FakeRows rows, std::string description);
};

// A scriptable historian. Each query is answered from the queue while it
// has answers, then by the answer callback (by default: no rows). It must
// outlive the openers, sessions and recordsets it hands out. Sessions may be
// opened and closed from several threads at once, as connections opened
// together are; queries and recordsets are for one thread at a time.
class FakeHistorian {
 public:
  FakeHistorian() = default;
  FakeHistorian(const FakeHistorian&) = delete;
  FakeHistorian& operator=(const FakeHistorian&) = delete;

  // --- Script ----------------------------------------------------------------
  void Queue(FakeAnswer answer) { queue_.push_back(std::move(answer)); }
  // Answers every query once the queue is empty. The query text is passed as
  // sent; ParseRawDataQuery gives its tag and window.
  void SetAnswer(std::function<FakeAnswer(std::string_view query)> answer) {
    answer_ = std::move(answer);
  }
  // Makes every following Open fail with Error(description).
  void FailOpen(std::string description) { open_error_ = std::move(description); }

  // An opener of sessions with this historian.
  ProviderOpener Opener();

  // --- Inspection ------------------------------------------------------------
  // The targets of every Open, in order, failed ones included. The password
  // is kept here only because tests check what was handed over.
  const std::vector<ConnectionTarget>& targets() const { return targets_; }
  // Every query text, in order, failed ones included.
  const std::vector<std::string>& queries() const { return queries_; }
  std::size_t sessions_opened() const { return sessions_opened_; }
  std::size_t sessions_closed() const { return sessions_closed_; }
  // Recordsets handed out and not yet closed or destroyed.
  std::size_t open_recordsets() const { return open_recordsets_; }
  // The most recordsets that were open at one time.
  std::size_t max_open_recordsets() const { return max_open_recordsets_; }

 private:
  class Session;
  std::unique_ptr<ProviderSession> Open(const ConnectionTarget& target);
  std::unique_ptr<Recordset> Answer(std::string_view query);

  // Guards what Open and a session's Close change.
  std::mutex sessions_mutex_;
  std::deque<FakeAnswer> queue_;
  std::function<FakeAnswer(std::string_view)> answer_;
  std::string open_error_;
  std::vector<ConnectionTarget> targets_;
  std::vector<std::string> queries_;
  std::size_t sessions_opened_ = 0;
  std::size_t sessions_closed_ = 0;
  std::size_t open_recordsets_ = 0;
  std::size_t max_open_recordsets_ = 0;
};

// An archive held in memory and read by the sample pass every archive
// shares (historian/backend/sample_pass.h): the smallest backend there is, so that
// the provider suite checks the pass on its own. Its cursor starts at the
// near end of the range asked for, runs on past the far end and stops at
// the request's row limit, as a backend may. Tags are found without regard
// to ASCII case. Filled before its first session opens; texts and blobs are
// copied in.
class MemoryArchive {
 public:
  MemoryArchive();
  ~MemoryArchive();
  MemoryArchive(const MemoryArchive&) = delete;
  MemoryArchive& operator=(const MemoryArchive&) = delete;

  // Adds a tag; returns the id AddSample takes.
  std::int64_t AddTag(std::string_view name, ValueType type);
  // Adds a sample; a tag's samples may come in any order of time, but no
  // two at one time. The quality is as the cursor hands it out: a text, an
  // integer, none or anything else (historian/backend/sample_source.h).
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredValue& quality);
  // An opener of sessions over the archive; `env` gives the host's
  // daylight-saving rule and, with the archive, outlives the sessions and
  // their recordsets.
  ProviderOpener Opener(Env& env);

  // What the archive holds, shared by its sessions (defined in the .cpp).
  struct Data;

 private:
  std::shared_ptr<Data> data_;
};

}  // namespace quorvel
