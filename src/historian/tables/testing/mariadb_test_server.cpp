#include "src/historian/tables/testing/mariadb_test_server.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "src/platform/testing/program.h"

namespace quorvel::test_support {
namespace {

MariaDbServer ReadServer(const std::string& state) {
  std::ifstream file(state);
  if (!file) throw std::runtime_error(std::string("cannot read ") + state);
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  MariaDbServer server;
  server.socket = values["QUORVEL_MARIADB_SOCKET"];
  server.port = std::stoi(values["QUORVEL_MARIADB_PORT"]);
  server.user = values["QUORVEL_MARIADB_USER"];
  server.password = values["QUORVEL_MARIADB_PASSWORD"];
  return server;
}

MariaDbServer ReadSharedServer() {
  const char* state = std::getenv("QUORVEL_TEST_MARIADB");
  if (state == nullptr || *state == '\0') {
    throw std::runtime_error("QUORVEL_TEST_MARIADB is not set: run the test through CTest");
  }
  return ReadServer(state);
}

void RunScript(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUORVEL_MARIADB_TEST_SCRIPT};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const test_support::ProgramResult result = test_support::RunProgram(argv, "/");
  if (result.exit_status != 0) {
    throw std::runtime_error("mariadb-test-server.sh failed: " + result.standard_error);
  }
}

}  // namespace

const MariaDbServer& SharedMariaDbServer() {
  static const MariaDbServer server = ReadSharedServer();
  return server;
}

PrivateMariaDbServer::PrivateMariaDbServer() {
  char pattern[] = "/tmp/qmdb-state.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a state directory");
  state_dir_ = pattern;
  RunScript({"start", state_dir_, "--owner", std::to_string(::getpid())});
  server_ = ReadServer(state_dir_ + "/server.env");
}

PrivateMariaDbServer::~PrivateMariaDbServer() {
  try {
    Stop();
  } catch (const std::exception&) {
    // Its watchdog stops it once the test process ends.
  }
  std::filesystem::remove_all(state_dir_);
}

void PrivateMariaDbServer::Stop() { RunScript({"stop", state_dir_}); }

void PrivateMariaDbServer::Signal(int signal) const {
  std::ifstream file(server_.socket.substr(0, server_.socket.rfind('/')) + "/mariadbd.pid");
  int pid = 0;
  if (!(file >> pid) || pid <= 0) throw std::runtime_error("cannot signal the MariaDB test server");
  SignalProcess(pid, signal);
}

void ExecuteMariaDb(const MariaDbServer& server, std::string_view database, std::string_view sql) {
  std::vector<std::string> argv = {"/usr/bin/mariadb",
                                   "--no-defaults",
                                   "-S",
                                   server.socket,
                                   "-u",
                                   "root",
                                   "--batch",
                                   "--default-character-set=utf8mb4"};
  if (!database.empty()) argv.emplace_back(database);
  const test_support::ProgramResult result = test_support::RunProgram(argv, "/", std::string(sql));
  if (result.exit_status != 0) {
    throw std::runtime_error("mariadb: " + result.standard_error);
  }
}

MariaDbTestDatabase::MariaDbTestDatabase(MariaDbServer server) : server_(std::move(server)) {
  static std::atomic<int> counter{0};
  std::random_device random;
  name_ = "qt_" + std::to_string(random() % 1000000) + "_" + std::to_string(counter++);
  ExecuteMariaDb(server_, "", "CREATE DATABASE " + name_);
}

MariaDbTestDatabase::~MariaDbTestDatabase() {
  try {
    // A session of a client that went away may still hold the tables for
    // a while: the database then goes with the server.
    ExecuteMariaDb(server_, "",
                   "SET SESSION lock_wait_timeout = 2; DROP DATABASE IF EXISTS " + name_);
  } catch (const std::exception&) {
    // A server a test stopped: its data goes with it.
  }
}

std::string MariaDbTestDatabase::OdbcDataSource() const {
  return "odbc:Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + std::to_string(server_.port) +
         ";Database=" + name_;
}

}  // namespace quorvel::test_support
