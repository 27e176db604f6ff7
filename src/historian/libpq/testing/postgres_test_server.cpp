/*
 * Gives tests a PostgreSQL server to work on: it reads how to reach a cluster from a state file,
 * runs SQL over its socket, and creates databases and whole clusters that are removed by
 * destructors. The SQL helpers go through Connect and Run, which turn a libpq failure into an
 * exception. PrivateCluster works through child processes instead: RunCommand runs the cluster
 * script or a server program, and the state file the script leaves supplies the PostgresServer.
 */
#include "src/historian/libpq/testing/postgres_test_server.h"

#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

namespace quorvel::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Splits at the first '=', so "K=a=b" gives K the value "a=b". Lines without '=' are skipped, a
// repeated key keeps its last value, and nothing is trimmed or unquoted.
std::map<std::string, std::string> ReadStateFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("no PostgreSQL test cluster: cannot read '" + path + "'");
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// An empty value counts as missing, so a half-written state file fails here with the key's name.
std::string Required(const std::map<std::string, std::string>& values, const std::string& key,
                     const std::string& path) {
  const auto found = values.find(key);
  if (found == values.end() || found->second.empty()) Fail(path + " has no " + key);
  return found->second;
}

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ConnectionPtr = std::unique_ptr<PGconn, ConnectionCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

// Replaces libpq's default processor, which prints notices and warnings to stderr.
void IgnoreNotice(void*, const char*) {}

std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

ConnectionPtr Connect(const PostgresServer& server, std::string_view database) {
  const std::string port = std::to_string(server.port);
  const std::string dbname(database);
  const char* keywords[] = {"host",    "port", "user", "dbname", "client_encoding",
                            "options", nullptr};
  const char* values[] = {server.host.c_str(),
                          port.c_str(),
                          server.user.c_str(),
                          dbname.c_str(),
                          "UTF8",
                          "-c client_min_messages=warning",
                          nullptr};
  // The final 0 makes libpq take dbname literally instead of expanding it as a connection string.
  // A refused connection still returns an object, which holds the error text and must be closed;
  // null means that memory ran out.
  ConnectionPtr connection(PQconnectdbParams(keywords, values, 0));
  if (connection == nullptr) Fail("out of memory connecting to the test cluster");
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    Fail("cannot connect to the test cluster at " + server.host + " port " + port + ": " +
         OneLine(PQerrorMessage(connection.get())));
  }
  PQsetNoticeProcessor(connection.get(), IgnoreNotice, nullptr);
  return connection;
}

// PQexec sends the whole text at once and returns the last statement's result. Several statements
// share one implicit transaction unless the text has its own BEGIN or COMMIT. An empty text fails
// here too, as its status is neither of the two accepted.
ResultPtr Run(PGconn* connection, std::string_view sql) {
  ResultPtr result(PQexec(connection, std::string(sql).c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    Fail("SQL failed on the test cluster: " + OneLine(PQerrorMessage(connection)) +
         " (in: " + std::string(sql.substr(0, 200)) + ")");
  }
  return result;
}

// Runs a program and waits for it; its standard output and error go to
// `output` when given, else to this process's standard error.
int RunCommand(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) Fail(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) Fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached when execvp failed; 127 is the shell's status for a command not found. _Exit skips
    // the exit handlers and stream buffers copied from the parent.
    std::_Exit(127);
  }
  ::close(pipe_fds[1]);
  std::string collected;
  char buffer[4096];
  // Reads to the end before waiting for the child, which would otherwise block on a full pipe
  // while the parent waits for it. The end comes once every copy of the write end is closed, so a
  // background process that keeps the child's output open holds up this loop.
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    collected.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) {
    *output = collected;
  } else {
    std::cerr << collected;
  }
  // A child killed by signal 9 gives 137, as in a shell.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process id separates test programs running at once, the counter separates names within one,
// and the time helps when a process id is used again. Process 4242 at 1234567890 microseconds
// first gives "qt_4242_234567890_0". The name has lower-case letters, digits and underscores, so
// the SQL can use it unquoted.
std::string UniqueDatabaseName() {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return "qt_" + std::to_string(::getpid()) + "_" +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count() %
                        1'000'000'000) +
         "_" + std::to_string(counter++);
}

}  // namespace

