#include "src/historian/scheme_router.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quorvel {
namespace {

TEST(SchemeRouterTest, TellsAServerArchiveFromAFileInAnyCase) {
  const std::string_view kSchemes[] = {"postgresql", "postgres"};
  const struct {
    const char* text;
    bool server;
  } kCases[] = {
      {"postgresql://host/db", true},
      {"postgres://host/db", true},
      {"PostgreSQL://host/db", true},
      {"POSTGRES://admin:pw@host/db", true},
      {"postgresql:///?service=plant", true},
      {"postgresq://host/db", false},
      {"postgresql:/host/db", false},
      {"./postgresql://host/db", false},
      {"1postgresql://host", false},
      {"plant.qva", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsUriOfScheme(kSchemes, c.text), c.server);
  }
}

TEST(SchemeRouterTest, GivesTheSchemesOfFormsWithoutSlashes) {
  EXPECT_EQ(ConnectionScheme("odbc:DSN=plant"), "odbc");
  EXPECT_EQ(ConnectionScheme("SQLite:C:\\data\\plant.db"), "sqlite");
  EXPECT_EQ(SqlitePathOf("SQLite:C:\\data\\plant.db"), "C:\\data\\plant.db");
  EXPECT_EQ(SqlitePathOf("sqlite:relative/plant.db"), "relative/plant.db");
  EXPECT_EQ(ConnectionScheme("sqlitex:/plant.db"), std::nullopt);
  EXPECT_EQ(SchemeForm("sqlite"), "sqlite:");
  EXPECT_EQ(SchemeForm("odbc"), "odbc:");
  EXPECT_EQ(SchemeForm("postgresql"), "postgresql://");
}

TEST(SchemeRouterTest, GivesTheSchemeAsWritten) {
  EXPECT_EQ(UriScheme("PostgreSQL://h/db"), "PostgreSQL");
  EXPECT_EQ(UriScheme("a+b.c-d://x"), "a+b.c-d");
  EXPECT_EQ(UriScheme("://x"), std::nullopt);
  EXPECT_EQ(UriScheme("a b://x"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
