// The rows layout: one row per sample, the tag named in the row or by a
// key of a tag table.

#include <string>
#include <utility>

#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/table_catalog.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel::tables {
namespace {

constexpr char kTagStatement[] = "quorvel_source_tag";
constexpr char kSpellingStatement[] = "quorvel_source_spelling";
constexpr char kForwardStatement[] = "quorvel_source_forward";
constexpr char kBackwardStatement[] = "quorvel_source_backward";

// Shown in the refusal only: the check itself is the comparison of forms in the constructor, so
// the two have to change together.
constexpr std::string_view kQualityTypes =
    "smallint, integer, bigint, numeric(p,0) with p <= 18, text, varchar, char";

// The constructor checks the described columns and builds the SQL texts. Prepare must then run on
// a connection before Find or Windows can work there, since both run statements by name. List
// sends its SQL directly and needs no preparation.
class RowsLayout final : public TableLayout {
 public:
  RowsLayout(SqlSession& session, const SourceDescription& source, const ZoneRules* zone) {
    samples_ = LookUpTable(session, source, source.samples);
    const CatalogTable& samples = samples_;
    const CatalogColumn& tag = ColumnOf(source, samples, source.tag);
    const CatalogColumn& time = ColumnOf(source, samples, source.time);
    tag_column_ = tag;
    time_column_ = time;
    const CatalogColumn& value = ColumnOf(source, samples, source.value);
    shape_.time = TimeColumnOf(source, time.type, source.time, zone);
    // Two steps can fail: the column's type has no form, or its form has no value type. Both leave
    // `type` empty and end in the same refusal, and the dereferences below rely on RefuseType not
    // returning.
    const std::optional<ColumnForm> value_form = FormOf(value.type);
    const std::optional<ValueType> type = value_form ? ValueTypeOf(*value_form) : std::nullopt;
    if (!type) RefuseType(source, source.value.line, value, "value", kValueColumnTypes);
    shape_.value = *value_form;
    value_column_ = value.name;
    shape_.value_by_class = value.type.by_stored_class;
    type_ = *type;
    // The columns come in the order RowShape describes: time, value, then quality. Selected may
    // put a class column before the value or the quality, which the shape's by_class flags record.
    std::string columns = SelectedTime(session, time) + ", " + Selected(session, value);
    if (source.quality.given()) {
      const CatalogColumn& quality = ColumnOf(source, samples, source.quality);
      const std::optional<ColumnForm> form = FormOf(quality.type);
      if (!form || !(*form == ColumnForm::kInt2 || *form == ColumnForm::kInt4 ||
                     *form == ColumnForm::kInt8 || *form == ColumnForm::kText)) {
        RefuseType(source, source.quality.line, quality, "quality", kQualityTypes);
      }
      shape_.has_quality = true;
      shape_.quality = *form;
      shape_.quality_by_class = quality.type.by_stored_class;
      columns += ", " + Selected(session, quality);
    }
    const std::string quoted_tag = session.QuoteIdentifier(tag.name);
    const std::string quoted_time = session.QuoteIdentifier(time.name);
    // $1 of the window statements is compared with the sample table's tag column, so it is bound
    // with that column's type, even when the names are kept in a tag table.
    tag_oid_ = tag.type.oid;
    if (source.tags) {
      const CatalogTable tags = LookUpTable(session, source, *source.tags);
      const CatalogColumn& key = ColumnOf(source, tags, source.tag_key);
      const CatalogColumn& name = ColumnOf(source, tags, source.tag_name);
      // An empty optional also differs from kText, so a type without a form is refused here too.
      if (FormOf(name.type) != ColumnForm::kText) {
        RefuseType(source, source.tag_name.line, name, "tag name", "text, varchar, char");
      }
      const std::string quoted_key = session.QuoteIdentifier(key.name);
      const std::string quoted_name = session.QuoteIdentifier(name.name);
      // Names that differ in ASCII case only are one tag: the first by
      // name and key is read.
      tag_sql_ = "SELECT " + session.AsText(quoted_key) + ", " + session.AsText(quoted_name) +
                 " FROM " + tags.quoted + " WHERE " +
                 session.Equal(session.AsciiLower(quoted_name), "$1") + " ORDER BY " +
                 session.Bytewise(quoted_name) + ", " + quoted_key + " LIMIT 1";
      tag_types_ = {kTextTypeOid};
      // Bytewise order is what OneTagForEachAsciiCase needs to keep the first spelling as the tag,
      // the same one that tag_sql_ picks with its ORDER BY and LIMIT 1.
      list_sql_ =
          "SELECT " + session.Bytewise(quoted_name) + " FROM " + tags.quoted + " ORDER BY 1";
    } else {
      if (FormOf(tag.type) != ColumnForm::kText) {
        RefuseType(source, source.tag.line, tag, "tag", "text, varchar, char");
      }
      // The name as written first (an index finds it), else the first
      // spelling (bytewise) that differs from it in ASCII case only: two
      // statements, as a server may work out both parts of a union before
      // its limit (MariaDB does), and the second reads the whole table.
      const std::string spelling =
          "SELECT " + session.AsText(quoted_tag) + " AS name FROM " + samples.quoted + " WHERE ";
      tag_sql_ = spelling + session.SameKey(tag, "$1") + " LIMIT 1";
      tag_types_ = {tag_oid_};
      // $1 arrives already lowered by Find, so only the column's side is lowered in SQL.
      spelling_sql_ = spelling + session.Equal(session.AsciiLower(quoted_tag), "$1") +
                      " ORDER BY " + session.Bytewise(quoted_tag) + " LIMIT 1";
      name_in_rows_ = true;
      list_sql_ = "SELECT DISTINCT " + session.Bytewise(quoted_tag) + " FROM " + samples.quoted +
                  " ORDER BY 1";
    }
    // Rows of one time come in the table's own key order, so that every
    // run gives them alike.
    const auto window_sql = [&](std::string_view direction) {
      // Both directions take the same parameters: $1 the tag's key, $2 and $3 the time bounds,
      // both inclusive, and $4 the limit. Windows has to push them in this order.
      std::string sql = "SELECT " + columns + " FROM " + samples.quoted + " WHERE " +
                        session.SameKey(tag, "$1") + " AND " + quoted_time +
                        " BETWEEN $2 AND $3 ORDER BY " + quoted_time + " " + std::string(direction);
      for (const std::string& key : samples.primary_key) {
        // Within a window the tag is fixed and the time already leads the sort, so neither could
        // break a tie. A primary key of (tag, time, seq) adds only seq, in the direction of the
        // time.
        if (key == tag.name || key == time.name) continue;
        sql += ", " + session.QuoteIdentifier(key) + " " + std::string(direction);
      }
      return sql + " LIMIT $4";
    };
    forward_sql_ = window_sql("ASC");
    backward_sql_ = window_sql("DESC");
  }

