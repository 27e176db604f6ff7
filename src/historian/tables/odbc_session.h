#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "historian/odbc/odbc_connection.h"
#include "historian/sample_source.h"
#include "historian/tables/sql_session.h"
#include "historian/tables/table_files.h"
#include "historian/tables/table_layout.h"

namespace quorvel::tables {

// The engines told apart by the name the driver gives (SQL_DBMS_NAME):
// their casts, their ASCII case rule and the types of their catalog.
enum class OdbcEngine { kSqlite, kMariaDb, kPostgres, kSqlServer, kOther };

// The layouts' session on an ODBC connection: identifiers quoted with the
// driver's SQL_IDENTIFIER_QUOTE_CHAR (SQL Server's brackets), the
// catalog asked through SQLTables, SQLColumns, SQLPrimaryKeys and
// SQLStatistics, placeholders $1, $2, ... rewritten as ODBC's '?' and the
// parameters bound in that order.
class OdbcSession final : public SqlSession {
 public:
  // Pins the session (read-only; MariaDB: the time zone '+00:00' and a
  // read-only transaction mode; SQLite: query_only) and asks how the
  // engine quotes. `query_timeout_seconds` bounds every statement (0:
  // none). Throws Error.
  OdbcSession(odbc::OdbcConnection& connection, int query_timeout_seconds);

  OdbcEngine engine_kind() const { return engine_; }
  // On PostgreSQL, every table found is told to `files` from now on.
  void WatchFiles(TableFiles* files) {
    files_ = engine_ == OdbcEngine::kPostgres ? files : nullptr;
  }
  odbc::OdbcConnection& connection() { return connection_; }

  const void* connection_id() const override { return &connection_; }
  std::string_view engine() const override { return engine_name_; }
  std::string QuoteIdentifier(std::string_view name) const override;
  std::string AsInt64(std::string_view expression) const override;
  std::string AsText(std::string_view expression) const override;
  std::string AsFloat8(std::string_view expression) const override;
  std::string StoredClass(std::string_view expression) const override;
  bool HoldsValuesOfAnyClass() const override { return engine_ == OdbcEngine::kSqlite; }
  std::string AsciiLower(std::string_view expression) const override;
  std::string Bytewise(std::string_view expression) const override;
  std::string Equal(std::string_view left, std::string_view right) const override;
  std::string SameKey(const CatalogColumn& column, std::string_view param) const override;
  SqlParam NoLimit() const override;

  std::optional<CatalogTable> FindTable(const TableName& name) override;
  std::string CreateIndex(const CatalogTable& table,
                          const std::vector<const CatalogColumn*>& columns) const override;
  bool HasIndexStartingWith(const CatalogTable& table,
                            const std::vector<const CatalogColumn*>& leading) override;

  void Prepare(const std::string& name, const std::string& sql,
               std::span<const unsigned> types) override;
  bool CanPrepare() const override { return true; }
  std::unique_ptr<SqlRows> RunPrepared(const std::string& name,
                                       std::span<const SqlParam> params) override;
  std::unique_ptr<SqlRows> Run(std::string_view sql, std::span<const SqlParam> params) override;

  // Executes a prepared statement and leaves its rows to be fetched from
  // the statement returned (valid until the session prepares or runs
  // the same name again).
  odbc::OdbcStatement& Start(const std::string& name, std::span<const SqlParam> params);

 private:
  struct Prepared {
    std::unique_ptr<odbc::OdbcStatement> statement;
    std::vector<int> order;  // the $n of each '?', from 0
  };
  Prepared PrepareText(std::string_view sql);
  std::vector<odbc::BoundParam> Bound(const Prepared& prepared,
                                      std::span<const SqlParam> params) const;
  ColumnType TypeOf(int data_type, const std::string& type_name, long size, int digits) const;
  std::string Pattern(std::string_view name) const;
  void ReadMariaDbColumns(const TableName& name, CatalogTable& table);
  std::string MariaDbIndexed(const CatalogColumn& column, std::string_view param) const;

  void WatchFile(CatalogTable& table);

  odbc::OdbcConnection& connection_;
  OdbcEngine engine_ = OdbcEngine::kOther;
  std::string engine_name_;
  std::string quote_;  // the quote character; SQL Server: "[" (and "]")
  std::string search_escape_;
  int query_timeout_seconds_ = 0;
  std::map<std::string, Prepared> prepared_;
  TableFiles* files_ = nullptr;
};

// The buffers of a window statement's leading columns of fixed size (the
// time, and the value when it is a number or an instant), bound so that a
// row is fetched without a call for each of them; the columns after them
// are read one by one.
struct BoundColumns {
  int count = 0;  // how many leading columns are bound
  std::int64_t time_int = 0;
  odbc::TimestampBuffer time_stamp{};
  std::intptr_t time_indicator = 0;
  std::int64_t value_int = 0;
  double value_double = 0;
  float value_float = 0;
  odbc::TimestampBuffer value_stamp{};
  std::intptr_t value_indicator = 0;
};

// Binds what BoundColumns holds of a statement of rows of `shape`.
void BindWindowColumns(odbc::OdbcStatement& statement, const RowShape& shape, BoundColumns& bound);

// A window statement's rows fetched kRows at a time into arrays bound to
// every column: for a shape with no column read by its values' classes,
// texts up to kTextUnits long (bytes, or UTF-16 units where the host's
// calls are wide; a longer one is reported, and its rows are read one by
// one).
class RowBlock {
 public:
  static constexpr std::size_t kRows = 512;
  static constexpr std::size_t kTextUnits = 512;

  static bool Fits(const RowShape& shape);
  // Binds the arrays of a statement of rows of `shape` (Fits).
  void Bind(odbc::OdbcStatement& statement, const RowShape& shape);
  // The next rows; 0 after the last.
  std::size_t Fetch(odbc::OdbcStatement& statement);
  // Row `row` of the block into `sample` (its texts valid until the next
  // Fetch), its time in the column's own count into `count`; false when a
  // text of it is longer than the block holds.
  bool Read(const RowShape& shape, std::size_t row, StoredSample& sample,
            std::int64_t& count) const;

 private:
  struct Column {
    odbc::ColumnBuffer type = odbc::ColumnBuffer::kInt64;
    std::size_t width = 0;
    std::vector<unsigned char> data;
    std::vector<std::intptr_t> indicators;
    // A text column's rows in UTF-8, made by Fetch from UTF-16.
    std::vector<std::string> texts;
  };
  static void Decode(Column& column, std::size_t rows);
  static Column Make(odbc::ColumnBuffer type);
  // A value of `form` in row `row` of `column`; false for a text cut.
  static bool Value(const Column& column, ColumnForm form, std::size_t row, StoredValue& value);

  Column time_;
  Column value_;
  Column quality_;
  std::vector<unsigned short> statuses_;
};

// Reads a window statement's row (time, value and, with SQLite, the
// value's class, then the quality and its class) into `sample`, the bound
// columns from `bound`; returns the time in the column's own count (see
// TimeColumn::UtcOf).
std::int64_t ReadOdbcRow(const RowShape& shape, odbc::OdbcStatement& statement,
                         const BoundColumns& bound, StoredSample& sample, std::string& text,
                         std::string& quality_text);

}  // namespace quorvel::tables
