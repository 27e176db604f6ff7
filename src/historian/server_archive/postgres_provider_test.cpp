#include "src/historian/server_archive/postgres_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/server_archive/server_schema.h"
#include "src/historian/server_archive/write/pg_archive.h"
#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using test_support::PostgresServer;
using test_support::PrivateCluster;
using test_support::SharedPostgresServer;
using test_support::TestDatabase;

constexpr char kQuery[] =
    "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE TimeStamp BETWEEN '1900-01-01' AND "
    "'2100-01-01' AND TagName = Flow";

// An archive quorvel-archive makes, with the tag Flow and `samples` samples
// of it a second apart from 2018-02-14 00:00 UTC (value: the second).
void MakeArchive(const TestDatabase& database, int samples = 3) {
  FakeEnv env;
  PgArchive::Create(env, database.SocketUri())->Close();
  database.Execute(
      "INSERT INTO quorvel.tag (name, value_type) VALUES ('Flow', 'double');" +
      postgres::CreatePartitionSql(postgres::PartitionFor(1'518'566'400'000'000)) +
      "INSERT INTO quorvel.sample (tag_id, time_us, value_real, quality_text) SELECT 1, "
      "1518566400000000 + g::bigint * 1000000, g, 'Good' FROM generate_series(0, " +
      std::to_string(samples - 1) + ") g");
}

class PostgresProviderTest : public ::testing::Test {
 protected:
  PostgresProviderTest() {
    options_.connect_wait_seconds = 0;
    options_.sleep = [this](double seconds) { slept_.push_back(seconds); };
  }

  std::unique_ptr<ProviderSession> Open(const std::string& data_source,
                                        const std::string& user = "",
                                        const std::string& password = "") {
    ConnectionTarget target{data_source, user, password};
    target.warn = [this](const std::string& warning) { warnings_.push_back(warning); };
    return MakePostgresOpener(env_, options_)(target);
  }

  // The description of the Error that opening throws, or "" when it opens.
  std::string OpenError(const std::string& data_source, const std::string& user = "",
                        const std::string& password = "") {
    return test_support::ErrorOf([&] { Open(data_source, user, password); }, "");
  }

  PostgresServer server_ = SharedPostgresServer();
  std::string tcp_ = "postgresql://127.0.0.1:" + std::to_string(server_.port);
  std::string tcp_server_ = "127.0.0.1 port " + std::to_string(server_.port);
  FakeEnv env_;
  PostgresOptions options_;
  std::vector<std::string> warnings_;
  std::vector<double> slept_;
};

TEST_F(PostgresProviderTest, OpenFailuresSayWhatIsWrongAndWhere) {
  TestDatabase empty;
  TestDatabase newer;
  MakeArchive(newer);
  newer.Execute("UPDATE quorvel.archive SET format_version = 2");
  TestDatabase latin1_free;  // an archive with its only row gone
  MakeArchive(latin1_free);
  latin1_free.Execute("DELETE FROM quorvel.archive");
  const std::string socket_server = server_.host + " port " + std::to_string(server_.port);
  const struct {
    std::string data_source;
    std::string user;
    std::string password;
    std::string error;
  } kCases[] = {
      {tcp_ + "/postgres", server_.user, "wrong",
       "login refused for user '" + server_.user + "' (PostgreSQL server " + tcp_server_ +
           "): password authentication failed for user \"" + server_.user + "\""},
      {tcp_ + "/postgres", "operator", "",
       "login refused for user 'operator' (PostgreSQL server " + tcp_server_ +
           "): no password supplied; password file '" + std::getenv("PGPASSFILE") +
           "' does not exist"},
      {tcp_ + "/no_such_db", server_.user, server_.password,
       "PostgreSQL server " + tcp_server_ + ": database \"no_such_db\" does not exist"},
      {empty.SocketUri(), "", "",
       "PostgreSQL server " + socket_server + ": database '" + empty.name() +
           "' holds no Quorvel archive (quorvel-archive create makes one)"},
      {newer.SocketUri(), "", "",
       "PostgreSQL server " + socket_server + ": the archive in database '" + newer.name() +
           "' has format version 2; this Quorvel reads version 1 \u2014 update Quorvel"},
      {latin1_free.SocketUri(), "", "",
       "PostgreSQL server " + socket_server + ": database '" + latin1_free.name() +
           "' is not a Quorvel archive (its quorvel.archive table has 0 rows)"},
      {"postgresql://op:s3cr%zzet@127.0.0.1/db", "", "",
       "the historian's Data Source is not a PostgreSQL connection libpq can use: invalid "
       "percent-encoded token: \"****\""},
      {"postgresql:///?service=plant", "", "",
       "the historian's Data Source is not a PostgreSQL connection libpq can use: definition of "
       "service \"plant\" not found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data_source);
    EXPECT_EQ(OpenError(c.data_source, c.user, c.password), c.error);
  }
  EXPECT_EQ(warnings_, std::vector<std::string>{});
}

TEST_F(PostgresProviderTest, ServerThatIsNotThereIsWaitedForThenNamed) {
  options_.connect_wait_seconds = 5;
  options_.retry_seconds = 2;
  // The fake clock moves one second each time it is read.
  env_.SetMonotonicStep(1);
  EXPECT_EQ(OpenError("postgresql://127.0.0.1:1/hist", "op", "pw"),
            "PostgreSQL server 127.0.0.1 port 1: Connection refused. Is the server running on "
            "that host and accepting TCP/IP connections? (gave up after 5 seconds)");
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "PostgreSQL server 127.0.0.1 port 1 is not accepting connections "
                           "(Connection refused. Is the server running on that host and "
                           "accepting TCP/IP connections?); waiting up to 5 seconds for it"});
  EXPECT_EQ(slept_, (std::vector<double>{2, 2, 2, 1}));
}

// The regression this pins: SSL the server cannot give and a host name
// that does not exist were waited for as a server that is down.
TEST_F(PostgresProviderTest, FailuresTimeCannotMendAreNotWaitedFor) {
  options_.connect_wait_seconds = 60;
  env_.SetHostNames([](const std::string& name) {
    return name == "plant..example" ? HostNameAnswer::kNoSuchName : HostNameAnswer::kFound;
  });
  const struct {
    std::string data_source;
    std::string error;
  } kCases[] = {
      {tcp_ + "/postgres?sslmode=require",
       "PostgreSQL server " + tcp_server_ + ": server does not support SSL, but SSL was required"},
      {"postgresql://plant..example:5432/hist",
       "PostgreSQL server plant..example port 5432: could not translate host name "
       "\"plant..example\" to address: Name or service not known"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data_source);
    EXPECT_EQ(OpenError(c.data_source, server_.user, server_.password), c.error);
  }
  EXPECT_EQ(warnings_, std::vector<std::string>{});
  EXPECT_EQ(slept_, std::vector<double>{});
}

TEST_F(PostgresProviderTest, HostNameTheResolverCannotAnswerForNowIsWaitedFor) {
  env_.SetHostNames([](const std::string&) { return HostNameAnswer::kNoAnswerNow; });
  options_.connect_wait_seconds = 3;
  env_.SetMonotonicStep(1);
  EXPECT_EQ(OpenError("postgresql://plant..example:5432/hist"),
            "PostgreSQL server plant..example port 5432: could not translate host name "
            "\"plant..example\" to address: Name or service not known (gave up after 3 seconds)");
  EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(PostgresProviderTest, ServerWithoutAFreeSlotIsWaitedForUnlessTheTargetSaysNot) {
  const std::string role = "limited_" + std::to_string(::getpid());
  test_support::ExecuteSql(server_, "postgres",
                           "CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 0");
  const std::string uri = server_.SocketUri("postgres") + "&user=" + role;
  const std::string refusal = "PostgreSQL server " + server_.host + " port " +
                              std::to_string(server_.port) + ": too many connections for role \"" +
                              role + "\"";
  // Waited for as long as the target says, which wins over the opener's
  // default.
  options_.connect_wait_seconds = 0;
  env_.SetMonotonicStep(1);
  ConnectionTarget target{uri, "", ""};
  target.warn = [this](const std::string& warning) { warnings_.push_back(warning); };
  target.wait = {4, true};
  try {
    MakePostgresOpener(env_, options_)(target);
    ADD_FAILURE() << "opened";
  } catch (const NoFreeSlotError&) {
    ADD_FAILURE() << "not waited for";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), refusal + " (gave up after 4 seconds)");
  }
  EXPECT_EQ(warnings_.size(), 1u);
  EXPECT_FALSE(slept_.empty());

  slept_.clear();
  target.wait = {4, false};
  try {
    MakePostgresOpener(env_, options_)(target);
    ADD_FAILURE() << "opened";
  } catch (const NoFreeSlotError& e) {
    EXPECT_EQ(e.description(), refusal);
    EXPECT_EQ(e.historian(),
              "PostgreSQL server " + server_.host + " port " + std::to_string(server_.port));
  }
  EXPECT_EQ(slept_, std::vector<double>{});
  test_support::ExecuteSql(server_, "postgres", "DROP ROLE " + role);
}

