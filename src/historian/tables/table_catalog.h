#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/tables/column_types.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/sql_session.h"

namespace quorvel::tables {

// What the database's catalog tells of a table (or view) a source
// description names, through the session (sql_session.h). Names reach SQL
// only as quoted identifiers.

// `name` quoted as identifiers: "schema"."table".
std::string QuotedTable(const SqlSession& session, const TableName& name);

// `columns` as quoted identifiers, separated by ", ".
std::string QuotedColumns(const SqlSession& session,
                          const std::vector<const CatalogColumn*>& columns);

// Looks the table up; throws Error "source FILE line N: table or column
// NAME does not exist in the database" when it is not there.
CatalogTable LookUpTable(SqlSession& session, const SourceDescription& source,
                         const TableName& name);

// The column of `table` that `column` names (exactly, as a quoted
// identifier); throws Error as LookUpTable does when there is none.
const CatalogColumn& ColumnOf(const SourceDescription& source, const CatalogTable& table,
                              const DescribedName& column);

// The advice for a table without an index whose leading columns are
// `leading` (in that order): "TABLE has no index that starts with its
// columns A, B: a database administrator would run CREATE INDEX ON TABLE
// (A, B)"; nullopt when it has one, or is a view (whose tables are the
// administrator's to index).
std::optional<std::string> IndexAdvice(SqlSession& session, const CatalogTable& table,
                                       const std::vector<const CatalogColumn*>& leading);

// The CREATE INDEX statement of an engine that wants the index's name:
// the table's and its columns', joined by '_', and "_idx".
std::string CreateNamedIndex(const SqlSession& session, const CatalogTable& table,
                             const std::vector<const CatalogColumn*>& columns);

// Throws Error "source FILE line N: the column NAME has the type TYPE,
// which fits no value type; accepted: ..." naming what fits.
[[noreturn]] void RefuseType(const SourceDescription& source, int line, const CatalogColumn& column,
                             std::string_view role, std::string_view accepted);

}  // namespace quorvel::tables