  void Prepare(SqlSession& session) override {
    session.Prepare(kTagStatement, tag_sql_, tag_types_);
    if (name_in_rows_) {
      const unsigned spelling_types[] = {kTextTypeOid};
      session.Prepare(kSpellingStatement, spelling_sql_, spelling_types);
    }
    // One type for each of $1 to $4, in the order window_sql numbers them.
    const unsigned types[] = {tag_oid_, shape_.time.bound_oid(), shape_.time.bound_oid(),
                              kInt8TypeOid};
    session.Prepare(kForwardStatement, forward_sql_, types);
    session.Prepare(kBackwardStatement, backward_sql_, types);
  }

  FoundTag Find(SqlSession& session, std::string_view name) override {
    FoundTag tag;
    const SqlParam key[] = {SqlParam::Text(AsciiLowerCase(name))};
    std::unique_ptr<SqlRows> found;
    if (name_in_rows_) {
      const SqlParam as_written[] = {SqlParam::Text(name)};
      found = session.RunPrepared(kTagStatement, as_written);
      // With PUMP1 and Pump1 both stored, a request for Pump1 is answered by the first statement,
      // while pump1 finds no row there and gets PUMP1, the first of the two bytewise.
      if (found->rows() == 0) found = session.RunPrepared(kSpellingStatement, key);
    } else {
      found = session.RunPrepared(kTagStatement, key);
    }
    const SqlRows& result = *found;
    // No row is no error: the tag goes back with its default presence, kNotHeld.
    if (result.rows() == 0) return tag;
    tag.presence = TagPresence::kHeld;
    tag.type = type_;
    tag.shape = shape_;
    // The key pushed here becomes $1 of the window. A name in the rows is its own key, in the
    // stored spelling rather than the one asked for; with a tag table it is the text of the key
    // column.
    if (name_in_rows_) {
      tag.name = result.Text(0, 0);
      tag.keys.push_back(tag.name);
    } else {
      tag.keys.emplace_back(result.Text(0, 0));
      tag.name = result.Text(0, 1);
    }
    return tag;
  }

