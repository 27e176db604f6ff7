#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct pg_conn PGconn;

namespace quorvel::test_support {

// Test support for the PostgreSQL archive: the throw-away clusters that
// scripts/pg-test-cluster.sh starts, and databases of a test's own in them.
//
// CTest starts one cluster for a whole test run (the fixture "postgres",
// see quorvel_discover_tests in CMakeLists.txt) and hands its state file to
// the tests in QUORVEL_TEST_POSTGRES. Every connection the tests make names
// the host and port of a cluster they started; nothing reaches a server of
// the machine's own.
//
// Failures throw std::runtime_error with the server's message.

// How to reach a cluster: its socket directory and port (trust: any
// password is accepted there), or 127.0.0.1 and the port (scram-sha-256).
struct PostgresServer {
  std::string host;  // the socket directory
  int port = 0;
  std::string user;  // a superuser
  std::string password;
  std::string data_dir;
  std::string bin_dir;
  // A cluster started with TLS (see ClusterOptions): the root that verifies
  // its certificate, which names localhost, and one that does not; empty
  // otherwise.
  std::string tls_root;
  std::string tls_other_root;

  // postgresql://USER@/DATABASE?host=SOCKET_DIR&port=PORT
  std::string SocketUri(std::string_view database) const;
  // postgresql://127.0.0.1:PORT/DATABASE
  std::string TcpUri(std::string_view database) const;
};

// Reads a state file written by pg-test-cluster.sh.
PostgresServer ReadPostgresServer(const std::string& state_file);

// The cluster of this test run (QUORVEL_TEST_POSTGRES). Throws, saying how to
// start one, when the variable is unset or the server is not there.
PostgresServer SharedPostgresServer();

// Runs SQL (any number of statements) as the superuser in a database over
// the socket; throws with the server's message when it fails.
void ExecuteSql(const PostgresServer& server, std::string_view database, std::string_view sql);
// The first column of the first row of a query, "" for NULL or no row.
std::string QueryValue(const PostgresServer& server, std::string_view database,
                       std::string_view sql);

// One session of the superuser's in a database over the socket, held open:
// for a test that keeps a transaction (a lock) while a program runs.
class TestSession {
 public:
  TestSession(const PostgresServer& server, std::string_view database);
  ~TestSession();
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;

  // As ExecuteSql, on this session.
  void Execute(std::string_view sql);

 private:
  PGconn* connection_;
};

// A new empty database (UTF8, from template0) with a unique name, dropped
// with everything in it at the end. Connections still open are ended by
// the drop.
class TestDatabase {
 public:
  explicit TestDatabase(PostgresServer server = SharedPostgresServer());
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const PostgresServer& server() const { return server_; }
  std::string SocketUri() const { return server_.SocketUri(name_); }
  std::string TcpUri() const { return server_.TcpUri(name_); }
  void Execute(std::string_view sql) const { ExecuteSql(server_, name_, sql); }
  std::string QueryValue(std::string_view sql) const {
    return test_support::QueryValue(server_, name_, sql);
  }

 private:
  PostgresServer server_;
  std::string name_;
};

// A session of the superuser's over the socket, held open as long as the
// object lives: it takes one of the server's connection slots.
class HeldSession {
 public:
  explicit HeldSession(const PostgresServer& server, std::string_view database = "postgres");
  ~HeldSession();
  HeldSession(const HeldSession&) = delete;
  HeldSession& operator=(const HeldSession&) = delete;

  // The first column of the first row of a query run in this session, ""
  // for NULL or no row.
  std::string QueryValue(std::string_view sql) const;

 private:
  PGconn* connection_;
};

// How a cluster of a test's own is made: with SSL on TCP, with a
// self-signed certificate made for it (PostgresServer::tls_root), or not.
enum class ClusterTls { kOff, kOn };

// A cluster of a test's own, for tests that stop, restart or replicate a
// server: started by the constructor (a new cluster, or a hot standby of
// `primary` made with pg_basebackup -R) and stopped by Stop or the
// destructor. Its watchdog stops it when the test process dies.
class PrivateCluster {
 public:
  explicit PrivateCluster(const PrivateCluster* primary = nullptr,
                          ClusterTls tls = ClusterTls::kOff);
  ~PrivateCluster();
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  const PostgresServer& server() const { return server_; }
  // Where pg-test-cluster.sh keeps the cluster's server.env.
  const std::string& state_dir() const { return state_dir_; }
  // pg_ctl stop in the given mode ("fast", "immediate"); the cluster's
  // files stay, so Start can start it again on the same port.
  void Stop(std::string_view mode = "fast");
  // Starts it again; `settings` ("hot_standby=off", ...) are given to the
  // server for this start only.
  void Start(const std::vector<std::string>& settings = {});
  // Runs one of the cluster's server programs (pg_ctl, psql, ...) as the
  // cluster's owner; returns its exit status, its output in `output`.
  int RunServerProgram(const std::string& program, const std::vector<std::string>& arguments,
                       std::string* output = nullptr) const;

 private:
  std::string state_dir_;
  PostgresServer server_;
};

// The path of pg-test-cluster.sh.
std::string TestClusterScript();

}  // namespace quorvel::test_support
