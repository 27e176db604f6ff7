#include "historian/archive/archive_recordset.h"

#include <sqlite3.h>

#include <array>
#include <optional>
#include <string>

#include "historian/archive/archive_values.h"
#include "platform/error.h"

namespace quorvel {
namespace {

// The columns of a sample statement.
constexpr int kTimeColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kQualityColumn = 2;

// A window of shown time, both ends included.
struct ShownWindow {
  Timestamp from;
  Timestamp to;
};

// What one pass reads: the samples of a tag from `cursor`, which starts at
// the near end of the UTC `range` (its first for Forward, its last for
// Backward) and runs on past the far end. With `window`, only the rows whose
// shown time lies in it, ends included, are delivered: the range is then
// wider than the window.
struct SamplePass {
  const ArchiveTag& tag;
  SampleCursor cursor;
  UtcRange range;
  Direction direction;
  std::optional<ShownWindow> window;
};

// A pass over one query's rows. The clocks keep their own last-quarter cache
// (samples and datetime values jump between different hours).
class ArchiveRecordset final : public Recordset {
 public:
  ArchiveRecordset(const RawDataQuery& query, ShownClock clock)
      : column_count_(query.column_count),
        columns_(query.column_storage),
        time_clock_(clock),
        value_clock_(clock),
        limit_(query.EffectiveLimit()) {}

  // Starts the pass and moves to its first row.
  void Start(SamplePass pass) {
    type_ = pass.tag.type;
    tag_name_ = pass.tag.name;
    cursor_ = std::move(pass.cursor);
    range_ = pass.range;
    backward_ = pass.direction == Direction::kBackward;
    filter_ = pass.window.has_value();
    if (filter_) window_ = *pass.window;
    eof_ = false;
    Advance();
  }

  bool Eof() const override { return eof_; }
  std::size_t FieldCount() const override { return column_count_; }

  const Value& Field(std::size_t index) const override {
    if (eof_) throw Error("archive recordset: Field read past the last row");
    if (index >= column_count_) {
      throw Error("archive recordset: field " + std::to_string(index) + " of a query with " +
                  std::to_string(column_count_) + " columns");
    }
    return fields_[index];
  }

  void MoveNext() override {
    if (eof_) throw Error("archive recordset: MoveNext past the last row");
    Advance();
  }

  void Close() override {
    cursor_.End();
    eof_ = true;
  }

  TagPresence tag_presence() const override { return presence_; }
  void SetPresence(TagPresence presence) { presence_ = presence; }

 private:
  void Advance() {
    for (;;) {
      if (limit_ != 0 && delivered_ == limit_) {
        Close();
        return;
      }
      bool row = false;
      try {
        row = cursor_.Step();
      } catch (...) {
        eof_ = true;
        throw;
      }
      if (!row) {
        Close();
        return;
      }
      sqlite3_stmt* statement = cursor_.statement();
      const std::int64_t utc_us = sqlite3_column_int64(statement, kTimeColumn);
      // The pass starts at the range's near end and comes in time order:
      // the first row beyond the far end ends it. A damaged file may hand
      // out anything; a row before the near end is skipped.
      if (backward_ ? utc_us < range_.first_us : utc_us > range_.last_us) {
        Close();
        return;
      }
      if (utc_us < range_.first_us || utc_us > range_.last_us) continue;
      const Timestamp shown = time_clock_.ShownFromUtc(utc_us);
      if (filter_ && (shown < window_.from || shown > window_.to)) continue;
      Load(statement, shown);
      ++delivered_;
      return;
    }
  }

  void Load(sqlite3_stmt* statement, Timestamp shown) {
    for (std::size_t i = 0; i < column_count_; ++i) {
      switch (columns_[i]) {
        case RawDataColumn::kTimeStamp:
          fields_[i] = shown;
          break;
        case RawDataColumn::kValue:
          fields_[i] = ReadArchiveValue(statement, kValueColumn, type_, value_clock_);
          break;
        case RawDataColumn::kQuality:
          fields_[i] = ReadArchiveQuality(statement, kQualityColumn);
          break;
        case RawDataColumn::kTagName:
          fields_[i] = std::string_view(tag_name_);
          break;
      }
    }
  }

  std::size_t column_count_;
  std::array<RawDataColumn, kMaxRawDataColumns> columns_;
  ShownClock time_clock_;
  ShownClock value_clock_;
  std::int64_t limit_;
  std::int64_t delivered_ = 0;
  SampleCursor cursor_;
  ValueType type_ = ValueType::kDouble;
  std::string tag_name_;
  UtcRange range_;
  bool backward_ = false;
  bool filter_ = false;
  ShownWindow window_;
  bool eof_ = true;
  TagPresence presence_ = TagPresence::kUnknown;
  std::array<Value, kMaxRawDataColumns> fields_;
};

}  // namespace

std::unique_ptr<Recordset> RunArchiveQuery(const std::shared_ptr<ArchiveDatabase>& database,
                                           const RawDataQuery& query) {
  ShownClock clock(query.timezone_bias_minutes,
                   query.daylight_saving ? &database->dst_cache() : nullptr);
  auto recordset = std::make_unique<ArchiveRecordset>(query, clock);
  // The tag is looked up first, so that even an empty window tells whether
  // the archive holds it.
  const ArchiveTag& tag = database->FindTag(query.tag_name);
  recordset->SetPresence(tag.found ? TagPresence::kHeld : TagPresence::kNotHeld);
  if (!tag.found) return recordset;
  const bool bounded = query.time_from.has_value() && query.time_to.has_value();
  if (bounded && *query.time_from > *query.time_to) return recordset;
  UtcRange range{-kMaxArchiveTimeUs, kMaxArchiveTimeUs};
  std::optional<ShownWindow> window;
  if (bounded) {
    range = clock.Cover(*query.time_from, *query.time_to);
    if (!clock.exact()) window = ShownWindow{*query.time_from, *query.time_to};
  }
  recordset->Start(SamplePass{tag, database->Samples(tag.id, range, query.direction), range,
                              query.direction, window});
  return recordset;
}

}  // namespace quorvel
