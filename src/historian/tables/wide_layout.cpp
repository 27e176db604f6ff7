// The wide layout: one row per time, one column per tag, whose name is the
// tag's; a tag's quality, where the description gives a suffix, in the
// column of its name and the suffix.

#include <algorithm>
#include <string>
#include <utility>

#include "historian/postgres/binary_form.h"
#include "historian/tables/table_catalog.h"
#include "historian/tables/table_layout.h"
#include "platform/error.h"
#include "text/ascii_case.h"

namespace quorvel::tables {
namespace {

using postgres::Param;
using postgres::PgConnection;

constexpr std::string_view kQualityTypes =
    "smallint, integer, bigint, numeric(p,0) with p <= 18, text, varchar, char";

std::string Selected(const PgConnection& connection, const CatalogColumn& column) {
  std::string quoted = connection.QuoteIdentifier(column.name);
  if (ReadAsBigint(column.type)) return "(" + quoted + ")::pg_catalog.int8";
  return quoted;
}

class WideLayout final : public TableLayout {
 public:
  WideLayout(PgConnection& connection, const SourceDescription& source, const ZoneRules* zone)
      : source_(source), table_(LookUpTable(connection, source, source.samples)) {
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
      if (name == time_name_) continue;
      // A column of a tag's name and the suffix is that tag's quality.
      if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix) &&
          is_column(std::string_view(name).substr(0, name.size() - suffix.size()))) {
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

  void Prepare(PgConnection& connection) override { static_cast<void>(connection); }

  FoundTag Find(PgConnection& connection, std::string_view name) override {
    static_cast<void>(connection);
    const CatalogColumn* found = nullptr;
    std::size_t index = 0;
    for (const std::size_t i : tags_) {
      const CatalogColumn& column = table_.columns[i];
      if (column.name == name) {
        found = &column;
        index = i;
        break;
      }
      if (found == nullptr && EqualsIgnoringAsciiCase(column.name, name)) {
        found = &column;
        index = i;
      }
    }
    FoundTag tag;
    if (found == nullptr) return tag;
    const std::optional<ColumnForm> form = FormOf(found->type);
    const std::optional<ValueType> type = form ? ValueTypeOf(*form) : std::nullopt;
    if (!type) RefuseType(source_, source_.samples.line, *found, "value", kValueColumnTypes);
    tag.presence = TagPresence::kHeld;
    tag.name = found->name;
    tag.type = *type;
    tag.shape.time = time_;
    tag.shape.value = *form;
    tag.keys.push_back(std::to_string(index));
    if (const CatalogColumn* quality = QualityOf(*found)) {
      const std::optional<ColumnForm> quality_form = FormOf(quality->type);
      if (!quality_form ||
          !(*quality_form == ColumnForm::kInt2 || *quality_form == ColumnForm::kInt4 ||
            *quality_form == ColumnForm::kInt8 || *quality_form == ColumnForm::kText)) {
        RefuseType(source_, source_.quality_suffix.line, *quality, "quality", kQualityTypes);
      }
      tag.shape.has_quality = true;
      tag.shape.quality = *quality_form;
    }
    return tag;
  }

  std::vector<WindowStatement> Windows(PgConnection& connection, const FoundTag& tag,
                                       const SampleRequest& request) override {
    const std::size_t index = std::stoul(tag.keys.front());
    const bool backward = request.direction == Direction::kBackward;
    WindowStatement statement;
    statement.statement =
        "quorvel_source_wide_" + tag.keys.front() + (backward ? "_backward" : "_forward");
    const unsigned types[] = {time_.bound_oid(), time_.bound_oid(), kInt8TypeOid};
    if (!prepared_.Ensure(connection, statement.statement, WindowSql(connection, index, backward),
                          types)) {
      return {};
    }
    std::string first;
    std::string last;
    time_.AppendBounds(request.range, first, last);
    statement.Add(std::move(first), Param::Form::kBinary);
    statement.Add(std::move(last), Param::Form::kBinary);
    AddLimit(statement, request, time_.exact());
    std::vector<WindowStatement> statements;
    statements.push_back(std::move(statement));
    return statements;
  }

  std::vector<ListedTag> List(PgConnection& connection) override {
    static_cast<void>(connection);
    std::vector<ListedTag> tags;
    for (const std::size_t i : tags_) {
      const CatalogColumn& column = table_.columns[i];
      const std::optional<ColumnForm> form = FormOf(column.type);
      tags.push_back({column.name, form ? ValueTypeOf(*form) : std::nullopt, column.type.sql_name});
    }
    return tags;
  }

  std::vector<std::string> IndexAdvice(PgConnection& connection) override {
    const CatalogColumn* time = nullptr;
    for (const CatalogColumn& column : table_.columns) {
      if (column.name == time_name_) time = &column;
    }
    std::optional<std::string> advice = tables::IndexAdvice(connection, table_, {time});
    if (!advice) return {};
    return {std::move(*advice)};
  }

 private:
  const CatalogColumn* QualityOf(const CatalogColumn& tag) const {
    if (!source_.quality_suffix.given()) return nullptr;
    const std::string name = tag.name + source_.quality_suffix.name;
    for (const CatalogColumn& column : table_.columns) {
      if (column.name == name) return &column;
    }
    return nullptr;
  }

  // A NULL in the tag's column is no sample of it.
  std::string WindowSql(const PgConnection& connection, std::size_t index, bool backward) const {
    const CatalogColumn& column = table_.columns[index];
    const std::string direction = backward ? " DESC" : " ASC";
    const std::string time = connection.QuoteIdentifier(time_name_);
    std::string sql = "SELECT " + time + ", " + Selected(connection, column);
    if (const CatalogColumn* quality = QualityOf(column)) {
      sql += ", " + Selected(connection, *quality);
    }
    sql += " FROM " + table_.quoted + " WHERE " + time + " BETWEEN $1 AND $2 AND " +
           connection.QuoteIdentifier(column.name) + " IS NOT NULL ORDER BY " + time + direction;
    for (const std::string& key : table_.primary_key) {
      if (key != time_name_) sql += ", " + connection.QuoteIdentifier(key) + direction;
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

std::unique_ptr<TableLayout> MakeWideLayout(PgConnection& connection,
                                            const SourceDescription& source,
                                            const ZoneRules* zone) {
  return std::make_unique<WideLayout>(connection, source, zone);
}

}  // namespace quorvel::tables