  std::vector<WindowStatement> Windows(SqlSession& session, const FoundTag& tag,
                                       const SampleRequest& request) override {
    WindowStatement statement;
    statement.statement =
        request.direction == Direction::kBackward ? kBackwardStatement : kForwardStatement;
    statement.params.push_back(SqlParam::Text(tag.keys.front()));
    auto [first, last] = shape_.time.Bounds(request.range);
    statement.params.push_back(std::move(first));
    statement.params.push_back(std::move(last));
    AddLimit(session, statement, request, shape_.time.exact());
    std::vector<WindowStatement> statements;
    statements.push_back(std::move(statement));
    return statements;
  }

  std::vector<ListedTag> List(SqlSession& session) override {
    const std::unique_ptr<SqlRows> rows = session.Run(list_sql_, {});
    std::vector<ListedTag> tags;
    for (int row = 0; row < rows->rows(); ++row) {
      tags.push_back({std::string(rows->Text(row, 0)), type_, {}, {}});
    }
    // Names in the rows are each a tag; a tag table's that differ in ASCII
    // case only are one.
    if (name_in_rows_) return tags;
    return OneTagForEachAsciiCase(std::move(tags));
  }

  std::vector<std::string> DoubleColumns(SqlSession& session) override {
    static_cast<void>(session);
    if (type_ != ValueType::kDouble) return {};
    return {samples_.written + "." + value_column_};
  }

  std::vector<std::string> IndexAdvice(SqlSession& session) override {
    // The qualifier is needed because the member of the same name hides the free function. The tag
    // is passed before the time, matching a window that fixes the tag and takes a range of times.
    std::optional<std::string> advice =
        tables::IndexAdvice(session, samples_, {&tag_column_, &time_column_});
    if (!advice) return {};
    return {std::move(*advice)};
  }

 private:
  CatalogTable samples_;
  CatalogColumn tag_column_;
  CatalogColumn time_column_;
  std::string value_column_;
  std::string list_sql_;
  RowShape shape_;
  ValueType type_ = ValueType::kDouble;
  unsigned tag_oid_ = kTextTypeOid;
  // True when the description gives no tag table. It decides which lookup statements exist, what
  // their $1 is and which result column holds the name, so Prepare, Find and List branch on it.
  bool name_in_rows_ = false;
  std::string tag_sql_;
  std::string spelling_sql_;  // name in the rows
  std::vector<unsigned> tag_types_;
  std::string forward_sql_;
  std::string backward_sql_;
};

}  // namespace

std::unique_ptr<TableLayout> MakeRowsLayout(SqlSession& session, const SourceDescription& source,
                                            const ZoneRules* zone) {
  return std::make_unique<RowsLayout>(session, source, zone);
}

}  // namespace quorvel::tables
