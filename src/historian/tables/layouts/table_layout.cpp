/*
 * Gives the table layouts their shared handling of time columns, tag names, limits and prepared
 * statements. TimeColumnOf checks a time column once; its Bounds then turn a requested range into
 * window parameters, and UtcOf turns stored counts into UTC microseconds. Local times in a zone
 * with clock changes need extra care: their windows cover more than the range, so AddLimit drops
 * the row limit and InInstantOrder sorts the rows again around a change. The tag helpers treat
 * names that differ in ASCII case only as one tag, led by the first bytewise.
 */
#include "src/historian/tables/layouts/table_layout.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "src/historian/shown_clock.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/text/utf8.h"
#include "src/time/timestamp.h"

namespace quorvel::tables {
namespace {

std::int64_t ClampToArchive(std::int64_t utc_us) {
  return std::clamp(utc_us, -kMaxArchiveTimeUs, kMaxArchiveTimeUs);
}

bool IsInteger(ColumnForm form) {
  return form == ColumnForm::kInt2 || form == ColumnForm::kInt4 || form == ColumnForm::kInt8;
}

// A row goes straight through or by way of held_, which is kept in the order of handing on. bound_
// is set by the last row read and tells how much of that order is settled.
class InstantOrderCursor final : public SampleCursor {
 public:
  InstantOrderCursor(std::unique_ptr<SampleCursor> rows, const ZoneRules& zone, Direction direction)
      : rows_(std::move(rows)), zone_(zone), backward_(direction == Direction::kBackward) {}

  bool Next(StoredSample& sample) override {
    for (;;) {
      if (!held_.empty() && (rows_ended_ || Due(held_.front().sample.utc_us))) {
        // Moved out before its texts are viewed: the views in `sample` point into handed_, which
        // stays untouched until the next held row is handed on.
        handed_ = std::move(held_.front());
        held_.pop_front();
        sample = handed_.View();
        return true;
      }
      if (rows_ended_) return false;
      StoredSample row;
      if (!rows_->Next(row)) {
        rows_ended_ = true;
        continue;
      }
      // Going forward, say a row at 100 sets the bound to 80: it is not due and is held. A row at
      // 90 then sets it to 95 and is held in front of 100. The next turn hands on 90, while 100
      // waits for a later bound or the end of the rows.
      bound_ = backward_ ? zone_.LatestInstantBefore(row.utc_us)
                         : zone_.EarliestInstantAfter(row.utc_us);
      // Away from a forward change every row is due at once: its texts
      // stay the cursor's own.
      if (held_.empty() && Due(row.utc_us)) {
        sample = row;
        return true;
      }
      Hold(row);
    }
  }

  void End() noexcept override {
    rows_->End();
    held_.clear();
    rows_ended_ = true;
  }

 private:
  // A row held back, with its own copy of its texts: the cursor below
  // reuses its buffers for the rows after it.
  struct HeldRow {
    StoredSample sample;
    std::string value;
    std::string quality;

    // The copied sample still views the lower cursor's buffers, so its texts must be read through
    // View, which points them at the strings here. Text and blob can share `value`, as a sample
    // holds one or the other.
    explicit HeldRow(const StoredSample& row) : sample(row) {
      if (const auto* text = std::get_if<std::string_view>(&row.value)) value = *text;
      if (const auto* blob = std::get_if<StoredBlob>(&row.value)) value = blob->bytes;
      if (const auto* text = std::get_if<std::string_view>(&row.quality)) quality = *text;
    }
    HeldRow() = default;

    // The sample, its texts these copies.
    StoredSample View() const {
      StoredSample view = sample;
      if (std::holds_alternative<std::string_view>(view.value))
        view.value = std::string_view(value);
      if (std::holds_alternative<StoredBlob>(view.value)) view.value = StoredBlob{value};
      if (std::holds_alternative<std::string_view>(view.quality)) {
        view.quality = std::string_view(quality);
      }
      return view;
    }
  };

  // No row still to come is before it (after it, going backward); one of
  // the same instant comes after it, as the rows of one time do.
  bool Due(std::int64_t utc_us) const { return backward_ ? utc_us >= bound_ : utc_us <= bound_; }

