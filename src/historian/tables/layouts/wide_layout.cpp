// The wide layout: one row per time, one column per tag, whose name is the
// tag's; a tag's quality, where the description gives a suffix, in the
// column of its name and the suffix.

#include <algorithm>
#include <string>
#include <utility>

#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/table_catalog.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel::tables {
namespace {

// Shown when a quality column is refused. Find decides by the column's form (kInt2, kInt4, kInt8
// or kText), so a change there must be made here too.
constexpr std::string_view kQualityTypes =
    "smallint, integer, bigint, numeric(p,0) with p <= 18, text, varchar, char";

// Looks the table up once, in the constructor, and keeps the tags as indexes into its columns.
// Find turns a name into such an index and stores it as the tag's key; Windows turns the key back
// into a column and builds the statement. The keys hold because table_ doesn't change after
// construction.
class WideLayout final : public TableLayout {
 public:
  // Keeps a reference to the source description, which must outlive the layout. The members are
  // set in the order of their declaration, so table_ is ready when the body searches it.
  WideLayout(SqlSession& session, const SourceDescription& source, const ZoneRules* zone)
      : source_(source), table_(LookUpTable(session, source, source.samples)) {
    const CatalogColumn& time = ColumnOf(source, table_, source.time);
    time_ = TimeColumnOf(source, time.type, source.time, zone);
    time_name_ = time.name;
    const std::string& suffix = source.quality_suffix.name;
    const auto is_column = [this](std::string_view name) {
      return std::any_of(table_.columns.begin(), table_.columns.end(),
                         [name](const CatalogColumn& column) { return column.name == name; });
    };
    for (std::size_t i = 0; i < table_.columns.size(); ++i) {
      const std::string& name = table_.columns[i].name;
      // The time column is no tag, whatever its type.
      if (name == time_name_) continue;
      // A column of a tag's name and the suffix is that tag's quality.
      if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix) &&
          is_column(std::string_view(name).substr(0, name.size() - suffix.size()))) {
        // With the suffix _q and the columns temp, temp_q and rpm_q, temp_q is left out as the
        // quality of temp, while rpm_q stays a tag since there is no column rpm. A column named
        // just _q stays a tag as well, as nothing is left before the suffix.
        continue;
      }
      tags_.push_back(i);
    }
    // Bytewise, so that of names that differ in ASCII case only every run
    // finds the same.
    std::sort(tags_.begin(), tags_.end(), [this](std::size_t a, std::size_t b) {
      return table_.columns[a].name < table_.columns[b].name;
    });
  }

  // Nothing to do ahead of time: the columns are known since construction, and Windows prepares a
  // statement when a tag is read.
  void Prepare(SqlSession& session) override { static_cast<void>(session); }

  // Returns a FoundTag as constructed, without keys, where no column matches. Windows must not be
  // called with such a tag, as it takes the first key.
  FoundTag Find(SqlSession& session, std::string_view name) override {
    static_cast<void>(session);
    const CatalogColumn* found = nullptr;
    std::size_t index = 0;
    // Columns whose names differ in ASCII case only are one tag: the first
    // bytewise.
    for (const std::size_t i : tags_) {
      const CatalogColumn& column = table_.columns[i];
      if (EqualsIgnoringAsciiCase(column.name, name)) {
        found = &column;
        index = i;
        break;
      }
    }
    FoundTag tag;
    if (found == nullptr) return tag;
    const std::optional<ColumnForm> form = FormOf(found->type);
    const std::optional<ValueType> type = form ? ValueTypeOf(*form) : std::nullopt;
    // An unreadable type is refused when its tag is asked for and not in the constructor, so one
    // such column doesn't keep the others from being read. RefuseType must not return: *type and
    // *form are read below.
    if (!type) RefuseType(source_, source_.samples.line, *found, "value", kValueColumnTypes);
    tag.presence = TagPresence::kHeld;
    tag.name = found->name;
    tag.type = *type;
    tag.shape.time = time_;
    tag.shape.value = *form;
    tag.shape.value_by_class = found->type.by_stored_class;
    // The column's index in decimal, 3 as "3", serves both as the key and as a part of the
    // statement's name.
    tag.keys.push_back(std::to_string(index));
    // Without a quality column the shape's quality fields are left as they were, and WindowSql,
    // which asks QualityOf as well, selects none. The shape and the selected columns must agree.
    if (const CatalogColumn* quality = QualityOf(*found)) {
      const std::optional<ColumnForm> quality_form = FormOf(quality->type);
      if (!quality_form ||
          !(*quality_form == ColumnForm::kInt2 || *quality_form == ColumnForm::kInt4 ||
            *quality_form == ColumnForm::kInt8 || *quality_form == ColumnForm::kText)) {
        RefuseType(source_, source_.quality_suffix.line, *quality, "quality", kQualityTypes);
      }
      tag.shape.has_quality = true;
      tag.shape.quality = *quality_form;
      tag.shape.quality_by_class = quality->type.by_stored_class;
    }
    return tag;
  }

  // Gives one statement at most, as a single table holds all times. Index 3 read backward is
  // quorvel_source_wide_3_backward: the direction is part of the name because it changes the ORDER
  // BY, while range and limit are parameters.
  std::vector<WindowStatement> Windows(SqlSession& session, const FoundTag& tag,
                                       const SampleRequest& request) override {
    const std::size_t index = std::stoul(tag.keys.front());
    const bool backward = request.direction == Direction::kBackward;
    WindowStatement statement;
    statement.statement =
        "quorvel_source_wide_" + tag.keys.front() + (backward ? "_backward" : "_forward");
    // The types of $1, $2 and $3 in WindowSql: the two bounds and the limit.
    const unsigned types[] = {time_.bound_oid(), time_.bound_oid(), kInt8TypeOid};
    if (!prepared_.Ensure(session, statement.statement, WindowSql(session, index, backward),
                          types)) {
      // No statement is given out where Ensure reports failure, since running its name would need
      // it prepared.
      return {};
    }
    // The order of the parameters is fixed by the SQL: first bound, last bound, and then AddLimit
    // for the limit in $3.
    auto [first, last] = time_.Bounds(request.range);
    statement.params.push_back(std::move(first));
    statement.params.push_back(std::move(last));
    AddLimit(session, statement, request, time_.exact());
    std::vector<WindowStatement> statements;
    statements.push_back(std::move(statement));
    return statements;
  }

  std::vector<ListedTag> List(SqlSession& session) override {
    static_cast<void>(session);
    std::vector<ListedTag> tags;
    for (const std::size_t i : tags_) {
      const CatalogColumn& column = table_.columns[i];
      const std::optional<ColumnForm> form = FormOf(column.type);
      // A column whose type can't be read is listed all the same, with an empty type and its SQL
      // name, where Find would refuse it.
      tags.push_back(
          {column.name, form ? ValueTypeOf(*form) : std::nullopt, column.type.sql_name, {}});
    }
    // The tags go in bytewise, the order in which Find takes its first match.
    return OneTagForEachAsciiCase(std::move(tags));
  }

  std::vector<std::string> DoubleColumns(SqlSession& session) override {
    static_cast<void>(session);
    std::vector<std::string> columns;
    for (const std::size_t i : tags_) {
      const CatalogColumn& column = table_.columns[i];
      // A column without a form compares unequal to kFloat8 and is passed over. Time and paired
      // quality columns are not in tags_ and so don't appear.
      if (FormOf(column.type) == ColumnForm::kFloat8) {
        columns.push_back(table_.written + "." + column.name);
      }
    }
    return columns;
  }

  std::vector<std::string> IndexAdvice(SqlSession& session) override {
    const CatalogColumn* time = nullptr;
    for (const CatalogColumn& column : table_.columns) {
      // This finds a column, since time_name_ was copied from one of this table, so the pointer
      // passed on isn't null.
      if (column.name == time_name_) time = &column;
    }
    // The qualifier is needed: inside the class the plain name would mean this method.
    std::optional<std::string> advice = tables::IndexAdvice(session, table_, {time});
    if (!advice) return {};
    return {std::move(*advice)};
  }

 private:
  // Matches the exact spelling: with the suffix _q, Temp has its quality in Temp_q and not in
  // temp_q. Null means that no suffix was given or that the tag has no such column.
  const CatalogColumn* QualityOf(const CatalogColumn& tag) const {
    if (!source_.quality_suffix.given()) return nullptr;
    const std::string name = tag.name + source_.quality_suffix.name;
    for (const CatalogColumn& column : table_.columns) {
      if (column.name == name) return &column;
    }
    return nullptr;
  }

  // A NULL in the tag's column is no sample of it.
  std::string WindowSql(const SqlSession& session, std::size_t index, bool backward) const {
    // The result's columns are the time, the value and, where there is one, the quality, in the
    // order the row readers count on. For a time t and a tag temp the condition reads "t" BETWEEN
    // $1 AND $2 AND "temp" IS NOT NULL.
    const CatalogColumn& column = table_.columns[index];
    const std::string direction = backward ? " DESC" : " ASC";
    const std::string time = session.QuoteIdentifier(time_name_);
    std::string sql = "SELECT " + time + ", " + Selected(session, column);
    if (const CatalogColumn* quality = QualityOf(column)) {
      sql += ", " + Selected(session, *quality);
    }
    sql += " FROM " + table_.quoted + " WHERE " + time + " BETWEEN $1 AND $2 AND " +
           session.QuoteIdentifier(column.name) + " IS NOT NULL ORDER BY " + time + direction;
    // The rest of the primary key settles the order of rows with equal times. It takes the same
    // direction as the time, so that backward is the reverse of forward and a limit cuts at a
    // definite row.
    for (const std::string& key : table_.primary_key) {
      if (key != time_name_) sql += ", " + session.QuoteIdentifier(key) + direction;
    }
    return sql + " LIMIT $3";
  }

  const SourceDescription& source_;
  CatalogTable table_;
  TimeColumn time_;
  std::string time_name_;
  std::vector<std::size_t> tags_;  // the columns that are tags, by name
  PreparedOnce prepared_;
};

}  // namespace

// The layout refers to source after this returns, so the caller keeps it alive as long as the
// layout.
std::unique_ptr<TableLayout> MakeWideLayout(SqlSession& session, const SourceDescription& source,
                                            const ZoneRules* zone) {
  return std::make_unique<WideLayout>(session, source, zone);
}

}  // namespace quorvel::tables
