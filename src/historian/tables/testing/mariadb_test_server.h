#pragma once

#include <string>
#include <string_view>

namespace quorvel::test_support {

// The throw-away MariaDB server of a test run (scripts/mariadb-test-server.sh,
// started by CTest's fixture "mariadb"), found through QUORVEL_TEST_MARIADB
// (its state file). Failures throw std::runtime_error.

struct MariaDbServer {
  std::string socket;  // root logs in there without a password
  int port = 0;        // on 127.0.0.1
  std::string user;    // every right, from 127.0.0.1
  std::string password;
};

// The run's server.
const MariaDbServer& SharedMariaDbServer();

// Runs SQL text with the `mariadb` client as root, in `database` (empty:
// none), as a plant's own collector writes it.
void ExecuteMariaDb(const MariaDbServer& server, std::string_view database, std::string_view sql);

// A server of the test's own (to stop in the middle of a test), started by
// the constructor and stopped by the destructor; its watchdog stops it
// when the test process dies.
class PrivateMariaDbServer {
 public:
  PrivateMariaDbServer();
  ~PrivateMariaDbServer();
  PrivateMariaDbServer(const PrivateMariaDbServer&) = delete;
  PrivateMariaDbServer& operator=(const PrivateMariaDbServer&) = delete;

  const MariaDbServer& server() const { return server_; }
  // Stops the server (as a shutdown does); safe to call again.
  void Stop();
  // Sends the server process a signal (SIGSTOP, SIGCONT).
  void Signal(int signal) const;

 private:
  std::string state_dir_;
  MariaDbServer server_;
};

// An empty database of the test's own, dropped at its end: on the run's
// server, or on `server`.
class MariaDbTestDatabase {
 public:
  explicit MariaDbTestDatabase(MariaDbServer server = SharedMariaDbServer());
  ~MariaDbTestDatabase();
  MariaDbTestDatabase(const MariaDbTestDatabase&) = delete;
  MariaDbTestDatabase& operator=(const MariaDbTestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const MariaDbServer& server() const { return server_; }
  void Execute(std::string_view sql) const { ExecuteMariaDb(server_, name_, sql); }
  // odbc:Driver={MariaDB Unicode};Server=127.0.0.1;Port=...;Database=...;
  // the login left to the settings' userName and passWord.
  std::string OdbcDataSource() const;

 private:
  MariaDbServer server_;
  std::string name_;
};

}  // namespace quorvel::test_support
