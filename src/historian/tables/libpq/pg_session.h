#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/sample_source.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/sql_session.h"
#include "src/historian/tables/table_files.h"

typedef struct pg_result PGresult;

namespace quorvel::tables {

// The layouts' session on a libpq connection: PostgreSQL's own casts and
// catalog (pg_catalog, bound parameters), results in binary form.
class PgSession final : public SqlSession {
 public:
  // `files`, when set, is told of every table found.
  explicit PgSession(postgres::PgConnection& connection, TableFiles* files = nullptr)
      : connection_(connection), files_(files) {}

  const void* connection_id() const override { return &connection_; }
  std::string_view engine() const override { return "PostgreSQL"; }
  std::string QuoteIdentifier(std::string_view name) const override;
  std::string AsInt64(std::string_view expression) const override;
  std::string AsText(std::string_view expression) const override;
  std::string AsFloat8(std::string_view expression) const override;
  // Never asked: every PostgreSQL column has one type.
  std::string StoredClass(std::string_view expression) const override {
    return std::string(expression);
  }
  bool HoldsValuesOfAnyClass() const override { return false; }
  std::string AsciiLower(std::string_view expression) const override;
  std::string Bytewise(std::string_view expression) const override;
  std::string Equal(std::string_view left, std::string_view right) const override;
  std::string SameKey(const CatalogColumn& column, std::string_view param) const override;
  SqlParam NoLimit() const override { return SqlParam::Null(); }

  std::optional<CatalogTable> FindTable(const TableName& name) override;
  std::string CreateIndex(const CatalogTable& table,
                          const std::vector<const CatalogColumn*>& columns) const override;
  bool HasIndexStartingWith(const CatalogTable& table,
                            const std::vector<const CatalogColumn*>& leading) override;

  void Prepare(const std::string& name, const std::string& sql,
               std::span<const unsigned> types) override;
  bool CanPrepare() const override;
  std::unique_ptr<SqlRows> RunPrepared(const std::string& name,
                                       std::span<const SqlParam> params) override;
  std::unique_ptr<SqlRows> Run(std::string_view sql, std::span<const SqlParam> params) override;

 private:
  postgres::PgConnection& connection_;
  TableFiles* files_;
};

// The rows of a result, as a layout reads them.
std::unique_ptr<SqlRows> RowsOf(postgres::PgResult result);

// The parameters in libpq's terms: texts as text, integers and times in
// binary form (times in the server's count from 2000), whose bytes
// `storage` keeps.
std::vector<postgres::Param> PgParams(std::span<const SqlParam> params,
                                      std::deque<std::string>& storage);

// Fills `sample` from the row of a single-row result in binary form.
void ReadPgRow(const RowShape& shape, const PGresult* row, StoredSample& sample);

}  // namespace quorvel::tables