// The socket directory goes in the query part because its slashes cannot stand where a URI has its
// host. Nothing is percent-encoded.
std::string PostgresServer::SocketUri(std::string_view database) const {
  return "postgresql://" + user + "@/" + std::string(database) + "?host=" + host +
         "&port=" + std::to_string(port);
}

// Names no user or password: libpq takes them from its environment or its defaults.
std::string PostgresServer::TcpUri(std::string_view database) const {
  return "postgresql://127.0.0.1:" + std::to_string(port) + "/" + std::string(database);
}

PostgresServer ReadPostgresServer(const std::string& state_file) {
  const auto values = ReadStateFile(state_file);
  PostgresServer server;
  server.host = Required(values, "QUORVEL_PG_HOST", state_file);
  server.port = std::stoi(Required(values, "QUORVEL_PG_PORT", state_file));
  server.user = Required(values, "QUORVEL_PG_USER", state_file);
  server.password = Required(values, "QUORVEL_PG_PASSWORD", state_file);
  server.data_dir = Required(values, "QUORVEL_PG_DATA", state_file);
  server.bin_dir = Required(values, "QUORVEL_PG_BINDIR", state_file);
  // The TLS roots come as a pair: once the first key is present, the second is required.
  if (values.count("QUORVEL_PG_TLS_ROOT") != 0) {
    server.tls_root = values.at("QUORVEL_PG_TLS_ROOT");
    server.tls_other_root = Required(values, "QUORVEL_PG_TLS_OTHER_ROOT", state_file);
  }
  return server;
}

PostgresServer SharedPostgresServer() {
  const char* state_file = std::getenv("QUORVEL_TEST_POSTGRES");
  if (state_file == nullptr || *state_file == '\0') {
    Fail(
        "QUORVEL_TEST_POSTGRES is not set: run the tests with ctest, which starts a test "
        "cluster, or start one with 'scripts/pg-test-cluster.sh start DIR' and set "
        "QUORVEL_TEST_POSTGRES=DIR/server.env");
  }
  return ReadPostgresServer(state_file);
}

void ExecuteSql(const PostgresServer& server, std::string_view database, std::string_view sql) {
  ConnectionPtr connection = Connect(server, database);
  Run(connection.get(), sql);
}

// Opens a new session for each call, so temporary tables and settings do not carry over to the
// next.
std::string QueryValue(const PostgresServer& server, std::string_view database,
                       std::string_view sql) {
  ConnectionPtr connection = Connect(server, database);
  ResultPtr result = Run(connection.get(), sql);
  if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) return "";
  // libpq returns an empty string for NULL, so NULL and empty text look the same to the caller.
  return PQgetvalue(result.get(), 0, 0);
}

// Ownership passes from the smart pointer to the raw member, and the destructor closes it. If
// Connect throws, there is nothing to close.
TestSession::TestSession(const PostgresServer& server, std::string_view database)
    : connection_(Connect(server, database).release()) {}

// Closing the session makes the server roll back a transaction left open, which frees its locks.
TestSession::~TestSession() { PQfinish(connection_); }

void TestSession::Execute(std::string_view sql) { Run(connection_, sql); }

