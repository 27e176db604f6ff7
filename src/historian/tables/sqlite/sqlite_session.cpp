#include "src/historian/tables/sqlite/sqlite_session.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "src/historian/tables/table_catalog.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/time/utc_time.h"

namespace quorvel::tables {
namespace {

// The rows of a small statement, held whole: each value's text and its
// 64-bit integer, as SQLite converts them.
class HeldRows final : public SqlRows {
 public:
  explicit HeldRows(Statement& statement) {
    const int columns = statement.ColumnCount();
    while (statement.Step()) {
      std::vector<Cell>& row = rows_.emplace_back();
      for (int column = 0; column < columns; ++column) {
        row.push_back(Cell{statement.IsNull(column), std::string(statement.ColumnText(column)),
                           statement.ColumnInt64(column)});
      }
    }
  }
  int rows() const override { return static_cast<int>(rows_.size()); }
  bool IsNull(int row, int column) const override { return Of(row, column).null; }
  std::string_view Text(int row, int column) const override { return Of(row, column).text; }
  std::int64_t Int64(int row, int column) const override { return Of(row, column).number; }

 private:
  struct Cell {
    bool null = true;
    std::string text;
    std::int64_t number = 0;
  };
  const Cell& Of(int row, int column) const {
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
  std::vector<std::vector<Cell>> rows_;
};

// Clears the bindings when done, so that no statement keeps pointing at
// texts that are gone.
class Bound {
 public:
  explicit Bound(Statement& statement) : statement_(statement) {}
  ~Bound() {
    statement_.Reset();
    statement_.ClearBindings();
  }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

