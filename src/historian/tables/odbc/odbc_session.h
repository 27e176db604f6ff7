#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/sample_source.h"
#include "src/historian/odbc/odbc_connection.h"
#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/sql_session.h"
#include "src/historian/tables/table_files.h"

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
  std::optional<TableName> AsTheEngineReadsIt(const TableName& name);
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

}  // namespace quorvel::tables
