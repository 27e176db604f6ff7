#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/historian/tables/column_types.h"
#include "src/historian/tables/source_description.h"

namespace quorvel::tables {

// The seam under the layouts: one SQL connection, whatever reaches the
// database (libpq, ODBC). A layout writes its statements with the
// session's fragments (casts, the ASCII case rule, bytewise comparison),
// placeholders as $1, $2, ... (a session whose client API numbers them
// otherwise rewrites them), and identifiers quoted by the session; it asks
// the catalog through the session and runs its small statements here. The
// window statements' rows are streamed by the source above (libpq/pg_source.h,
// odbc/odbc_source.h), not through this interface.

// A parameter, in neutral terms: the session binds it in its client API's
// form.
struct SqlParam {
  enum class Kind { kNull, kText, kInt64, kTime };
  Kind kind = Kind::kNull;
  std::string text;
  // kInt64: the integer; kTime: microseconds since 1970 (a UTC instant, or
  // a wall clock for a column without a zone).
  std::int64_t number = 0;

  static SqlParam Null() { return {}; }
  static SqlParam Text(std::string_view text) { return {Kind::kText, std::string(text), 0}; }
  static SqlParam Int64(std::int64_t value) { return {Kind::kInt64, {}, value}; }
  static SqlParam Time(std::int64_t us) { return {Kind::kTime, {}, us}; }
};

// The rows of a small statement (a catalog question, a tag's lookup), held
// whole. Columns are selected as text or as 64-bit integers (the layouts
// cast them so).
class SqlRows {
 public:
  virtual ~SqlRows() = default;
  virtual int rows() const = 0;
  virtual bool IsNull(int row, int column) const = 0;
  virtual std::string_view Text(int row, int column) const = 0;
  virtual std::int64_t Int64(int row, int column) const = 0;
};

struct CatalogColumn {
  std::string name;
  ColumnType type;
  int number = 0;  // its position in the table, from 1
};

struct CatalogTable {
  TableName name;       // as the description names it
  std::string quoted;   // "schema"."table", or "table" found by the login's defaults
  std::string written;  // as the description writes it
  unsigned oid = 0;     // PostgreSQL: the table's OID
  bool is_view = false;
  std::vector<CatalogColumn> columns;    // in the table's order
  std::vector<std::string> primary_key;  // its columns in key order; empty: none
};

class SqlSession {
 public:
  virtual ~SqlSession() = default;

  // The connection under the session: statements prepared on it stay
  // prepared for every session over it.
  virtual const void* connection_id() const = 0;
  // "PostgreSQL", "SQLite", "MariaDB", ...: the engine, for messages.
  virtual std::string_view engine() const = 0;

  // A name as a quoted identifier, by the engine's rules.
  virtual std::string QuoteIdentifier(std::string_view name) const = 0;
  // An expression read as a 64-bit integer, or as text.
  virtual std::string AsInt64(std::string_view expression) const = 0;
  virtual std::string AsText(std::string_view expression) const = 0;
  virtual std::string AsFloat8(std::string_view expression) const = 0;
  // The class of an expression's stored value, selected before it, for a
  // column read by its values' classes (ColumnType::by_stored_class).
  virtual std::string StoredClass(std::string_view expression) const = 0;
  // Whether a column's values may be of other classes than its declared
  // type (SQLite), so that columns the catalog does not describe are read
  // by StoredClass too.
  virtual bool HoldsValuesOfAnyClass() const = 0;
  // A text expression with its ASCII letters (only those) in lower case,
  // to compare with Equal.
  virtual std::string AsciiLower(std::string_view expression) const = 0;
  // A text expression that sorts bytewise, whatever the collation.
  virtual std::string Bytewise(std::string_view expression) const = 0;
  // Bytewise equality of two texts, whatever the collation.
  virtual std::string Equal(std::string_view left, std::string_view right) const = 0;
  // A column of a table equal to a parameter, as a window statement or a
  // lookup compares them: as Equal for a text (bytewise, whatever the
  // column's collation or character set), in a form the engine finds with
  // an index on the column.
  virtual std::string SameKey(const CatalogColumn& column, std::string_view param) const = 0;
  // The limit bound to `LIMIT $n` for none.
  virtual SqlParam NoLimit() const = 0;

  // The table (or view) `name`; nullopt when the database has none.
  virtual std::optional<CatalogTable> FindTable(const TableName& name) = 0;
  // Whether `table` has an index whose leading columns are `leading`, in
  // that order.
  virtual bool HasIndexStartingWith(const CatalogTable& table,
                                    const std::vector<const CatalogColumn*>& leading) = 0;

  // The statement a database administrator runs to make an index of
  // `table` on `columns` (quoted, in order).
  virtual std::string CreateIndex(const CatalogTable& table,
                                  const std::vector<const CatalogColumn*>& columns) const = 0;

  // Prepares a named statement (the types of its parameters as PostgreSQL
  // type OIDs, for a session that declares them). Throws Error.
  virtual void Prepare(const std::string& name, const std::string& sql,
                       std::span<const unsigned> types) = 0;
  // False while statements cannot be prepared (a window's in flight).
  virtual bool CanPrepare() const = 0;
  // Runs a prepared statement, or a statement's text, and holds its rows.
  virtual std::unique_ptr<SqlRows> RunPrepared(const std::string& name,
                                               std::span<const SqlParam> params) = 0;
  virtual std::unique_ptr<SqlRows> Run(std::string_view sql, std::span<const SqlParam> params) = 0;
};

}  // namespace quorvel::tables