 private:
  Statement& statement_;
};

}  // namespace

std::string SqliteSession::QuoteIdentifier(std::string_view name) const {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  return quoted + "\"";
}

std::string SqliteSession::AsInt64(std::string_view expression) const {
  return "CAST(" + std::string(expression) + " AS INTEGER)";
}

std::string SqliteSession::AsText(std::string_view expression) const {
  return "CAST(" + std::string(expression) + " AS TEXT)";
}

std::string SqliteSession::AsFloat8(std::string_view expression) const {
  return "CAST(" + std::string(expression) + " AS REAL)";
}

std::string SqliteSession::StoredClass(std::string_view expression) const {
  return "typeof(" + std::string(expression) + ")";
}

// SQLite's REPLACE matches bytewise.
std::string SqliteSession::AsciiLower(std::string_view expression) const {
  return ReplacedAsciiLetters(AsText(expression));
}

std::string SqliteSession::Bytewise(std::string_view expression) const {
  return AsText(expression) + " COLLATE BINARY";
}

std::string SqliteSession::Equal(std::string_view left, std::string_view right) const {
  return std::string(left) + " = " + std::string(right) + " COLLATE BINARY";
}

// SQLite uses an index for the bytewise comparison itself when the
// column's collation is BINARY, its default.
std::string SqliteSession::SameKey(const CatalogColumn& column, std::string_view param) const {
  return Equal(QuoteIdentifier(column.name), param);
}

SqlParam SqliteSession::NoLimit() const {
  return SqlParam::Int64(std::numeric_limits<std::int64_t>::max());
}

std::string SqliteSession::SchemaOf(const TableName& name) const {
  return name.schema.empty() ? "main" : name.schema;
}

std::optional<CatalogTable> SqliteSession::FindTable(const TableName& name) {
  const SqlParam table_params[] = {SqlParam::Text(SchemaOf(name)), SqlParam::Text(name.table)};
  const std::unique_ptr<SqlRows> found =
      Run("SELECT type FROM pragma_table_list WHERE " + Equal("schema", "$1") + " AND " +
              Equal("name", "$2"),
          table_params);
  if (found->rows() == 0) return std::nullopt;
  CatalogTable table;
  table.name = name;
  table.written = name.Written();
  table.quoted = QuotedTable(*this, name);
  table.is_view = found->Text(0, 0) == "view";
  const SqlParam column_params[] = {SqlParam::Text(name.table), SqlParam::Text(SchemaOf(name))};
  const std::unique_ptr<SqlRows> columns =
      Run("SELECT name, type, pk FROM pragma_table_info($1, $2) ORDER BY cid", column_params);
  std::vector<std::pair<std::int64_t, std::string>> key;
  for (int row = 0; row < columns->rows(); ++row) {
    CatalogColumn column;
    column.name = columns->Text(row, 0);
    column.type = SqliteColumnType(std::string(columns->Text(row, 1)));
    column.number = row + 1;
    if (columns->Int64(row, 2) > 0) key.emplace_back(columns->Int64(row, 2), column.name);
    table.columns.push_back(std::move(column));
  }
  std::sort(key.begin(), key.end());
  for (auto& [position, column] : key) table.primary_key.push_back(std::move(column));
  return table;
}

std::string SqliteSession::CreateIndex(const CatalogTable& table,
                                       const std::vector<const CatalogColumn*>& columns) const {
  return CreateNamedIndex(*this, table, columns);
}

// The indexes' columns by SQLite's pragmas; a rowid table's INTEGER
// PRIMARY KEY is its rowid, the table itself ordered by it.
bool SqliteSession::HasIndexStartingWith(const CatalogTable& table,
                                         const std::vector<const CatalogColumn*>& leading) {
  const SqlParam params[] = {SqlParam::Text(table.name.table),
                             SqlParam::Text(SchemaOf(table.name))};
  const std::unique_ptr<SqlRows> rows =
      Run("SELECT il.name, ii.name FROM pragma_index_list($1, $2) AS il "
          "JOIN pragma_index_info(il.name, $2) AS ii ORDER BY il.name, ii.seqno",
          params);
  std::map<std::string, std::vector<std::string>> indexes;
  for (int row = 0; row < rows->rows(); ++row) {
    indexes[std::string(rows->Text(row, 0))].emplace_back(rows->Text(row, 1));
  }
  if (table.primary_key.size() == 1 && leading.size() == 1 &&
      leading.front()->name == table.primary_key.front() &&
      AsciiLowerCase(leading.front()->type.sql_name) == "integer") {
    const SqlParam list_params[] = {SqlParam::Text(SchemaOf(table.name)),
                                    SqlParam::Text(table.name.table)};
    const std::unique_ptr<SqlRows> kind =
        Run("SELECT wr FROM pragma_table_list WHERE " + Equal("schema", "$1") + " AND " +
                Equal("name", "$2"),
            list_params);
    if (kind->rows() == 1 && kind->Int64(0, 0) == 0) return true;
  }
  return std::any_of(indexes.begin(), indexes.end(), [&](const auto& index) {
    const std::vector<std::string>& columns = index.second;
    if (columns.size() < leading.size()) return false;
    for (std::size_t i = 0; i < leading.size(); ++i) {
      if (columns[i] != leading[i]->name) return false;
    }
    return true;
  });
}

SqliteSession::Prepared SqliteSession::PrepareText(std::string_view sql) {
  Prepared prepared{database_.Prepare(sql), {}};
  const int count = prepared.statement.ParameterCount();
  for (int index = 1; index <= count; ++index) {
    const std::string_view name = prepared.statement.ParameterName(index);
    int number = 0;
    const char* end = name.data() + name.size();
    const bool numbered = name.size() >= 2 && name.front() == '$' &&
                          std::from_chars(name.data() + 1, end, number).ptr == end && number >= 1;
    if (!numbered) {
      throw Error("SQLite statement with a parameter that is no $n (" + std::string(name) +
                  "): " + std::string(sql));
    }
    prepared.order.push_back(number - 1);
  }
  return prepared;
}

void SqliteSession::Bind(Prepared& prepared, std::span<const SqlParam> params) {
  Statement& statement = prepared.statement;
  statement.Reset();
  for (std::size_t i = 0; i < prepared.order.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const auto number = static_cast<std::size_t>(prepared.order[i]);
    if (number >= params.size()) {
      throw Error("SQLite statement with " + std::to_string(prepared.order.size()) +
                  " parameters given " + std::to_string(params.size()));
    }
    const SqlParam& param = params[number];
    switch (param.kind) {
      case SqlParam::Kind::kNull:
        statement.BindNull(index);
        break;
      case SqlParam::Kind::kText:
        statement.BindText(index, param.text);
        break;
      // SQLite has no type of time stamps: a time is its integer.
      case SqlParam::Kind::kInt64:
      case SqlParam::Kind::kTime:
        statement.BindInt64(index, param.number);
        break;
    }
  }
}

void SqliteSession::Prepare(const std::string& name, const std::string& sql,
                            std::span<const unsigned> types) {
  static_cast<void>(types);
  prepared_.insert_or_assign(name, PrepareText(sql));
}

Statement& SqliteSession::Start(const std::string& name, std::span<const SqlParam> params) {
  const auto found = prepared_.find(name);
  if (found == prepared_.end()) throw Error("the SQLite statement " + name + " was not prepared");
  Bind(found->second, params);
  return found->second.statement;
}

std::unique_ptr<SqlRows> SqliteSession::RunPrepared(const std::string& name,
                                                    std::span<const SqlParam> params) {
  Statement& statement = Start(name, params);
  const Bound bound(statement);
  return std::make_unique<HeldRows>(statement);
}

std::unique_ptr<SqlRows> SqliteSession::Run(std::string_view sql,
                                            std::span<const SqlParam> params) {
  Prepared prepared = PrepareText(sql);
  Bind(prepared, params);
  const Bound bound(prepared.statement);
  return std::make_unique<HeldRows>(prepared.statement);
}

namespace {

// A value selected in its own form (cast by the layout): a time stamp
// stored as ISO text is read as one, as UTC; any other value as stored.
StoredValue ValueOfForm(const Statement& statement, int column, ColumnForm form) {
  StoredValue value = statement.ColumnValue(column);
  const auto* text = std::get_if<std::string_view>(&value);
  if ((form == ColumnForm::kInstant || form == ColumnForm::kLocal) && text != nullptr) {
    try {
      return ParseIsoTime(*text);
    } catch (const Error&) {
      // Not a time: the value rules make it an error value.
    }
  }
  if (form == ColumnForm::kBool) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      return std::int64_t{*number != 0 ? 1 : 0};
    }
  }
  return value;
}

StoredValue ReadValue(const Statement& statement, ColumnForm form, bool by_class, int& column) {
  // The class column before the value tells what SQLite's own value tells.
  if (by_class) ++column;
  const int value_column = column++;
  if (by_class) return statement.ColumnValue(value_column);
  return ValueOfForm(statement, value_column, form);
}

}  // namespace