TestDatabase::TestDatabase(PostgresServer server)
    : server_(std::move(server)), name_(UniqueDatabaseName()) {
  // Sent from the "postgres" database, since the new one does not exist yet. template0 lets the
  // encoding and locale differ from the cluster's own. The statement must stay alone in its text,
  // because CREATE DATABASE cannot run inside a transaction.
  ExecuteSql(server_, "postgres",
             "CREATE DATABASE " + name_ +
                 " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
}

TestDatabase::~TestDatabase() {
  try {
    // Connects to "postgres" again, as a session cannot drop the database it is in. The catch
    // keeps a failure from leaving the destructor, which would end the process.
    ExecuteSql(server_, "postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception& e) {
    // The cluster is thrown away at the end of the run; a database left
    // behind costs nothing but is worth a note.
    std::cerr << "TestDatabase: " << e.what() << "\n";
  }
}

std::string TestClusterScript() { return QUORVEL_PG_TEST_CLUSTER_SCRIPT; }

HeldSession::HeldSession(const PostgresServer& server, std::string_view database)
    : connection_(Connect(server, database).release()) {}

HeldSession::~HeldSession() { PQfinish(connection_); }

// Runs in the held session, so it sees that session's settings, temporary tables and open
// transaction.
std::string HeldSession::QueryValue(std::string_view sql) const {
  ResultPtr result = Run(connection_, sql);
  if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) return "";
  return PQgetvalue(result.get(), 0, 0);
}

PrivateCluster::PrivateCluster(const PrivateCluster* primary, ClusterTls tls) {
  std::string pattern = "/tmp/qpg-state.XXXXXX";
  // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer; afterwards it
  // holds the path of the new directory.
  if (::mkdtemp(pattern.data()) == nullptr) Fail(std::string("mkdtemp: ") + std::strerror(errno));
  state_dir_ = pattern;
  std::vector<std::string> argv = {TestClusterScript(), "start", state_dir_, "--owner",
                                   std::to_string(::getpid())};
  if (primary != nullptr) {
    argv.push_back("--standby-of");
    argv.push_back(primary->state_dir_);
  }
  if (tls == ClusterTls::kOn) argv.push_back("--tls");
  std::string output;
  if (RunCommand(argv, &output) != 0) {
    // The destructor does not run for a constructor that throws, so the directory is removed here.
    std::filesystem::remove_all(state_dir_);
    Fail("pg-test-cluster.sh start failed: " + OneLine(output));
  }
  server_ = ReadPostgresServer(state_dir_ + "/server.env");
}

PrivateCluster::~PrivateCluster() {
  // A cluster that cannot be stopped is said on stderr; the watchdog of
  // the test cluster script stops it when the test run ends.
  try {
    std::string output;
    if (RunCommand({TestClusterScript(), "stop", state_dir_}, &output) != 0) {
      std::cerr << "pg-test-cluster.sh stop failed: " << output;
    }
  } catch (const std::exception& e) {
    std::cerr << "pg-test-cluster.sh stop failed: " << e.what() << '\n';
  }
  // The error_code overload reports a failed removal through its argument instead of throwing from
  // the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(state_dir_, ignored);
}

int PrivateCluster::RunServerProgram(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     std::string* output) const {
  std::vector<std::string> argv;
  // PostgreSQL's server programs refuse to run as root, so root switches to the postgres user. The
  // "--" ends runuser's own options and leaves "-D" and the like to the program.
  if (::geteuid() == 0) argv = {"runuser", "-u", "postgres", "--"};
  argv.push_back(server_.bin_dir + "/" + program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunCommand(argv, output);
}

void PrivateCluster::Stop(std::string_view mode) {
  std::string output;
  // "-w" waits for the shutdown to finish, so a Start that follows does not meet the old server.
  if (RunServerProgram("pg_ctl", {"-D", server_.data_dir, "-m", std::string(mode), "-w", "stop"},
                       &output) != 0) {
    Fail("pg_ctl stop failed: " + OneLine(output));
  }
}

void PrivateCluster::Start(const std::vector<std::string>& settings) {
  const std::string root = std::filesystem::path(server_.data_dir).parent_path().string();
  // With port 5433, data directory /tmp/x/data and the setting "hot_standby=off" this gives "-p
  // 5433 -k /tmp/x -c hot_standby=off". pg_ctl takes it as one string after "-o", so a setting
  // with spaces would be split.
  std::string options = "-p " + std::to_string(server_.port) + " -k " + root;
  for (const std::string& setting : settings) options += " -c " + setting;
  std::string output;
  // "-l" sends the server's output to a file. Without it the server would inherit RunCommand's
  // pipe and keep it open, and the read there would not end while the server runs. "-w -t 60"
  // waits up to 60 seconds for the start.
  if (RunServerProgram("pg_ctl",
                       {"-D", server_.data_dir, "-l", root + "/server.log", "-w", "-t", "60", "-o",
                        options, "start"},
                       &output) != 0) {
    Fail("pg_ctl start failed: " + OneLine(output));
  }
}

}  // namespace quorvel::test_support
