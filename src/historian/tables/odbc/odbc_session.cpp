/*
 * Runs SQL and catalog queries over one ODBC connection, hiding the differences between SQLite,
 * MariaDB or MySQL, PostgreSQL and SQL Server. The constructor finds the engine by its name, and
 * engine_ then steers the SQL fragments, the column types and the catalog lookups. Statements are
 * written with $1, $2 and so on; PrepareText turns these into ODBC's '?' and notes their order,
 * which Bound follows when parameters are supplied. Run and RunPrepared copy the whole result into
 * HeldRows, while Start leaves the rows in the statement for its caller to fetch.
 */
#include "src/historian/tables/odbc/odbc_session.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "src/historian/tables/table_catalog.h"
#include "src/platform/error.h"
#include "src/platform/odbc_api.h"
#include "src/text/ascii_case.h"

namespace quorvel::tables {
namespace {

using odbc::BoundParam;
using odbc::OdbcStatement;

// SQL Server's datetimeoffset, which ODBC's headers do not name.
constexpr int kSqlServerDatetimeOffset = -155;
// The largest 64-bit integer, 9223372036854775807, has 19 digits, so 18 is the longest length at
// which every number fits.
constexpr long kMaxBigintDigits = 18;

// The rows of a small statement, every value read as text.
class HeldRows final : public SqlRows {
 public:
  // Everything is copied before the statement is closed, so the rows may outlive the statement and
  // a prepared one can be executed again.
  explicit HeldRows(OdbcStatement& statement) {
    const int columns = statement.ColumnCount();
    std::string text;
    // A statement without a result (SET, PRAGMA) has no rows to fetch.
    while (columns > 0 && statement.Fetch()) {
      std::vector<std::optional<std::string>>& row = rows_.emplace_back();
      for (int column = 1; column <= columns; ++column) {
        // GetText returning false is kept as an empty optional, which lets IsNull tell a NULL from
        // an empty text.
        if (statement.GetText(column, text)) {
          row.emplace_back(text);
        } else {
          row.emplace_back();
        }
      }
    }
    statement.Close();
  }
  int rows() const override { return static_cast<int>(rows_.size()); }
  bool IsNull(int row, int column) const override { return !rows_[row][column].has_value(); }
  // Rows and columns count from zero here, while ODBC counts columns from one: Text(0, 0) is
  // column 1 of the first row. Neither index is checked, and the view lasts as long as this
  // object.
  std::string_view Text(int row, int column) const override {
    const std::optional<std::string>& value = rows_[row][column];
    return value ? std::string_view(*value) : std::string_view();
  }
  // A NULL, or a text that does not start with a number, gives 0, so callers that care must ask
  // IsNull first.
  std::int64_t Int64(int row, int column) const override {
    const std::string_view text = Text(row, column);
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

 private:
  std::vector<std::vector<std::optional<std::string>>> rows_;
};

// Only a to z change, whatever the locale, so the names compared below behave alike on every host.
std::string AsciiUpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool Contains(std::string_view upper, std::string_view part) {
  return upper.find(part) != std::string_view::npos;
}

bool IsCharacterType(int data_type) {
  return data_type == SQL_CHAR || data_type == SQL_VARCHAR || data_type == SQL_LONGVARCHAR ||
         data_type == SQL_WCHAR || data_type == SQL_WVARCHAR || data_type == SQL_WLONGVARCHAR;
}

// Maps a type code as ODBC reports it to the form its values are read in; nullopt means the column
// has no usable form. `as_bigint` is only ever set, never cleared, so it must come in false.
std::optional<ColumnForm> GenericForm(int data_type, const std::string& lower_name, long size,
                                      int digits, bool& as_bigint) {
  switch (data_type) {
    case SQL_REAL:
      return ColumnForm::kFloat4;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ColumnForm::kFloat8;
    case SQL_BIT:
      return ColumnForm::kBool;
    case SQL_TINYINT:
    case SQL_SMALLINT:
      return ColumnForm::kInt2;
    case SQL_INTEGER:
      return ColumnForm::kInt4;
    case SQL_BIGINT:
      return ColumnForm::kInt8;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // Whole decimals short enough for 64 bits are read as integers: DECIMAL(10,0) becomes kInt8
      // with `as_bigint` set, while DECIMAL(10,2) and DECIMAL(19,0) get no form.
      if (digits == 0 && size >= 1 && size <= kMaxBigintDigits) {
        as_bigint = true;
        return ColumnForm::kInt8;
      }
      return std::nullopt;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      // The type code is the same with and without a time zone, so only the type's name can tell
      // an instant from a local time.
      if (lower_name == "timestamptz" || lower_name == "timestamp with time zone") {
        return ColumnForm::kInstant;
      }
      return ColumnForm::kLocal;
    case kSqlServerDatetimeOffset:
      return ColumnForm::kInstant;
    default:
      break;
  }
  if (IsCharacterType(data_type)) {
    // psqlodbc reports booleans as characters unless told otherwise.
    if (lower_name == "bool" || lower_name == "boolean") return ColumnForm::kBool;
    return ColumnForm::kText;
  }
  return std::nullopt;
}

}  // namespace

OdbcSession::OdbcSession(odbc::OdbcConnection& connection, int query_timeout_seconds)
    : connection_(connection), query_timeout_seconds_(query_timeout_seconds) {
  engine_name_ = connection_.InfoText(SQL_DBMS_NAME);
  const std::string upper = AsciiUpperCase(engine_name_);
  // SQLite must match exactly, while the others are looked for inside the name, which may carry
  // more words, as in "Microsoft SQL Server".
  if (upper == "SQLITE") {
    engine_ = OdbcEngine::kSqlite;
  } else if (Contains(upper, "MARIADB") || Contains(upper, "MYSQL")) {
    engine_ = OdbcEngine::kMariaDb;
  } else if (Contains(upper, "POSTGRESQL")) {
    engine_ = OdbcEngine::kPostgres;
  } else if (Contains(upper, "SQL SERVER")) {
    engine_ = OdbcEngine::kSqlServer;
  }
  // SQL Server's opening bracket stands for the pair; QuoteIdentifier and PrepareText derive the
  // closing one from it.
  quote_ =
      engine_ == OdbcEngine::kSqlServer ? "[" : connection_.InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
  // ODBC reports a single blank when identifiers cannot be quoted. A longer quote is refused too,
  // since the code uses one character only.
  if (quote_.size() != 1 || quote_ == " ") {
    throw Error(
        connection_.Message("the driver quotes no identifiers (SQL_IDENTIFIER_QUOTE_CHAR '" +
                            quote_ + "'), so the description's names cannot be used"));
  }
  search_escape_ = connection_.InfoText(SQL_SEARCH_PATTERN_ESCAPE);
  connection_.SetReadOnly();
  switch (engine_) {
    case OdbcEngine::kMariaDb:
      Run("SET SESSION TRANSACTION READ ONLY", {});
      // TIMESTAMP columns are then read as UTC.
      Run("SET time_zone = '+00:00'", {});
      break;
    case OdbcEngine::kSqlite:
      Run("PRAGMA query_only = 1", {});
      break;
    case OdbcEngine::kPostgres:
      // Numbers and times come as text through the driver: every digit
      // of a double, time stamps in UTC and ISO form.
      Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", {});
      Run("SET TIME ZONE 'UTC'", {});
      Run("SET extra_float_digits = 3", {});
      Run("SET DateStyle = 'ISO, YMD'", {});
      break;
    case OdbcEngine::kSqlServer:
    case OdbcEngine::kOther:
      break;
  }
}

// A closing quote inside the name is doubled so that it cannot end the identifier: a"b becomes
// "a""b", and with brackets a]b becomes [a]]b]. An opening bracket needs no doubling.
std::string OdbcSession::QuoteIdentifier(std::string_view name) const {
  const char open = quote_[0];
  const char close = open == '[' ? ']' : open;
  std::string quoted(1, open);
  for (const char c : name) {
    quoted.push_back(c);
    if (c == close) quoted.push_back(close);
  }
  quoted.push_back(close);
  return quoted;
}

// MariaDB's CAST does not take BIGINT as a target; SIGNED is its 64-bit integer.
std::string OdbcSession::AsInt64(std::string_view expression) const {
  const char* type = "BIGINT";
  if (engine_ == OdbcEngine::kMariaDb) type = "SIGNED";
  if (engine_ == OdbcEngine::kSqlite) type = "INTEGER";
  return "CAST(" + std::string(expression) + " AS " + type + ")";
}

// SQL Server gets an explicit length because a bare NVARCHAR in a CAST means 30 characters.
std::string OdbcSession::AsText(std::string_view expression) const {
  const char* type = "TEXT";
  if (engine_ == OdbcEngine::kMariaDb) type = "CHAR";
  if (engine_ == OdbcEngine::kSqlServer) type = "NVARCHAR(4000)";
  return "CAST(" + std::string(expression) + " AS " + type + ")";
}

// Each name is the engine's eight-byte floating type; SQL Server's FLOAT without a precision is
// the 53-bit one.
std::string OdbcSession::AsFloat8(std::string_view expression) const {
  const char* type = "DOUBLE PRECISION";
  if (engine_ == OdbcEngine::kMariaDb) type = "DOUBLE";
  if (engine_ == OdbcEngine::kSqlite) type = "REAL";
  if (engine_ == OdbcEngine::kSqlServer) type = "FLOAT";
  return "CAST(" + std::string(expression) + " AS " + type + ")";
}

// typeof is SQLite's function. Its answers, such as "integer" or "blob", are the words ReadByClass
// compares with.
std::string OdbcSession::StoredClass(std::string_view expression) const {
  return "typeof(" + std::string(expression) + ")";
}

// REPLACE matches bytewise on these engines (SQL Server: by the binary
// collation asked for), so each ASCII letter, and only it, is lowered
// whatever the column's collation.
std::string OdbcSession::AsciiLower(std::string_view expression) const {
  // translate pairs the two lists by position, so kUpperLetters and kLowerLetters must run in the
  // same order.
  if (engine_ == OdbcEngine::kPostgres) {
    return "translate(" + AsText(expression) + ", '" + std::string(kUpperLetters) + "', '" +
           std::string(kLowerLetters) + "')";
  }
  std::string lowered = AsText(expression);
  if (engine_ == OdbcEngine::kSqlServer) lowered += " COLLATE Latin1_General_BIN2";
  return ReplacedAsciiLetters(std::move(lowered));
}

// MariaDB compares the bytes of a text in the connection's character set
// (CAST AS CHAR converts to it), which is the form of the parameters bound
// and of the names read: the bytes a column stores in another character
// set (latin1) are not.
std::string OdbcSession::Bytewise(std::string_view expression) const {
  switch (engine_) {
    case OdbcEngine::kMariaDb:
      return "CAST(" + AsText(expression) + " AS BINARY)";
    case OdbcEngine::kSqlite:
      return AsText(expression) + " COLLATE BINARY";
    case OdbcEngine::kPostgres:
      return AsText(expression) + " COLLATE \"C\"";
    case OdbcEngine::kSqlServer:
      return AsText(expression) + " COLLATE Latin1_General_BIN2";
    case OdbcEngine::kOther:
      break;
  }
  // An engine of unknown kind keeps its own comparison, as no collation can be named for it.
  return std::string(expression);
}

// Builds a comparison that ignores the columns' own collations. The COLLATE written after the
// right operand governs the whole comparison, so on SQLite and SQL Server the left one can stay a
// bare column. MariaDB compares both sides as binary strings, and PostgreSQL casts both to text
// first, since a collation applies to texts only.
std::string OdbcSession::Equal(std::string_view left, std::string_view right) const {
  switch (engine_) {
    case OdbcEngine::kMariaDb:
      return Bytewise(left) + " = " + Bytewise(right);
    case OdbcEngine::kSqlite:
      return std::string(left) + " = " + std::string(right) + " COLLATE BINARY";
    case OdbcEngine::kPostgres:
      return AsText(left) + " = " + AsText(right) + " COLLATE \"C\"";
    case OdbcEngine::kSqlServer:
      return std::string(left) + " = " + std::string(right) + " COLLATE Latin1_General_BIN2";
    case OdbcEngine::kOther:
      break;
  }
  return std::string(left) + " = " + std::string(right);
}

// The collation's equality finds the rows through an index; the bytewise
// one keeps only the key's own.
std::string OdbcSession::SameKey(const CatalogColumn& column, std::string_view param) const {
  const std::string quoted = QuoteIdentifier(column.name);
  std::string exact = Equal(quoted, param);
  switch (engine_) {
    case OdbcEngine::kMariaDb:
      // The indexed part already ends in AND, or is empty when the column's character set or
      // collation cannot be used; the exact test stands in either case.
      return MariaDbIndexed(column, param) + exact;
    case OdbcEngine::kSqlServer:
      // The parameter appears twice, as in [k] = $1 AND [k] = $1 COLLATE Latin1_General_BIN2.
      // PrepareText records both places, so the caller still passes it once.
      return quoted + " = " + std::string(param) + " AND " + exact;
    case OdbcEngine::kSqlite:
      return exact;
    case OdbcEngine::kPostgres:
      // Columns of other forms compare natively below, without the casts to text that Equal would
      // add.
      if (FormOf(column.type) == ColumnForm::kText) {
        return quoted + " = " + std::string(param) + " AND " + exact;
      }
      break;
    case OdbcEngine::kOther:
      break;
  }
  return quoted + " = " + std::string(param);
}

// The parameter in the text column's own character set and collation, so
// that the server compares it with the column through the column's index.
// Compared as it comes (in the connection's), a parameter the column's
// character set cannot hold (Ω in latin1) would be an error, "Illegal mix
// of collations". The names come from the catalog; one that is not a
// plain name is not used, and the window reads without the index.
std::string OdbcSession::MariaDbIndexed(const CatalogColumn& column, std::string_view param) const {
  // The character set and collation are pasted into the SQL, not bound, so only letters, digits
  // and underscores pass. An empty name, as a column without a character set has, fails as well.
  const auto plain = [](std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  const std::string quoted = QuoteIdentifier(column.name);
  if (FormOf(column.type) != ColumnForm::kText)
    return quoted + " = " + std::string(param) + " AND ";
  if (!plain(column.type.charset) || !plain(column.type.collation)) return {};
  // For a latin1 column this gives `k` = CONVERT($1 USING latin1) COLLATE latin1_swedish_ci AND,
  // with the column itself left bare so that its index applies.
  return quoted + " = CONVERT(" + std::string(param) + " USING " + column.type.charset +
         ") COLLATE " + column.type.collation + " AND ";
}

SqlParam OdbcSession::NoLimit() const {
  return SqlParam::Int64(std::numeric_limits<std::int64_t>::max());
}

// Catalog functions read _ and % as wildcards. With a backslash as the escape, tag_a becomes
// tag\_a; the escape character is itself escaped. Without an escape the name goes out as it is and
// may match other tables, which FindTable filters out.
std::string OdbcSession::Pattern(std::string_view name) const {
  if (search_escape_.empty()) return std::string(name);
  std::string pattern;
  for (const char c : name) {
    if (c == '_' || c == '%' || search_escape_.find(c) != std::string::npos) {
      pattern += search_escape_;
    }
    pattern.push_back(c);
  }
  return pattern;
}

ColumnType OdbcSession::TypeOf(int data_type, const std::string& type_name, long size,
                               int digits) const {
  // SQLite's type is worked out from the declared name alone; the driver's code, size and digits
  // play no part.
  if (engine_ == OdbcEngine::kSqlite) return SqliteColumnType(type_name);
  ColumnType type;
  const std::string lower = AsciiLowerCase(type_name);
  type.sql_name = lower;
  if (data_type == SQL_DECIMAL || data_type == SQL_NUMERIC) {
    type.sql_name += "(" + std::to_string(size) + "," + std::to_string(digits) + ")";
  }
  type.form = GenericForm(data_type, lower, size, digits, type.as_bigint);
  if (engine_ == OdbcEngine::kMariaDb) {
    // An unsigned integer needs the next wider type (BOOLEAN, which is
    // TINYINT(1): see MarkBooleans).
    const bool is_unsigned = Contains(lower, "unsigned");
    // An unsigned SMALLINT reaches 65535, beyond the 32767 of two bytes, while an unsigned TINYINT
    // ends at 255 and stays kInt2. The else-if chain widens by one step only; separate tests would
    // carry a SMALLINT on to kInt8 and then to no form. An unsigned BIGINT has no wider type to go
    // to.
    if (is_unsigned && type.form == ColumnForm::kInt2 && data_type == SQL_SMALLINT) {
      type.form = ColumnForm::kInt4;
    } else if (is_unsigned && type.form == ColumnForm::kInt4) {
      type.form = ColumnForm::kInt8;
    } else if (is_unsigned && type.form == ColumnForm::kInt8) {
      type.form = std::nullopt;
    }
    // Replaces GenericForm's answer: MariaDB's TIMESTAMP is a point in time, read as UTC under the
    // session's time zone, and DATETIME is a wall-clock time.
    if (data_type == SQL_TYPE_TIMESTAMP || data_type == SQL_TIMESTAMP) {
      type.form = Contains(lower, "datetime") ? ColumnForm::kLocal : ColumnForm::kInstant;
    }
  }
  return type;
}

// These engines want the index's name: the table's and its columns'.
std::string OdbcSession::CreateIndex(const CatalogTable& table,
                                     const std::vector<const CatalogColumn*>& columns) const {
  return CreateNamedIndex(*this, table, columns);
}

// An unqualified name is the table the engine itself reads for it: on
// MariaDB the one in the connection's current database, on PostgreSQL the
// first on the search path. Asked with no catalog or schema, the catalog
// functions report a table of that name in every database or schema of the
// server, and another one's columns and types would be taken for it.
// nullopt: the engine finds no table of that name.
std::optional<TableName> OdbcSession::AsTheEngineReadsIt(const TableName& name) {
  if (!name.schema.empty()) return name;
  std::unique_ptr<SqlRows> rows;
  if (engine_ == OdbcEngine::kMariaDb) {
    rows = Run("SELECT DATABASE()", {});
  } else if (engine_ == OdbcEngine::kPostgres) {
    // The name is quoted because to_regclass parses its text like an identifier and would fold
    // unquoted capitals to lower case.
    const SqlParam params[] = {SqlParam::Text(QuotedTable(*this, name))};
    rows =
        Run("SELECT n.nspname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
            "ON n.oid = c.relnamespace WHERE c.oid = pg_catalog.to_regclass($1)",
            params);
    // to_regclass gives NULL for an unknown table instead of an error, so the query simply returns
    // no row.
    if (rows->rows() != 1) return std::nullopt;
  } else {
    return name;
  }
  TableName resolved = name;
  // DATABASE() is NULL when no database is selected; the schema then stays empty and the search is
  // not narrowed.
  if (rows->rows() == 1 && !rows->IsNull(0, 0)) resolved.schema = rows->Text(0, 0);
  return resolved;
}

// Looks the table up through ODBC's catalog functions in turn: Tables for its existence and kind,
// Columns for the types, PrimaryKeys for the key. One statement serves all three, so each result
// is closed before the next call. Fixed column numbers are those ODBC defines for each result.
std::optional<CatalogTable> OdbcSession::FindTable(const TableName& written) {
  const std::optional<TableName> resolved = AsTheEngineReadsIt(written);
  if (!resolved) return std::nullopt;
  const TableName& name = *resolved;
  // MariaDB's databases are ODBC's catalogs, and it has no schemas.
  const bool schema_is_catalog = engine_ == OdbcEngine::kMariaDb;
  // A null pointer leaves that part of the search open, which is not the same as passing an empty
  // name.
  const std::string* catalog = schema_is_catalog && !name.schema.empty() ? &name.schema : nullptr;
  const std::string schema_pattern = Pattern(name.schema);
  const std::string* schema =
      !schema_is_catalog && !name.schema.empty() ? &schema_pattern : nullptr;
  OdbcStatement statement(connection_);
  statement.Tables(catalog, schema, Pattern(name.table));
  std::optional<CatalogTable> table;
  std::string text;
  while (statement.Fetch()) {
    // Patterns match more than the name: only the name itself counts.
    if (!statement.GetText(3, text) || text != name.table) continue;
    if (!name.schema.empty() &&
        (!statement.GetText(schema_is_catalog ? 1 : 2, text) || text != name.schema)) {
      continue;
    }
    table.emplace();
    statement.GetText(4, text);
    table->is_view = Contains(AsciiUpperCase(text), "VIEW");
    break;
  }
  statement.Close();
  if (!table) return std::nullopt;
  // The table keeps the name as it was written, not the resolved one, so the SQL built from it
  // reads as the description does. HasIndexStartingWith therefore resolves the name again.
  table->name = written;
  table->written = written.Written();
  table->quoted = QuotedTable(*this, written);
  statement.Columns(catalog, schema, Pattern(name.table));
  while (statement.Fetch()) {
    if (!statement.GetText(3, text) || text != name.table) continue;
    CatalogColumn column;
    statement.GetText(4, column.name);
    std::int64_t data_type = 0;
    statement.GetInt64(5, data_type);
    std::string type_name;
    statement.GetText(6, type_name);
    std::int64_t size = 0;
    statement.GetInt64(7, size);
    std::int64_t digits = 0;
    statement.GetInt64(9, digits);
    column.type = TypeOf(static_cast<int>(data_type), type_name, static_cast<long>(size),
                         static_cast<int>(digits));
    // Columns are numbered from 1 in the order the driver returns them.
    column.number = static_cast<int>(table->columns.size()) + 1;
    table->columns.push_back(std::move(column));
  }
  statement.Close();
  if (engine_ == OdbcEngine::kMariaDb) ReadMariaDbColumns(name, *table);
  // PrimaryKeys takes plain names and not patterns, so the unescaped schema is passed here.
  const std::string* exact_schema =
      !schema_is_catalog && !name.schema.empty() ? &name.schema : nullptr;
  statement.PrimaryKeys(catalog, exact_schema, name.table);
  std::vector<std::pair<std::int64_t, std::string>> key;
  while (statement.Fetch()) {
    std::int64_t sequence = 0;
    statement.GetText(4, text);
    statement.GetInt64(5, sequence);
    key.emplace_back(sequence, text);
  }
  statement.Close();
  // Pairs sort by their sequence number first: (2, ts) and (1, tag) end up as tag, ts, the key's
  // own order whatever order the driver used.
  std::sort(key.begin(), key.end());
  for (auto& [sequence, column] : key) table->primary_key.push_back(std::move(column));
  if (files_ != nullptr) WatchFile(*table);
  return table;
}

// The catalog cache's answer (pg_relation_filenode), current whatever the
// snapshot; a dropped table has no file (0).
void OdbcSession::WatchFile(CatalogTable& table) {
  const SqlParam params[] = {SqlParam::Text(table.quoted)};
  const std::unique_ptr<SqlRows> rows =
      Run("SELECT pg_catalog.to_regclass($1)::pg_catalog.oid::pg_catalog.int8, "
          "COALESCE(pg_catalog.pg_relation_filenode(pg_catalog.to_regclass($1)), "
          "0)::pg_catalog.int8",
          params);
  // A NULL here means the name no longer resolves to a table, and nothing is recorded.
  if (rows->rows() != 1 || rows->IsNull(0, 0)) return;
  // An oid is an unsigned 32-bit number; the query widens it to int8 so that values above
  // 2147483647 arrive positive.
  table.oid = static_cast<unsigned>(rows->Int64(0, 0));
  files_->Found(table, rows->Int64(0, 1));
}

// What the driver does not report of MariaDB's columns: BOOLEAN, which is
// TINYINT(1) and comes as any TINYINT, and a text's character set and
// collation.
void OdbcSession::ReadMariaDbColumns(const TableName& name, CatalogTable& table) {
  // A NULL schema makes the COALESCE below fall back to the current database.
  const SqlParam params[] = {name.schema.empty() ? SqlParam::Null() : SqlParam::Text(name.schema),
                             SqlParam::Text(name.table)};
  const std::unique_ptr<SqlRows> rows = Run(
      "SELECT COLUMN_NAME, COLUMN_TYPE, CHARACTER_SET_NAME, COLLATION_NAME FROM "
      "information_schema.COLUMNS WHERE " +
          Equal("TABLE_SCHEMA", "COALESCE($1, DATABASE())") + " AND " + Equal("TABLE_NAME", "$2"),
      params);
  for (int row = 0; row < rows->rows(); ++row) {
    for (CatalogColumn& column : table.columns) {
      if (column.name != rows->Text(row, 0)) continue;
      // A NULL from the server reads as an empty text here, which later makes MariaDbIndexed leave
      // the index condition out.
      column.type.charset = rows->Text(row, 2);
      column.type.collation = rows->Text(row, 3);
      // The match is on the whole type, so a TINYINT of another width, or an unsigned one, remains
      // a number.
      if (AsciiLowerCase(rows->Text(row, 1)) == "tinyint(1)") {
        column.type.form = ColumnForm::kBool;
        column.type.sql_name = "tinyint(1)";
      }
    }
  }
}

// True when some index begins with the `leading` columns in that very order. For tag, ts an index
// on (tag, ts, value) will do, one on (ts, tag) or on tag alone will not.
bool OdbcSession::HasIndexStartingWith(const CatalogTable& table,
                                       const std::vector<const CatalogColumn*>& leading) {
  const std::optional<TableName> resolved = AsTheEngineReadsIt(table.name);
  if (!resolved) return false;
  const TableName& name = *resolved;
  const bool schema_is_catalog = engine_ == OdbcEngine::kMariaDb;
  OdbcStatement statement(connection_);
  statement.Statistics(schema_is_catalog && !name.schema.empty() ? &name.schema : nullptr,
                       !schema_is_catalog && !name.schema.empty() ? &name.schema : nullptr,
                       name.table);
  // Each index's columns by position.
  std::map<std::string, std::map<std::int64_t, std::string>> indexes;
  std::string index;
  std::string column;
  while (statement.Fetch()) {
    std::int64_t type = 0;
    statement.GetInt64(7, type);
    // Statistics may include a row about the table as a whole, which names no index.
    if (type == SQL_TABLE_STAT || !statement.GetText(6, index)) continue;
    std::int64_t position = 0;
    statement.GetInt64(8, position);
    statement.GetText(9, column);
    indexes[index][position] = column;
  }
  statement.Close();
  for (const auto& [index_name, columns] : indexes) {
    std::size_t matched = 0;
    for (const auto& [position, column_name] : columns) {
      // The size is tested first, since leading[matched] would be out of range once all the
      // columns are matched.
      if (matched == leading.size() || column_name != leading[matched]->name) break;
      ++matched;
    }
    if (matched == leading.size()) return true;
  }
  return false;
}

// $1, $2, ... outside quotes become '?', in the order they stand.
OdbcSession::Prepared OdbcSession::PrepareText(std::string_view sql) {
  // For a = $2 AND b = $1 the text becomes a = ? AND b = ? and the order {1, 0}. A parameter used
  // twice is listed twice, because each '?' needs its own binding.
  Prepared prepared;
  std::string text;
  const char open = quote_[0];
  const char close = open == '[' ? ']' : open;
  char in_quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // Quoted text is copied untouched, so a $1 inside a literal or an identifier is no parameter.
    // A doubled apostrophe closes the literal and opens it again at once.
    if (in_quote != 0) {
      text.push_back(c);
      if (c == in_quote) in_quote = 0;
      continue;
    }
    if (c == '\'') {
      in_quote = '\'';
    } else if (c == open) {
      in_quote = close;
    } else if (c == '$' && i + 1 < sql.size() && sql[i + 1] >= '1' && sql[i + 1] <= '9') {
      int number = 0;
      // Takes all the digits, so $12 is the twelfth parameter, index 11, and not $1 followed by a
      // 2.
      while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
        number = number * 10 + (sql[++i] - '0');
      }
      prepared.order.push_back(number - 1);
      text.push_back('?');
      continue;
    }
    text.push_back(c);
  }
  prepared.statement = std::make_unique<OdbcStatement>(connection_);
  if (query_timeout_seconds_ > 0) prepared.statement->SetQueryTimeout(query_timeout_seconds_);
  prepared.statement->Prepare(text);
  return prepared;
}

// Lays the parameters out in the order of the '?' marks. `params` must reach the highest number
// used in the SQL, as the index is not checked.
std::vector<BoundParam> OdbcSession::Bound(const Prepared& prepared,
                                           std::span<const SqlParam> params) const {
  std::vector<BoundParam> bound;
  bound.reserve(prepared.order.size());
  for (const int index : prepared.order) {
    const SqlParam& param = params[static_cast<std::size_t>(index)];
    BoundParam& value = bound.emplace_back();
    switch (param.kind) {
      case SqlParam::Kind::kNull:
        // A NULL sets nothing, so the freshly made BoundParam stands for it as it is.
        break;
      case SqlParam::Kind::kText:
        value.kind = BoundParam::Kind::kText;
        value.text = param.text;
        break;
      case SqlParam::Kind::kInt64:
        value.kind = BoundParam::Kind::kInt64;
        value.number = param.number;
        break;
      case SqlParam::Kind::kTime:
        value.kind = BoundParam::Kind::kTimestamp;
        value.number = param.number;
        break;
    }
  }
  return bound;
}

void OdbcSession::Prepare(const std::string& name, const std::string& sql,
                          std::span<const unsigned> types) {
  static_cast<void>(types);
  // Preparing a name again replaces its statement, which ends the life of a reference Start
  // returned for it.
  prepared_.insert_or_assign(name, PrepareText(sql));
}

// The statement remains owned by prepared_, with its result still open. The caller fetches the
// rows and must be done with them before starting the same name again.
OdbcStatement& OdbcSession::Start(const std::string& name, std::span<const SqlParam> params) {
  const auto found = prepared_.find(name);
  if (found == prepared_.end()) {
    throw Error(connection_.Message("the statement " + name + " was not prepared"));
  }
  found->second.statement->Execute(Bound(found->second, params));
  return *found->second.statement;
}

std::unique_ptr<SqlRows> OdbcSession::RunPrepared(const std::string& name,
                                                  std::span<const SqlParam> params) {
  return std::make_unique<HeldRows>(Start(name, params));
}

// The statement lives only for this call; HeldRows has copied the rows by the time it is
// destroyed.
std::unique_ptr<SqlRows> OdbcSession::Run(std::string_view sql, std::span<const SqlParam> params) {
  Prepared prepared = PrepareText(sql);
  prepared.statement->Execute(Bound(prepared, params));
  return std::make_unique<HeldRows>(*prepared.statement);
}

}  // namespace quorvel::tables