std::int64_t ReadSqliteRow(const RowShape& shape, const Statement& statement,
                           StoredSample& sample) {
  const std::int64_t count = statement.ColumnInt64(0);
  sample.utc_us = shape.time.UtcOf(count);
  int column = 1;
  if (shape.choices.empty()) {
    sample.value = ReadValue(statement, shape.value, shape.value_by_class, column);
  } else {
    // The index of the value's column, then a column for each choice.
    const StoredValue index = statement.ColumnValue(column++);
    const auto* choice = std::get_if<std::int64_t>(&index);
    if (choice == nullptr || *choice < 0 ||
        *choice >= static_cast<std::int64_t>(shape.choices.size())) {
      throw Error("SQLite: a window's row names no value column");
    }
    for (std::size_t i = 0; i < shape.choices.size(); ++i) {
      const RowShape::ValueChoice& candidate = shape.choices[i];
      if (i != static_cast<std::size_t>(*choice)) {
        column += candidate.by_class ? 2 : 1;
        continue;
      }
      sample.value = ReadValue(statement, candidate.form, candidate.by_class, column);
      sample.type = candidate.type;
    }
  }
  sample.quality = shape.has_quality
                       ? ReadValue(statement, shape.quality, shape.quality_by_class, column)
                       : StoredValue(kGoodQuality);
  return count;
}

}  // namespace quorvel::tables
