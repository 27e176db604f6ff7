#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/sample_source.h"
#include "src/historian/sqlite/sqlite_db.h"
#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/sql_session.h"

namespace quorvel::tables {

// The layouts' session on a SQLite database file opened by the SQLite
// library itself (historian/sqlite/sqlite_db.h), so that every value
// comes as stored: a real with all its 17 digits, which SQLite's ODBC
// driver cuts to 15. The catalog is asked through SQLite's pragmas, and
// the layouts' $1, $2, ... are SQLite's own named parameters.
class SqliteSession final : public SqlSession {
 public:
  explicit SqliteSession(Database& database) : database_(database) {}

  const void* connection_id() const override { return &database_; }
  std::string_view engine() const override { return "SQLite"; }
  std::string QuoteIdentifier(std::string_view name) const override;
  std::string AsInt64(std::string_view expression) const override;
  std::string AsText(std::string_view expression) const override;
  std::string AsFloat8(std::string_view expression) const override;
  std::string StoredClass(std::string_view expression) const override;
  bool HoldsValuesOfAnyClass() const override { return true; }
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

  // Binds a prepared statement's parameters and leaves its rows to be
  // stepped through; texts bound are not copied: `params` must outlive
  // the steps.
  Statement& Start(const std::string& name, std::span<const SqlParam> params);

 private:
  struct Prepared {
    Statement statement;
    std::vector<int> order;  // of each parameter, from 1: the n of its $n, from 0
  };
  Prepared PrepareText(std::string_view sql);
  static void Bind(Prepared& prepared, std::span<const SqlParam> params);
  std::string SchemaOf(const TableName& name) const;

  Database& database_;
  std::map<std::string, Prepared> prepared_;
};

// Reads a window statement's row (time, value and quality, each read by
// its stored class where the shape says so, the class column before it
// skipped) into `sample`; returns the time in the column's own count (see
// TimeColumn::UtcOf).
std::int64_t ReadSqliteRow(const RowShape& shape, const Statement& statement, StoredSample& sample);

}  // namespace quorvel::tables
