/*
 * Tests the PostgreSQL test servers against real processes: a shared server reached by TCP and by
 * the helper queries, a database that lives for one scope, and a cluster a test owns. The first
 * two tests use the shared server, while the others start clusters of their own, so stopping or
 * abandoning those leaves the shared one alone. The last test forks, learns the child's
 * directories through a pipe, and waits for the files of the abandoned cluster to go.
 */
#include "src/historian/libpq/testing/postgres_test_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace quorvel::test_support {
namespace {

// Whether a login over TCP with this password is accepted.
bool TcpLoginAccepted(const PostgresServer& server, const std::string& password) {
  const std::string port = std::to_string(server.port);
  const char* keywords[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {"127.0.0.1",      port.c_str(), server.user.c_str(),
                          password.c_str(), "postgres",   nullptr};
  // libpq hands back a connection object for a refused login too, so PQfinish has to run whatever
  // the status was.
  PGconn* connection = PQconnectdbParams(keywords, values, 0);
  const bool accepted = PQstatus(connection) == CONNECTION_OK;
  PQfinish(connection);
  return accepted;
}

TEST(PostgresTestServerTest, TcpLoginsNeedThePasswordWhileTheSocketTrusts) {
  const PostgresServer server = SharedPostgresServer();
  EXPECT_TRUE(TcpLoginAccepted(server, server.password));
  EXPECT_FALSE(TcpLoginAccepted(server, server.password + "x"));
  EXPECT_EQ(QueryValue(server, "postgres", "SELECT current_user"), server.user);
}

TEST(PostgresTestServerTest, TestDatabaseIsUtf8AndDroppedAtTheEnd) {
  const PostgresServer server = SharedPostgresServer();
  // Declared outside the block because the name is needed after the database object has been
  // destroyed.
  std::string name;
  {
    TestDatabase database(server);
    name = database.name();
    database.Execute("CREATE TABLE t (x int); INSERT INTO t VALUES (7)");
    EXPECT_EQ(database.QueryValue("SELECT x FROM t"), "7");
    EXPECT_EQ(database.QueryValue("SHOW server_encoding"), "UTF8");
  }
  EXPECT_EQ(QueryValue(server, "postgres",
                       "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"),
            "0");
}

TEST(PostgresTestServerTest, PrivateClusterStopsStartsAndHasAStandby) {
  PrivateCluster primary;
  ExecuteSql(primary.server(), "postgres", "CREATE TABLE t (x int); INSERT INTO t VALUES (1)");
  // An immediate stop skips the shutdown checkpoint, so the next start recovers from the
  // write-ahead log; the committed row must survive that to show up in the standby below.
  primary.Stop("immediate");
  EXPECT_THROW(QueryValue(primary.server(), "postgres", "SELECT 1"), std::runtime_error);
  primary.Start();
  PrivateCluster standby(&primary);
  EXPECT_EQ(QueryValue(standby.server(), "postgres", "SELECT pg_is_in_recovery()"), "t");
  EXPECT_EQ(QueryValue(standby.server(), "postgres", "SELECT x FROM t"), "1");
}

// The regression this pins: a test that crashes must not leave its server
// running (it would hold memory and a port for the rest of the run).
TEST(PostgresTestServerTest, ClusterOfACrashedProcessIsStopped) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto* cluster = new PrivateCluster();  // never destroyed: the process dies
    const std::string dirs = cluster->server().host + "\n" + cluster->state_dir() + "\n";
    if (::write(pipe_fds[1], dirs.data(), dirs.size()) < 0) std::_Exit(2);
    // Ends the child without destructors or exit handlers, so the cluster's own cleanup cannot run
    // here.
    std::_Exit(1);
  }
  ::close(pipe_fds[1]);
  std::string root;
  std::string state_dir;
  char c = 0;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') root += c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') state_dir += c;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An empty root means the child died before it wrote; without this stop the checks below would
  // pass, since an empty path does not exist.
  ASSERT_FALSE(root.empty());
  // The watchdog looks once a second; give it ample time on a busy machine.
  const std::string state_file = state_dir + "/server.env";
  // At most 300 waits of 100 ms, about 30 seconds, ending early once both paths are gone.
  for (int i = 0; i < 300 && (std::filesystem::exists(root) || std::filesystem::exists(state_file));
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(std::filesystem::exists(root)) << root;
  EXPECT_FALSE(std::filesystem::exists(state_file));
  std::filesystem::remove_all(state_dir);
}

}  // namespace
}  // namespace quorvel::test_support