// The regression this pins: a nightly run started while the server
// restarts must not fail.
TEST_F(PostgresProviderTest, ServerThatComesUpDuringTheWaitIsUsed) {
  PrivateCluster cluster;
  const TestDatabase database(cluster.server());
  MakeArchive(database);
  cluster.Stop();
  options_.connect_wait_seconds = 60;
  options_.sleep = [&](double) {
    if (slept_.empty()) cluster.Start();
    slept_.push_back(0);
  };
  const std::unique_ptr<ProviderSession> session = Open(database.SocketUri());
  const std::unique_ptr<Recordset> rows = session->Execute(kQuery);
  EXPECT_EQ(ReadAllRows(*rows).size(), 3u);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("PostgreSQL server " + cluster.server().host + " port " +
                                   std::to_string(cluster.server().port) +
                                   " is not accepting connections (No such file or directory.",
                               0),
            0u)
      << warnings_[0];
}

TEST_F(PostgresProviderTest, HotStandbyAnswersWhateverIsolationTheDatabaseAsksFor) {
  PrivateCluster primary;
  TestDatabase database(primary.server());
  MakeArchive(database);
  // A standby refuses SERIALIZABLE; a database may make it the default.
  database.Execute("ALTER DATABASE " + database.name() +
                   " SET default_transaction_isolation = 'serializable'");
  // Replayed on the standby from the start.
  PrivateCluster standby(&primary);
  const std::string uri = standby.server().SocketUri(database.name());
  const std::unique_ptr<ProviderSession> session = Open(uri);
  const std::unique_ptr<Recordset> rows = session->Execute(kQuery);
  EXPECT_EQ(ReadAllRows(*rows),
            (std::vector<std::string>{"time 2018-02-14 00:00:00 | double 0 | text 'Good'",
                                      "time 2018-02-14 00:00:01 | double 1 | text 'Good'",
                                      "time 2018-02-14 00:00:02 | double 2 | text 'Good'"}));
}

