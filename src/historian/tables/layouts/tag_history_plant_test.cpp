// The tag history layout on a gateway's tables as the platform's table
// reference gives them (tables/testing/plant_tag_history.h), through
// every route: PostgreSQL through libpq and through psqlodbc, MariaDB
// through ODBC, SQLite through ODBC and through the SQLite library
// (sqlite:PATH). Every route gives every case's rows, or its WARN.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/mariadb_test_server.h"
#include "src/historian/tables/testing/plant_tag_history.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"

namespace quorvel {
namespace {

using test_support::PlantCase;
using test_support::PlantEngine;
using test_support::PlantTagHistorySql;

// Opens a session on the tables with a description.
using Opener = std::function<std::unique_ptr<ProviderSession>(FakeEnv&)>;

// Runs the shared cases through one route. The tables must be filled beforehand, since a case
// brings a description, options, a window and a tag but no rows. Each case gets a fresh FakeEnv
// and its own session, so the description of one case can't reach the next.
void ExpectEveryCase(const Opener& open) {
  for (const PlantCase& c : test_support::PlantTagHistoryCases()) {
    // Names the case in a failure message, as the expectations below are the same lines for all
    // cases.
    SCOPED_TRACE(c.what);
    FakeEnv env;
    // The case's description continues the [Samples] section begun here, so its first lines are
    // further keys of that section unless it opens another.
    env.AddFile("/work/source.ini",
                std::string("[Samples]\nlayout = tag history\n") + c.description);
    const std::unique_ptr<ProviderSession> session = open(env);
    std::unique_ptr<Recordset> rows = session->Execute(
        "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE " + std::string(c.options) +
        " AND TimeStamp BETWEEN '" + c.from + "' AND '" + c.to + "' AND TagName = " + c.tag);
    // Presence and note are taken before the rows are read: they must be right as soon as Execute
    // returns.
    const TagPresence presence = rows->tag_presence();
    const std::string note(rows->tag_note());
    // Rows are compared for a tag that isn't held as well, so such a case must list what it
    // expects, even if that is nothing.
    EXPECT_EQ(ReadAllRows(*rows), c.rows);
    // A null note marks a case whose tag is held; otherwise the note must match word for word.
    if (c.not_held_note == nullptr) {
      EXPECT_EQ(presence, TagPresence::kHeld);
    } else {
      EXPECT_EQ(presence, TagPresence::kNotHeld);
      EXPECT_EQ(note, c.not_held_note);
    }
  }
}

// Names the description by the relative name source.ini, which the tests add to their FakeEnv as
// /work/source.ini. User and password stay empty for routes that need none.
ConnectionTarget SourceTarget(std::string data_source, std::string user = "",
                              std::string password = "") {
  ConnectionTarget target{std::move(data_source), std::move(user), std::move(password)};
  target.source = "source.ini";
  return target;
}

// Both routes read the same database, filled once, so a difference between them comes from the
// route and not from the rows.
TEST(TagHistoryPlantTest, PostgresThroughLibpqAndPsqlodbc) {
  test_support::TestDatabase database;
  database.Execute(PlantTagHistorySql(PlantEngine::kPostgres));
  ExpectEveryCase([&](FakeEnv& env) {
    PostgresOptions options;
    options.connect_wait_seconds = 0;
    return MakeTablesOpener(env, options)(SourceTarget(database.SocketUri()));
  });
  ExpectEveryCase([&](FakeEnv& env) {
    // The user travels in the target and not in the connection string, which holds driver, host,
    // port and database.
    return MakeOdbcTablesOpener(env)(SourceTarget(
        "odbc:Driver={PostgreSQL Unicode};Servername=" + database.server().host +
            ";Port=" + std::to_string(database.server().port) + ";Database=" + database.name(),
        database.server().user));
  });
}

// A listing names a path once for each provider, as [PROVIDER]PATH where
// several hold it, and shows a type that changed with its times.
TEST(TagHistoryPlantTest, AListingShowsProvidersAndTypeChanges) {
  test_support::TestDatabase database;
  database.Execute(PlantTagHistorySql(PlantEngine::kPostgres));
  FakeEnv env;
  env.AddFile("/work/source.ini", "[Samples]\nlayout = tag history\n");
  PostgresOptions options;
  options.connect_wait_seconds = 0;
  const SourceSummary summary =
      SummarizeSource(env, SourceTarget(database.SocketUri()), false, options);
  std::vector<std::string> listed;
  // One string for each tag: its name, then the type history where there is one, else the type's
  // name. A tag without a history must have a type, as it is dereferenced here.
  for (const SourceTagSummary& tag : summary.tags) {
    listed.push_back(
        tag.name + " " +
        (tag.type_history.empty() ? std::string(ValueTypeName(*tag.type)) : tag.type_history));
  }
  // The order is bytewise: 'A' (0x41) sorts before '[' (0x5B), and that before 'a' (0x61). So
  // Area/Readded comes first, the names with a provider next and the lower-case ones last.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Area/Readded double", "[default]area/orphan double",
                                      "[default]line1/flow double", "[edge]line1/flow double",
                                      "area/changed int64 to 2024-03-10T12:00:00Z, then double",
                                      "area/orphan double", "area/overlap double",
                                      "line2/temp double", "shared/level double"}));
}

TEST(TagHistoryPlantTest, MariaDbThroughOdbc) {
  test_support::MariaDbTestDatabase database;
  database.Execute(PlantTagHistorySql(PlantEngine::kMariaDb));
  ExpectEveryCase([&](FakeEnv& env) {
    return MakeOdbcTablesOpener(env)(SourceTarget(database.OdbcDataSource(), database.server().user,
                                                  database.server().password));
  });
}

// The SQLite library writes the file first, then both routes open it by its path.
TEST(TagHistoryPlantTest, SqliteThroughOdbcAndTheFileRoute) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/gateway.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int status =
      sqlite3_exec(db, PlantTagHistorySql(PlantEngine::kSqlite).c_str(), nullptr, nullptr, &error);
  // Copied before the buffer is freed. After a success error is still null, which sqlite3_free
  // takes without effect.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  // Checked after the close, because a failed ASSERT returns from the test at once and would leave
  // the handle open.
  ASSERT_EQ(status, SQLITE_OK) << message;
  ExpectEveryCase([&](FakeEnv& env) {
    return MakeOdbcTablesOpener(env)(SourceTarget("odbc:Driver={SQLite3};Database=" + path));
  });
  ExpectEveryCase(
      [&](FakeEnv& env) { return MakeSqliteTablesOpener(env)(SourceTarget("sqlite:" + path)); });
}

}  // namespace
}  // namespace quorvel
