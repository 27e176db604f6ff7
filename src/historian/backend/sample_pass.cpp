#include "src/historian/backend/sample_pass.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "src/historian/backend/value_rules.h"
#include "src/platform/error.h"

namespace quorvel {
namespace {

// A window of shown time, both ends included.
struct ShownWindow {
  Timestamp from;
  Timestamp to;
};

// What a backend is asked for to answer a query.
struct WindowPlan {
  explicit WindowPlan(ShownClock shown_clock) : clock(shown_clock) {}
  ShownClock clock;
  bool empty = false;  // a window that ends before it starts: no rows
  SampleRequest request;
  // Set when the shown times are filtered here: the range is then wider.
  std::optional<ShownWindow> window;
};

WindowPlan PlanWindow(SampleSource& source, const RawDataQuery& query) {
  WindowPlan plan(ShownClock(query.timezone_bias_minutes,
                             query.daylight_saving ? &source.dst_cache() : nullptr));
  plan.request.direction = query.direction;
  plan.request.range = UtcRange{-kMaxArchiveTimeUs, kMaxArchiveTimeUs};
  const bool bounded = query.time_from.has_value() && query.time_to.has_value();
  if (bounded && *query.time_from > *query.time_to) {
    plan.empty = true;
    return plan;
  }
  if (bounded) {
    plan.request.range = plan.clock.Cover(*query.time_from, *query.time_to);
    if (!plan.clock.exact()) plan.window = ShownWindow{*query.time_from, *query.time_to};
  }
  // The backend may stop at the limit only when every sample of the range
  // is a row; with daylight saving the range is wider, and only the pass
  // can count.
  if (!plan.window) plan.request.limit = query.EffectiveLimit();
  return plan;
}

// A pass over one query's rows. The clocks keep their own last-quarter cache
// (samples and datetime values jump between different hours).
class SampleRecordset final : public Recordset {
 public:
  SampleRecordset(const RawDataQuery& query, ShownClock clock, std::string_view name)
      : name_(name),
        column_count_(query.column_count),
        columns_(query.column_storage),
        time_clock_(clock),
        value_clock_(clock),
        limit_(query.EffectiveLimit()) {}

  // Starts the pass and moves to its first row.
  void Start(TagSamples samples, const WindowPlan& plan) {
    type_ = samples.type;
    tag_name_ = std::move(samples.name);
    cursor_ = std::move(samples.cursor);
    range_ = plan.request.range;
    backward_ = plan.request.direction == Direction::kBackward;
    filter_ = plan.window.has_value();
    if (filter_) window_ = *plan.window;
    eof_ = false;
    Advance();
  }

  bool Eof() const override { return eof_; }
  std::size_t FieldCount() const override { return column_count_; }

  const Value& Field(std::size_t index) const override {
    if (eof_ || index >= column_count_) [[unlikely]]
      ThrowBadField(index);
    return fields_[index];
  }

  void MoveNext() override {
    if (eof_) throw Error(std::string(name_) + " recordset: MoveNext past the last row");
    Advance();
  }

  void Close() override {
    if (cursor_ != nullptr) cursor_->End();
    eof_ = true;
  }

  TagPresence tag_presence() const override { return presence_; }
  std::string_view tag_note() const override { return note_; }
  void SetPresence(TagPresence presence, std::string note) {
    presence_ = presence;
    note_ = std::move(note);
  }

 private:
  [[noreturn, gnu::noinline, gnu::cold]] void ThrowBadField(std::size_t index) const {
    if (eof_) throw Error(std::string(name_) + " recordset: Field read past the last row");
    throw Error(std::string(name_) + " recordset: field " + std::to_string(index) +
                " of a query with " + std::to_string(column_count_) + " columns");
  }

  void Advance() {
    for (;;) {
      if (limit_ != 0 && delivered_ == limit_) {
        Close();
        return;
      }
      bool row = false;
      try {
        row = cursor_->Next(sample_);
      } catch (...) {
        Close();
        throw;
      }
      if (!row) {
        Close();
        return;
      }
      const std::int64_t utc_us = sample_.utc_us;
      // The pass starts at the range's near end and comes in time order:
      // the first sample beyond the far end ends it. A damaged archive may
      // hand out anything; a sample before the near end is skipped.
      if (backward_ ? utc_us < range_.first_us : utc_us > range_.last_us) {
        Close();
        return;
      }
      if (utc_us < range_.first_us || utc_us > range_.last_us) continue;
      const Timestamp shown = time_clock_.ShownFromUtc(utc_us);
      if (filter_ && (shown < window_.from || shown > window_.to)) continue;
      Load(shown);
      ++delivered_;
      return;
    }
  }

  void Load(Timestamp shown) {
    for (std::size_t i = 0; i < column_count_; ++i) {
      switch (columns_[i]) {
        case RawDataColumn::kTimeStamp:
          fields_[i] = shown;
          break;
        case RawDataColumn::kValue:
          fields_[i] = ValueOfType(sample_.value, sample_.type.value_or(type_), value_clock_);
          break;
        case RawDataColumn::kQuality:
          fields_[i] = QualityValue(sample_.quality);
          break;
        case RawDataColumn::kTagName:
          fields_[i] = std::string_view(tag_name_);
          break;
      }
    }
  }

  std::string_view name_;
  std::size_t column_count_;
  std::array<RawDataColumn, kMaxRawDataColumns> columns_;
  ShownClock time_clock_;
  ShownClock value_clock_;
  std::int64_t limit_;
  std::int64_t delivered_ = 0;
  std::unique_ptr<SampleCursor> cursor_;
  StoredSample sample_;
  ValueType type_ = ValueType::kDouble;
  std::string tag_name_;
  UtcRange range_;
  bool backward_ = false;
  bool filter_ = false;
  ShownWindow window_;
  bool eof_ = true;
  TagPresence presence_ = TagPresence::kUnknown;
  std::string note_;
  std::array<Value, kMaxRawDataColumns> fields_;
};

}  // namespace

std::unique_ptr<Recordset> RunSamplePass(SampleSource& source, const RawDataQuery& query,
                                         const RawDataQuery* next) {
  const WindowPlan plan = PlanWindow(source, query);
  auto recordset = std::make_unique<SampleRecordset>(query, plan.clock, source.name());
  if (plan.empty) return recordset;
  std::optional<WindowPlan> next_plan;
  if (next != nullptr && next->tag_name == query.tag_name) {
    next_plan = PlanWindow(source, *next);
    if (next_plan->empty) next_plan.reset();
  }
  TagSamples samples =
      source.Read(query.tag_name, plan.request, next_plan ? &next_plan->request : nullptr);
  recordset->SetPresence(samples.presence, std::move(samples.note));
  if (samples.cursor == nullptr) return recordset;
  recordset->Start(std::move(samples), plan);
  return recordset;
}

}  // namespace quorvel