TEST_F(PostgresProviderTest, ServerStoppedDuringAPassFailsItWithTheServersReason) {
  PrivateCluster cluster;
  const TestDatabase database(cluster.server());
  MakeArchive(database, 500'000);
  const std::unique_ptr<ProviderSession> session = Open(database.SocketUri());
  const std::unique_ptr<Recordset> rows = session->Execute(kQuery);
  rows->MoveNext();
  cluster.Stop("immediate");
  std::string error;
  try {
    while (!rows->Eof()) rows->MoveNext();
  } catch (const Error& e) {
    error = e.description();
  }
  EXPECT_TRUE(rows->Eof());
  // The server's last word comes when its process had time to say it.
  const std::string server = "PostgreSQL server " + cluster.server().host + " port " +
                             std::to_string(cluster.server().port) + ": ";
  EXPECT_TRUE(error == server + "terminating connection because of unexpected SIGQUIT signal" ||
              error == server +
                           "server closed the connection unexpectedly This probably means the "
                           "server terminated abnormally before or while processing the request.")
      << error;
  EXPECT_THROW(session->Execute(kQuery), Error);
}

TEST_F(PostgresProviderTest, PassLeftEarlyIsCancelledAndTheSessionGoesOn) {
  TestDatabase database;
  MakeArchive(database, 200'000);
  const std::unique_ptr<ProviderSession> session = Open(database.SocketUri());
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Recordset> rows = session->Execute(kQuery);
    rows->MoveNext();
    rows->Close();
  }
  const std::unique_ptr<Recordset> limited = session->Execute(
      "SELECT Value FROM ihRawData WHERE RowCount = 2 AND Direction = 'Backward' AND TimeStamp "
      "BETWEEN '1900-01-01' AND '2100-01-01' AND TagName = Flow");
  EXPECT_EQ(ReadAllRows(*limited), (std::vector<std::string>{"double 199999", "double 199998"}));
}

TEST_F(PostgresProviderTest, WindowsOfATagShareOneSnapshotForAFewSecondsAtMost) {
  TestDatabase database;
  MakeArchive(database);
  const std::unique_ptr<ProviderSession> session = Open(database.SocketUri());
  const std::string later_window =
      "SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN '2018-02-14 00:00:04' AND "
      "'2018-02-14 00:00:06' AND TagName = Flow";
  EXPECT_EQ(ReadAllRows(*session->Execute(kQuery)).size(), 3u);
  // Written while the tag is exported: its later windows read the archive
  // as its first one did...
  database.Execute(
      "INSERT INTO quorvel.sample (tag_id, time_us, value_real, quality_text) VALUES (1, "
      "1518566405000000, 5, 'Good')");
  EXPECT_EQ(ReadAllRows(*session->Execute(later_window)), std::vector<std::string>{});
  // ... but not for long: a snapshot held for seconds holds up a standby's
  // replay and retention.
  env_.SetMonotonicStep(3.0);
  env_.MonotonicSeconds();  // three seconds pass
  EXPECT_EQ(ReadAllRows(*session->Execute(later_window)), std::vector<std::string>{"double 5"});
}

TEST_F(PostgresProviderTest, TagAddedWhileAnotherTagsWindowsAreReadIsFound) {
  TestDatabase database;
  MakeArchive(database);
  const std::unique_ptr<ProviderSession> session = Open(database.SocketUri());
  EXPECT_EQ(ReadAllRows(*session->Execute(kQuery)).size(), 3u);
  // Added by a collector after the export began: the next tag's lookup
  // must not see the archive as it was when Flow's windows were begun.
  database.Execute(
      "INSERT INTO quorvel.tag (name, value_type) VALUES ('Level', 'double'); INSERT INTO "
      "quorvel.sample (tag_id, time_us, value_real, quality_text) VALUES (2, 1518566400000000, "
      "7.5, 'Good')");
  EXPECT_EQ(ReadAllRows(*session->Execute(
                "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE TimeStamp BETWEEN "
                "'1900-01-01' AND '2100-01-01' AND TagName = Level")),
            (std::vector<std::string>{"time 2018-02-14 00:00:00 | double 7.5 | text 'Good'"}));
  EXPECT_EQ(ReadAllRows(*session->Execute(kQuery)).size(), 3u);
}

}  // namespace
}  // namespace quorvel
