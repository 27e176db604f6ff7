#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/last_tag.h"
#include "src/historian/backend/sample_source.h"
#include "src/historian/tables/column_types.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/sql_session.h"
#include "src/historian/tables/zone_rules.h"

namespace quorvel::tables {

// The time column of a layout: its form, and for an integer its unit, for
// a time stamp without a zone its zone's rules.
struct TimeColumn {
  ColumnForm form = ColumnForm::kInstant;
  std::int64_t unit_us = 1;         // integers: microseconds per unit
  const ZoneRules* zone = nullptr;  // kLocal: set

  // The UTC microseconds of a time in the column's own count: an integer
  // of its unit, or microseconds since 1970 (UTC for an instant, the wall
  // clock for a local time). A time the archive's range cannot hold is
  // clamped to it.
  std::int64_t UtcOf(std::int64_t count) const;
  // The bounds of a UTC range in the column's own terms, as bound to the
  // window statements, and their type's OID.
  // `exact` is false when they cover more than the range (a zone's times,
  // which the pass then filters).
  std::pair<SqlParam, SqlParam> Bounds(const UtcRange& range) const;
  bool exact() const { return form != ColumnForm::kLocal || zone->max_step_us() == 0; }
  unsigned bound_oid() const;
};

// A window's rows as the pass takes them: in the order of their instants.
// Rows of a time column without a zone come in the order of their local
// times, and around a change that moves the clock forward that is not the
// order of their instants (see ZoneRules::EarliestInstantAfter): they are
// held back until no row still to come can be earlier (later, going
// backward), at most the hour of the change. Other rows are handed on as
// they come.
std::unique_ptr<SampleCursor> InInstantOrder(std::unique_ptr<SampleCursor> rows,
                                             const TimeColumn& time, Direction direction);

// The time column of `column` (its role in the description: the line of
// its key), checked against the description's time unit and zone. Throws
// Error naming the line when they do not fit.
TimeColumn TimeColumnOf(const SourceDescription& source, const ColumnType& type,
                        const DescribedName& column, const ZoneRules* zone);

// What a window statement's rows hold: the time, the value and, when
// `has_quality`, the quality, in that order.
struct RowShape {
  TimeColumn time;
  ColumnForm value = ColumnForm::kFloat8;
  bool has_quality = false;
  ColumnForm quality = ColumnForm::kText;
  // Read by each stored value's class, selected before it (SQLite).
  bool value_by_class = false;
  bool quality_by_class = false;
  // A value in one of several columns, each of its own form and type (a
  // tag-history path whose type was changed): the rows then hold the time,
  // the index of the column that holds the value, one column for each
  // choice (two for one read by its class), and the quality. Empty: the
  // one value column above.
  struct ValueChoice {
    ColumnForm form = ColumnForm::kFloat8;
    bool by_class = false;
    ValueType type = ValueType::kDouble;
  };
  std::vector<ValueChoice> choices;
};

// A prepared statement of a window and its parameters.
struct WindowStatement {
  std::string statement;
  std::vector<SqlParam> params;
};

// A tag as a layout finds it.
struct FoundTag {
  TagPresence presence = TagPresence::kNotHeld;
  std::string name;  // as stored
  ValueType type = ValueType::kDouble;
  RowShape shape;
  // What the layout's window statements need of the tag (its key, its
  // name as stored, its rows of a tag table), as the layout writes it.
  std::vector<std::string> keys;
  // Tag history: created and retired (ms) and the index in
  // shape.choices (0 without choices) of each key.
  std::vector<std::int64_t> spans;
  // Why a tag that is not held is not (several providers hold its path):
  // the WARN in place of "not in the archive"; empty: none.
  std::string note;
};

// A tag as a listing shows it: its name as stored and its value type, or
// the SQL type of its column when that fits none.
struct ListedTag {
  std::string name;
  std::optional<ValueType> type;
  std::string sql_type;  // when type is nullopt
  // Its types in time order when they changed ("int64 to
  // 2024-03-10T12:00:00Z, then double"); empty: one type.
  std::string type_history = {};
  // The other names of a tag table or of columns that differ from it in
  // ASCII case only: one tag with it, read from it, bytewise.
  std::vector<std::string> same_tag = {};
};

// Tags listed bytewise by name, those whose names differ in ASCII case only
// made one: the first bytewise, the others in its same_tag. A name listed
// twice is listed once.
std::vector<ListedTag> OneTagForEachAsciiCase(std::vector<ListedTag> bytewise);

// The warning that names a tag's other names (ListedTag::same_tag); none
// when it has none.
std::optional<std::string> SameTagWarning(const ListedTag& tag);

// One way of laying samples out in tables: the statements it prepares on
// every connection, how it finds a tag and the statements of a window
// (several when the samples lie in several tables), in the order their
// rows are to be read.
class TableLayout {
 public:
  virtual ~TableLayout() = default;
  virtual void Prepare(SqlSession& session) = 0;
  virtual FoundTag Find(SqlSession& session, std::string_view name) = 0;
  // Empty when a statement would have to be prepared on a session that
  // cannot prepare now (see PreparedOnce), which is never the case for a
  // window of an idle connection.
  virtual std::vector<WindowStatement> Windows(SqlSession& session, const FoundTag& tag,
                                               const SampleRequest& request) = 0;
  // Every tag the tables hold, bytewise by name.
  virtual std::vector<ListedTag> List(SqlSession& session) = 0;
  // For each table the windows read without an index that serves them,
  // the statement that makes one (see IndexAdvice in table_catalog.h).
  virtual std::vector<std::string> IndexAdvice(SqlSession& session) = 0;
  // The columns the windows read tags' doubles from (whose type gives
  // double tags), as TABLE.COLUMN with the table as the description
  // writes it.
  virtual std::vector<std::string> DoubleColumns(SqlSession& session) = 0;
};

// The rows layout (one row per sample): checks the description against the
// catalog on `connection` and prepares nothing yet. Throws Error.
std::unique_ptr<TableLayout> MakeRowsLayout(SqlSession& session, const SourceDescription& source,
                                            const ZoneRules* zone);
// The wide layout: one row per time, one column per tag.
std::unique_ptr<TableLayout> MakeWideLayout(SqlSession& session, const SourceDescription& source,
                                            const ZoneRules* zone);
// The tag history layout: sqlth_te, sqlth_partitions and the data tables
// it names.
std::unique_ptr<TableLayout> MakeTagHistoryLayout(SqlSession& session,
                                                  const SourceDescription& source);

// The layout the description names, checked against the catalog on
// `session`. Throws Error.
std::unique_ptr<TableLayout> MakeLayout(SqlSession& session, const SourceDescription& source,
                                        const ZoneRules* zone);

// The tag `name` finds with `layout` on `session`, kept in `last` for the
// windows of the same tag that follow.
const FoundTag& FindLayoutTag(backend::LastTag<FoundTag>& last, TableLayout& layout,
                              SqlSession& session, std::string_view name);
// A source's answer to a request for `tag`: its presence, and of a tag
// held its type and name, the cursor left to the source.
TagSamples AnswerFor(const FoundTag& tag);

// A plant's tables as the sample pass reads them (historian/backend/sample_pass.h)
// and as the tools show them, whatever session reaches them.
class LayoutSource : public SampleSource {
 public:
  virtual const SourceDescription& description() const = 0;
  // The tag a name finds, for tools (nothing is read).
  virtual FoundTag FindTag(std::string_view tag_name) = 0;
  // Every tag the tables hold (see TableLayout::List).
  virtual std::vector<ListedTag> ListTags() = 0;
  // The indexes the windows would want (see TableLayout::IndexAdvice).
  virtual std::vector<std::string> IndexAdvice() = 0;
  // The time of a tag's first and last sample; nullopt when it has none.
  virtual std::optional<UtcRange> TimeRange(std::string_view tag_name) = 0;
  // What the route found in its setup that does not stop a run, as
  // sentences for a dry run (ProviderSession::SetupWarnings).
  virtual std::vector<std::string> SetupWarnings() { return {}; }
};

// The time of a tag's first and last sample, read through `source`;
// nullopt when it has none.
std::optional<UtcRange> TimeRangeOf(SampleSource& source, std::string_view tag_name);

// Statements a layout prepares when it first needs them (one for each tag
// or table), once on each connection. The connections live as long as the
// source, and so does this.
class PreparedOnce {
 public:
  // False when the statement is not prepared yet and cannot be now: the
  // session has statements of a window in flight, so the window waits
  // until it is idle (a window sent ahead is not).
  bool Ensure(SqlSession& session, const std::string& name, const std::string& sql,
              std::span<const unsigned> types);

 private:
  std::set<std::pair<const void*, std::string>> prepared_;
};

// The ASCII letters, which a tag's lookup lowers whatever the database's
// collation: a tag is found by its name in ASCII lower case.
inline constexpr std::string_view kUpperLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kLowerLetters = "abcdefghijklmnopqrstuvwxyz";

// A text expression with each ASCII letter, and only it, lowered by
// REPLACE, for engines whose REPLACE matches bytewise.
std::string ReplacedAsciiLetters(std::string text_expression);

// The row limit of a request as the last parameter: the session's
// NoLimit for none.
void AddLimit(const SqlSession& session, WindowStatement& statement, const SampleRequest& request,
              bool exact);

// A column as a window statement selects it: numerics without a scale as
// 64-bit integers; a column read by its values' classes with the class
// before it.
std::string Selected(const SqlSession& session, const CatalogColumn& column);
// The time column as a window statement selects it: in its own type,
// numerics without a scale as 64-bit integers.
std::string SelectedTime(const SqlSession& session, const CatalogColumn& column);

}  // namespace quorvel::tables