  // In the order rows are handed on, behind those of the same instant.
  void Hold(const StoredSample& row) {
    // upper_bound puts a row behind its equals. Going forward with 10, 20 and 20 held, a new 20
    // goes last and a new 15 second; going backward the comparison is turned round, so the latest
    // stands in front.
    const auto place = backward_ ? std::upper_bound(held_.begin(), held_.end(), row.utc_us,
                                                    [](std::int64_t utc, const HeldRow& held) {
                                                      return utc > held.sample.utc_us;
                                                    })
                                 : std::upper_bound(held_.begin(), held_.end(), row.utc_us,
                                                    [](std::int64_t utc, const HeldRow& held) {
                                                      return utc < held.sample.utc_us;
                                                    });
    held_.emplace(place, row);
  }

  std::unique_ptr<SampleCursor> rows_;
  // Held by reference, so the zone's rules must outlive the cursor.
  const ZoneRules& zone_;
  bool backward_;
  std::deque<HeldRow> held_;
  HeldRow handed_;  // the row handed on last, whose texts its sample views
  std::int64_t bound_ = 0;
  bool rows_ended_ = false;
};

}  // namespace

std::unique_ptr<SampleCursor> InInstantOrder(std::unique_ptr<SampleCursor> rows,
                                             const TimeColumn& time, Direction direction) {
  // A zone whose largest change is 0 counts as exact too, and its rows go through unwrapped. Past
  // this line the form is kLocal, which TimeColumnOf sets only together with a zone.
  if (time.exact()) return rows;
  return std::make_unique<InstantOrderCursor>(std::move(rows), *time.zone, direction);
}

std::int64_t TimeColumn::UtcOf(std::int64_t count) const {
  switch (form) {
    case ColumnForm::kInstant:
      return ClampToArchive(count);
    case ColumnForm::kLocal:
      // A time beyond the archive's range (infinity) stays beyond it,
      // whatever the zone's offset.
      if (count <= -kMaxArchiveTimeUs || count >= kMaxArchiveTimeUs) return ClampToArchive(count);
      return ClampToArchive(zone->UtcFromLocal(count));
    default: {
      std::int64_t utc_us = 0;
      // The product can exceed 64 bits: a count of seconds does so above about 9.2e12. The sign of
      // the count then tells which end of the archive's range to return.
      if (__builtin_mul_overflow(count, unit_us, &utc_us)) {
        return count < 0 ? -kMaxArchiveTimeUs : kMaxArchiveTimeUs;
      }
      return ClampToArchive(utc_us);
    }
  }
}

std::pair<SqlParam, SqlParam> TimeColumn::Bounds(const UtcRange& range) const {
  switch (form) {
    case ColumnForm::kInstant:
      return {SqlParam::Time(range.first_us), SqlParam::Time(range.last_us)};
    case ColumnForm::kLocal: {
      // The local times of the range's ends, widened by the zone's largest
      // change: every local time read as an instant of the range lies in
      // between (the pass drops the others).
      const std::int64_t margin = zone->max_step_us();
      return {SqlParam::Time(zone->LocalFromUtc(range.first_us) - margin),
              SqlParam::Time(zone->LocalFromUtc(range.last_us) + margin)};
    }
    // Rounded inwards, up at the first bound and down at the last. With a unit of 1000 us, 1500 to
    // 3500 gives 2 to 3. A range that falls between two units, such as 1200 to 1800, gives 2 to 1,
    // which no row satisfies.
    default:
      // The integers whose times lie in the range.
      return {SqlParam::Int64(-FloorDiv(-range.first_us, unit_us)),
              SqlParam::Int64(FloorDiv(range.last_us, unit_us))};
  }
}

// Has to agree with Bounds form by form. Integer bounds are bound as 64-bit, even for a smallint
// or integer column.
unsigned TimeColumn::bound_oid() const {
  switch (form) {
    case ColumnForm::kInstant:
      return kTimestamptzOid;
    case ColumnForm::kLocal:
      return kTimestampOid;
    default:
      return kInt8TypeOid;
  }
}

TimeColumn TimeColumnOf(const SourceDescription& source, const ColumnType& type,
                        const DescribedName& column, const ZoneRules* zone) {
  const std::optional<ColumnForm> form = FormOf(type);
  TimeColumn time;
  const std::string where = source.Where(column.line) + ": the time column " + column.name;
  if (form && IsInteger(*form)) {
    time.form = *form;
    switch (source.time_unit) {
      case TimeUnit::kSeconds:
        time.unit_us = kMicrosPerSecond;
        return time;
      case TimeUnit::kMillis:
        time.unit_us = 1000;
        return time;
      case TimeUnit::kMicros:
        time.unit_us = 1;
        return time;
      case TimeUnit::kNone:
        throw Error(where + " is an integer (" + type.sql_name +
                    ") and needs its unit; accepted: time unit = s, ms or us");
    }
  }
  // `form` may be empty here. An empty optional equals no form, so such a type reaches the last
  // throw, as text does.
  if (form == ColumnForm::kInstant) {
    if (source.time_unit != TimeUnit::kNone || source.time_zone.given()) {
      throw Error(source.Where(source.time_unit != TimeUnit::kNone ? source.time_unit_line
                                                                   : source.time_zone.line) +
                  ": the time column " + column.name + " (" + type.sql_name +
                  ") holds instants and takes neither a time unit nor a time zone; accepted: "
                  "neither key");
    }
    time.form = *form;
    return time;
  }
  if (form == ColumnForm::kLocal) {
    if (zone == nullptr) {
      throw Error(where +
                  " is a time stamp without time zone and needs its zone; accepted: "
                  "time zone = an IANA name (Europe/Berlin) or UTC");
    }
    time.form = *form;
    time.zone = zone;
    return time;
  }
  throw Error(where + " has the type " + type.sql_name +
              ", which holds no time; accepted: timestamp with time zone, timestamp without "
              "time zone (with a time zone), smallint, integer or bigint (with a time unit)");
}

std::unique_ptr<TableLayout> MakeLayout(SqlSession& session, const SourceDescription& source,
                                        const ZoneRules* zone) {
  switch (source.layout) {
    case SourceLayout::kRows:
      return MakeRowsLayout(session, source, zone);
    case SourceLayout::kWide:
      return MakeWideLayout(session, source, zone);
    case SourceLayout::kTagHistory:
      break;
  }
  return MakeTagHistoryLayout(session, source);
}

const FoundTag& FindLayoutTag(backend::LastTag<FoundTag>& last, TableLayout& layout,
                              SqlSession& session, std::string_view name) {
  // A name that fails the check gives a default FoundTag, which is not held, and no SQL is run for
  // it.
  return last.Find(name, [&](std::string_view key) {
    // The databases' texts hold neither, so no tag can have such a name.
    if (!IsValidUtf8(key) || ContainsNul(key)) return FoundTag{};
    return layout.Find(session, key);
  });
}

TagSamples AnswerFor(const FoundTag& tag) {
  TagSamples samples;
  samples.presence = tag.presence;
  samples.note = tag.note;
  if (tag.presence != TagPresence::kHeld) return samples;
  samples.type = tag.type;
  samples.name = tag.name;
  return samples;
}

std::vector<ListedTag> OneTagForEachAsciiCase(std::vector<ListedTag> bytewise) {
  std::vector<ListedTag> tags;
  std::map<std::string, std::size_t> by_key;
  for (ListedTag& tag : bytewise) {
    // Maps the lowered name to the place of its first spelling in `tags`: an index, since growing
    // the vector may move its elements. emplace changes nothing when the key is there, so the
    // first spelling stays.
    const auto [found, added] = by_key.emplace(AsciiLowerCase(tag.name), tags.size());
    if (added) {
      tags.push_back(std::move(tag));
      continue;
    }
    ListedTag& first = tags[found->second];
    // PUMP, PUMP, Pump, pump give one tag PUMP with Pump and pump in same_tag: the repeated PUMP
    // fails the first test, and a repeat of a later spelling would fail the search.
    if (tag.name != first.name &&
        std::find(first.same_tag.begin(), first.same_tag.end(), tag.name) == first.same_tag.end()) {
      first.same_tag.push_back(std::move(tag.name));
    }
  }
  return tags;
}

std::optional<std::string> SameTagWarning(const ListedTag& tag) {
  if (tag.same_tag.empty()) return std::nullopt;
  std::string names = tag.name;
  for (std::size_t i = 0; i < tag.same_tag.size(); ++i) {
    names += (i + 1 == tag.same_tag.size() ? " and " : ", ") + tag.same_tag[i];
  }
  return "the tag names " + names + " differ in ASCII case only: they are one tag, read from " +
         tag.name;
}

std::optional<UtcRange> TimeRangeOf(SampleSource& source, std::string_view tag_name) {
  UtcRange range{-kMaxArchiveTimeUs, kMaxArchiveTimeUs};
  const auto end = [&](Direction direction) -> std::optional<std::int64_t> {
    SampleRequest request;
    request.range = UtcRange{-kMaxArchiveTimeUs, kMaxArchiveTimeUs};
    request.direction = direction;
    // One row is enough when the window fits the range exactly. Where the limit is dropped, the
    // loop below stops at the first sample inside the range instead.
    request.limit = 1;
    TagSamples samples = source.Read(tag_name, request, nullptr);
    StoredSample sample;
    // A zone's wider window may come with samples outside the range.
    while (samples.cursor != nullptr && samples.cursor->Next(sample)) {
      if (sample.utc_us >= request.range.first_us && sample.utc_us <= request.range.last_us) {
        return sample.utc_us;
      }
    }
    return std::nullopt;
  };
  const std::optional<std::int64_t> first = end(Direction::kForward);
  if (!first) return std::nullopt;
  range.first_us = *first;
  range.last_us = end(Direction::kBackward).value_or(*first);
  return range;
}

bool PreparedOnce::Ensure(SqlSession& session, const std::string& name, const std::string& sql,
                          std::span<const unsigned> types) {
  // Asked before CanPrepare, so that a busy session can still use what it has prepared. The entry
  // is made only after Prepare returns: if that throws, the next call tries again.
  if (prepared_.contains({session.connection_id(), name})) return true;
  if (!session.CanPrepare()) return false;
  session.Prepare(name, sql, types);
  prepared_.emplace(session.connection_id(), name);
  return true;
}

void AddLimit(const SqlSession& session, WindowStatement& statement, const SampleRequest& request,
              bool exact) {
  // A window wider than the range cannot be cut by count, as rows outside the range would use up
  // the limit. One parameter is added in either case, so the statement's last placeholder is
  // bound.
  if (request.limit == 0 || !exact) {
    statement.params.push_back(session.NoLimit());
    return;
  }
  statement.params.push_back(SqlParam::Int64(request.limit));
}

std::string ReplacedAsciiLetters(std::string text_expression) {
  // Wraps the expression once for each letter, A innermost: REPLACE(REPLACE(name, 'A', 'a'), 'B',
  // 'b') and so on. No step puts in a capital, so none undoes or repeats another.
  for (std::size_t i = 0; i < kUpperLetters.size(); ++i) {
    text_expression =
        "REPLACE(" + text_expression + ", '" + kUpperLetters[i] + "', '" + kLowerLetters[i] + "')";
  }
  return text_expression;
}

std::string SelectedTime(const SqlSession& session, const CatalogColumn& column) {
  std::string quoted = session.QuoteIdentifier(column.name);
  if (ReadAsBigint(column.type)) return session.AsInt64(quoted);
  return quoted;
}

std::string Selected(const SqlSession& session, const CatalogColumn& column) {
  std::string quoted = session.QuoteIdentifier(column.name);
  if (ReadAsBigint(column.type)) return session.AsInt64(quoted);
  // One column becomes two in the result, the class first, so a reader knows how to take the value
  // that follows.
  if (column.type.by_stored_class) return session.StoredClass(quoted) + ", " + quoted;
  return quoted;
}

}  // namespace quorvel::tables
