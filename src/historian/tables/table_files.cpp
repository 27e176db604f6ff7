#include "src/historian/tables/table_files.h"

#include "src/platform/error.h"

namespace quorvel::tables {

// A dropped table has no file (0).
const char* TableFiles::Sql() {
  return "SELECT o::pg_catalog.int8, COALESCE(pg_catalog.pg_relation_filenode(o), "
         "0)::pg_catalog.int8 FROM pg_catalog.unnest($1::pg_catalog.oid[]) AS o";
}

std::string TableFiles::Tables() const {
  std::string text = "{";
  for (const Table& table : tables_) {
    if (text.size() > 1) text += ",";
    text += std::to_string(table.oid);
  }
  return text + "}";
}

void TableFiles::Found(const CatalogTable& table, std::int64_t file) {
  for (const Table& known : tables_) {
    if (known.oid != table.oid) continue;
    if (known.file != file) ThrowRewritten(known.written);
    return;
  }
  tables_.push_back({table.oid, table.written, file});
}

void TableFiles::Check(const SqlRows& files) const {
  for (int row = 0; row < files.rows(); ++row) {
    const auto oid = static_cast<unsigned>(files.Int64(row, 0));
    for (const Table& table : tables_) {
      if (table.oid == oid && table.file != files.Int64(row, 1)) ThrowRewritten(table.written);
    }
  }
}

void TableFiles::ThrowRewritten(const std::string& table) const {
  throw Error(where_ + ": the table " + table +
              " was rewritten or truncated during the run (ALTER TABLE ... TYPE, TRUNCATE), "
              "which hides its rows from reads that began before, without an error; run again");
}

}  // namespace quorvel::tables
