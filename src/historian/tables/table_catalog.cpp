#include "historian/tables/table_catalog.h"

#include <libpq-fe.h>

#include <string>

#include "historian/postgres/binary_form.h"
#include "platform/error.h"

namespace quorvel::tables {
namespace {

using postgres::Param;
using postgres::PgResult;

constexpr std::string_view kTableSql =
    "SELECT c.oid::pg_catalog.int8, c.relkind::pg_catalog.text FROM pg_catalog.pg_class c "
    "WHERE c.oid = pg_catalog.to_regclass($1)";
constexpr std::string_view kIndexSql =
    "SELECT pg_catalog.count(*)::pg_catalog.int8 FROM pg_catalog.pg_index i "
    "WHERE i.indrelid = $1::pg_catalog.int8::pg_catalog.oid AND "
    "pg_catalog.array_to_string((i.indkey::pg_catalog.int2[])[0:$3::pg_catalog.int4 - 1], ',') "
    "OPERATOR(pg_catalog.=) $2";
constexpr std::string_view kColumnsSql =
    "SELECT a.attname::pg_catalog.text, a.atttypid::pg_catalog.int8, a.atttypmod, "
    "pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnum::pg_catalog.int4 "
    "FROM pg_catalog.pg_attribute a "
    "WHERE a.attrelid = $1::pg_catalog.int8::pg_catalog.oid AND a.attnum > 0 AND NOT "
    "a.attisdropped ORDER BY a.attnum";
constexpr std::string_view kPrimaryKeySql =
    "SELECT a.attname::pg_catalog.text FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid "
    "AND a.attnum OPERATOR(pg_catalog.=) ANY (i.indkey::pg_catalog.int2[]) "
    "WHERE i.indrelid = $1::pg_catalog.int8::pg_catalog.oid AND i.indisprimary "
    "ORDER BY pg_catalog.array_position(i.indkey::pg_catalog.int2[], a.attnum)";

[[noreturn]] void ThrowMissing(const SourceDescription& source, int line, std::string_view name) {
  throw Error(source.Where(line) + ": table or column " + std::string(name) +
              " does not exist in the database");
}

}  // namespace

std::string QuotedTable(const postgres::PgConnection& connection, const TableName& name) {
  std::string quoted;
  if (!name.schema.empty()) quoted = connection.QuoteIdentifier(name.schema) + ".";
  return quoted + connection.QuoteIdentifier(name.table);
}

CatalogTable LookUpTable(postgres::PgConnection& connection, const SourceDescription& source,
                         const TableName& name) {
  CatalogTable table;
  table.written = name.Written();
  table.quoted = QuotedTable(connection, name);
  const Param table_params[] = {Param::Text(table.quoted)};
  const PgResult found = connection.ExecuteParams(kTableSql, table_params);
  if (found.rows() != 1 || found.IsNull(0, 0)) ThrowMissing(source, name.line, table.written);
  table.oid = static_cast<unsigned>(found.Int64(0, 0));
  table.is_view = found.Bytes(0, 1) == "v" || found.Bytes(0, 1) == "m";
  const std::string oid = std::to_string(table.oid);
  const Param oid_params[] = {Param::Text(oid)};
  const PgResult columns = connection.ExecuteParams(kColumnsSql, oid_params);
  for (int row = 0; row < columns.rows(); ++row) {
    CatalogColumn column;
    column.name = columns.Bytes(row, 0);
    column.type.oid = static_cast<unsigned>(columns.Int64(row, 1));
    column.type.modifier = columns.Int32(row, 2);
    column.type.sql_name = columns.Bytes(row, 3);
    column.number = columns.Int32(row, 4);
    table.columns.push_back(std::move(column));
  }
  const PgResult key = connection.ExecuteParams(kPrimaryKeySql, oid_params);
  for (int row = 0; row < key.rows(); ++row) table.primary_key.emplace_back(key.Bytes(row, 0));
  return table;
}

const CatalogColumn& ColumnOf(const SourceDescription& source, const CatalogTable& table,
                              const DescribedName& column) {
  for (const CatalogColumn& candidate : table.columns) {
    if (candidate.name == column.name) return candidate;
  }
  ThrowMissing(source, column.line, table.written + "." + column.name);
}

std::optional<std::string> IndexAdvice(postgres::PgConnection& connection,
                                       const CatalogTable& table,
                                       const std::vector<const CatalogColumn*>& leading) {
  if (table.is_view) return std::nullopt;
  std::string numbers;
  std::string names;
  for (const CatalogColumn* column : leading) {
    if (!numbers.empty()) {
      numbers += ",";
      names += ", ";
    }
    numbers += std::to_string(column->number);
    names += connection.QuoteIdentifier(column->name);
  }
  const std::string oid = std::to_string(table.oid);
  const std::string count = std::to_string(leading.size());
  const Param params[] = {Param::Text(oid), Param::Text(numbers), Param::Text(count)};
  const PgResult result = connection.ExecuteParams(kIndexSql, params);
  if (result.rows() == 1 && result.Int64(0, 0) > 0) return std::nullopt;
  return table.quoted + " has no index that starts with its columns " + names +
         ": a database administrator would run CREATE INDEX ON " + table.quoted + " (" + names +
         ")";
}

void RefuseType(const SourceDescription& source, int line, const CatalogColumn& column,
                std::string_view role, std::string_view accepted) {
  throw Error(source.Where(line) + ": the " + std::string(role) + " column " + column.name +
              " has the type " + column.type.sql_name +
              ", which fits no value type; accepted: " + std::string(accepted));
}

}  // namespace quorvel::tables
