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

#include "historian/archive_format.h"
#include "historian/postgres/pg_connection.h"
#include "historian/sample_source.h"
#include "historian/tables/column_types.h"
#include "historian/tables/source_description.h"
#include "historian/tables/zone_rules.h"

typedef struct pg_result PGresult;

namespace quorvel::tables {

// The time column of a layout: its form, and for an integer its unit, for
// a time stamp without a zone its zone's rules.
struct TimeColumn {
  ColumnForm form = ColumnForm::kInstant;
  std::int64_t unit_us = 1;         // integers: microseconds per unit
  const ZoneRules* zone = nullptr;  // kLocal: set

  // The UTC microseconds of a time in the column's binary form. A time
  // the archive's range cannot hold is clamped to it.
  std::int64_t UtcOf(const char* bytes, int length) const;
  // The bounds of a UTC range in the column's own terms, in binary form, as
  // bound to the window statements ($2 and $3), and their type's OID.
  // `exact` is false when they cover more than the range (a zone's times,
  // which the pass then filters).
  void AppendBounds(const UtcRange& range, std::string& first, std::string& last) const;
  bool exact() const { return form != ColumnForm::kLocal || zone->max_step_us() == 0; }
  unsigned bound_oid() const;
};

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

  // Fills `sample` from the row of a single-row result.
  void Read(const PGresult* row, StoredSample& sample) const;
};

// A statement of a window and its parameters, which it owns.
struct WindowStatement {
  std::string statement;
  std::vector<std::string> values;
  std::vector<postgres::Param::Form> forms;

  void Add(std::string value, postgres::Param::Form form) {
    values.push_back(std::move(value));
    forms.push_back(form);
  }
  void AddNull() { Add(std::string(), postgres::Param::Form::kNull); }
  std::vector<postgres::Param> Params() const;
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
  std::vector<std::int64_t> spans;  // tag history: created and retired of each key, ms
};

// A tag as a listing shows it: its name as stored and its value type, or
// the SQL type of its column when that fits none.
struct ListedTag {
  std::string name;
  std::optional<ValueType> type;
  std::string sql_type;  // when type is nullopt
};

// One way of laying samples out in tables: the statements it prepares on
// every connection, how it finds a tag and the statements of a window
// (several when the samples lie in several tables), in the order their
// rows are to be read.
class TableLayout {
 public:
  virtual ~TableLayout() = default;
  virtual void Prepare(postgres::PgConnection& connection) = 0;
  virtual FoundTag Find(postgres::PgConnection& connection, std::string_view name) = 0;
  // Empty when a statement would have to be prepared on a connection in
  // pipeline mode (see PreparedOnce), which is never the case for a window
  // of an idle connection.
  virtual std::vector<WindowStatement> Windows(postgres::PgConnection& connection,
                                               const FoundTag& tag,
                                               const SampleRequest& request) = 0;
  // Every tag the tables hold, bytewise by name.
  virtual std::vector<ListedTag> List(postgres::PgConnection& connection) = 0;
  // For each table the windows read without an index that serves them,
  // the statement that makes one (see IndexAdvice in table_catalog.h).
  virtual std::vector<std::string> IndexAdvice(postgres::PgConnection& connection) = 0;
};

// The rows layout (one row per sample): checks the description against the
// catalog on `connection` and prepares nothing yet. Throws Error.
std::unique_ptr<TableLayout> MakeRowsLayout(postgres::PgConnection& connection,
                                            const SourceDescription& source, const ZoneRules* zone);
// The wide layout: one row per time, one column per tag.
std::unique_ptr<TableLayout> MakeWideLayout(postgres::PgConnection& connection,
                                            const SourceDescription& source, const ZoneRules* zone);
// The tag history layout: sqlth_te, sqlth_partitions and the data tables
// it names.
std::unique_ptr<TableLayout> MakeTagHistoryLayout(postgres::PgConnection& connection,
                                                  const SourceDescription& source);

// Statements a layout prepares when it first needs them (one for each tag
// or table), once on each connection. The connections live as long as the
// source, and so does this.
class PreparedOnce {
 public:
  // False when the statement is not prepared yet and cannot be now: the
  // connection is in pipeline mode (statements of a window in flight), so
  // the window waits until it is idle (a window sent ahead is not).
  bool Ensure(postgres::PgConnection& connection, const std::string& name, const std::string& sql,
              std::span<const unsigned> types);

 private:
  std::set<std::pair<const postgres::PgConnection*, std::string>> prepared_;
};

// The ASCII letters for translate(), which lowers them whatever the
// database's collation: a tag is found by its name in ASCII lower case.
inline constexpr std::string_view kUpperLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kLowerLetters = "abcdefghijklmnopqrstuvwxyz";
// `expression` in ASCII lower case, compared bytewise: a text.
std::string AsciiLowerSql(std::string_view expression);

// The row limit of a request as the fourth parameter: NULL for none.
void AddLimit(WindowStatement& statement, const SampleRequest& request, bool exact);

}  // namespace quorvel::tables
