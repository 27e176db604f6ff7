#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/historian/tables/sql_session.h"

namespace quorvel::tables {

// The tables a source reads on PostgreSQL, each with its file
// (relfilenode) as first found. A table rewritten (ALTER TABLE ... TYPE) or truncated while the
// run reads it looks empty, with no error, to a statement whose snapshot
// was taken before (PostgreSQL's caveat of both): a tag would look absent
// or without samples. So each window's statements are followed by a look
// at the files (the server's catalog cache, which is current whatever the
// snapshot), and so is each lookup that finds no tag.
class TableFiles {
 public:
  // `where`: "source FILE", for messages.
  explicit TableFiles(std::string where) : where_(std::move(where)) {}

  // The statement that reads the tables' files ($1: Tables()), prepared
  // as kStatement.
  static constexpr char kStatement[] = "quorvel_source_files";
  static const char* Sql();
  // The statement's parameter: the tables found so far.
  std::string Tables() const;

  // A table found, with its file; throws Error when it was found before
  // with another.
  void Found(const CatalogTable& table, std::int64_t file);
  // The statement's result (each table and its file now): throws Error
  // naming the first table whose file is not the one found.
  void Check(const SqlRows& files) const;

 private:
  [[noreturn]] void ThrowRewritten(const std::string& table) const;

  struct Table {
    unsigned oid = 0;
    std::string written;
    std::int64_t file = 0;
  };
  std::string where_;
  std::vector<Table> tables_;
};

}  // namespace quorvel::tables
