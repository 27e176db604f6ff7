#include "src/historian/tables/table_catalog.h"

#include <string>

#include "src/platform/error.h"

namespace quorvel::tables {
namespace {

[[noreturn]] void ThrowMissing(const SourceDescription& source, int line, std::string_view name) {
  throw Error(source.Where(line) + ": table or column " + std::string(name) +
              " does not exist in the database");
}

}  // namespace

std::string QuotedColumns(const SqlSession& session,
                          const std::vector<const CatalogColumn*>& columns) {
  std::string names;
  for (const CatalogColumn* column : columns) {
    if (!names.empty()) names += ", ";
    names += session.QuoteIdentifier(column->name);
  }
  return names;
}

std::string QuotedTable(const SqlSession& session, const TableName& name) {
  std::string quoted;
  if (!name.schema.empty()) quoted = session.QuoteIdentifier(name.schema) + ".";
  return quoted + session.QuoteIdentifier(name.table);
}

CatalogTable LookUpTable(SqlSession& session, const SourceDescription& source,
                         const TableName& name) {
  std::optional<CatalogTable> table = session.FindTable(name);
  if (!table) ThrowMissing(source, name.line, name.Written());
  return std::move(*table);
}

const CatalogColumn& ColumnOf(const SourceDescription& source, const CatalogTable& table,
                              const DescribedName& column) {
  for (const CatalogColumn& candidate : table.columns) {
    if (candidate.name == column.name) return candidate;
  }
  ThrowMissing(source, column.line, table.written + "." + column.name);
}

std::optional<std::string> IndexAdvice(SqlSession& session, const CatalogTable& table,
                                       const std::vector<const CatalogColumn*>& leading) {
  if (table.is_view || session.HasIndexStartingWith(table, leading)) return std::nullopt;
  const std::string names = QuotedColumns(session, leading);
  return table.quoted + " has no index that starts with its columns " + names +
         ": a database administrator would run " + session.CreateIndex(table, leading);
}

std::string CreateNamedIndex(const SqlSession& session, const CatalogTable& table,
                             const std::vector<const CatalogColumn*>& columns) {
  std::string name = table.name.table;
  for (const CatalogColumn* column : columns) name += "_" + column->name;
  return "CREATE INDEX " + session.QuoteIdentifier(name + "_idx") + " ON " + table.quoted + " (" +
         QuotedColumns(session, columns) + ")";
}

void RefuseType(const SourceDescription& source, int line, const CatalogColumn& column,
                std::string_view role, std::string_view accepted) {
  throw Error(source.Where(line) + ": the " + std::string(role) + " column " + column.name +
              " has the type " + column.type.sql_name +
              ", which fits no value type; accepted: " + std::string(accepted));
}

}  // namespace quorvel::tables
