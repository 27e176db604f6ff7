#include "historian/postgres/server_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "support/postgres_test_server.h"
#include "tools/archive/pg_archive.h"

namespace quorvel::postgres {
namespace {

using testing::TestDatabase;

TEST(FoldedTagNameTest, LowersAsciiLettersOnly) {
  EXPECT_EQ(FoldedTagName("FIC101.PV"), "fic101.pv");
  EXPECT_EQ(FoldedTagName("\xc3\x84rger-Z"), "\xc3\x84rger-z");  // "Ärger-Z": Ä stays
}

// The reader's statements against an archive as quorvel-archive makes it,
// so that the two cannot drift apart.
TEST(ServerSchemaTest, ReaderStatementsFitTheArchiveTheToolMakes) {
  TestDatabase database;
  PgArchive::Create(database.SocketUri())->Close();
  database.Execute(
      "INSERT INTO quorvel.tag (name, value_type) VALUES ('Flow', 'double'), "
      "('\xc3\xa4rger', 'text')");
  EXPECT_EQ(database.QueryValue(std::string(kSelectFormatVersionSql)),
            std::to_string(kServerFormatVersion));
  const std::string lookup(kSelectTagSql);
  const auto with = [&](const std::string& folded) {
    std::string sql = lookup;
    sql.replace(sql.find("$1"), 2, "'" + folded + "'");
    return sql;
  };
  EXPECT_EQ(database.QueryValue("SELECT name FROM (" + with(FoldedTagName("FLOW")) + ") t"),
            "Flow");
  EXPECT_EQ(
      database.QueryValue("SELECT count(*) FROM (" + with(FoldedTagName("\xc3\x84RGER")) + ") t"),
      "0");
  // With a table this small the planner would scan it; what counts is
  // that the lookup can use the index.
  EXPECT_EQ(database.QueryValue("SET enable_seqscan = off; EXPLAIN (COSTS OFF) " + with("flow")),
            "Index Scan using tag_name_folded on tag");
  EXPECT_EQ(
      database.QueryValue("SELECT " + std::string(kSampleColumns) + " FROM quorvel.sample LIMIT 0"),
      "");
}

}  // namespace
}  // namespace quorvel::postgres
