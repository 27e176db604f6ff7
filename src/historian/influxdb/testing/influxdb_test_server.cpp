/*
 * Gives tests an InfluxDB server by running other programs: a script starts and stops private
 * servers, and curl carries the statements and writes. ReadServer turns a state file into the
 * InfluxServer from which the URLs and curl's arguments are built. Curl puts the HTTP status after
 * the body and BodyOf takes it off again, so a change to one needs the other. Test databases
 * create and drop themselves through QueryInflux.
 */
#include "src/historian/influxdb/testing/influxdb_test_server.h"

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

// A missing text key gives an empty string, so a state file without a TLS root describes a plain
// HTTP server; a missing port makes std::stoi throw.
InfluxServer ReadServer(const std::string& state) {
  std::ifstream file(state);
  if (!file) throw std::runtime_error("cannot read " + state);
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    // Splits at the first '=', so K=a=b gives the value a=b; a line without one is passed over,
    // and a repeated key keeps its last value.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  InfluxServer server;
  server.port = std::stoi(values["QUORVEL_INFLUXDB_PORT"]);
  server.user = values["QUORVEL_INFLUXDB_USER"];
  server.password = values["QUORVEL_INFLUXDB_PASSWORD"];
  server.root = values["QUORVEL_INFLUXDB_ROOT"];
  server.tls_root = values["QUORVEL_INFLUXDB_TLS_ROOT"];
  return server;
}

InfluxServer ReadSharedServer() {
  const char* state = std::getenv("QUORVEL_TEST_INFLUXDB");
  if (state == nullptr || *state == '\0') {
    throw std::runtime_error("QUORVEL_TEST_INFLUXDB is not set: run the test through CTest");
  }
  return ReadServer(state);
}

void RunScript(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUORVEL_INFLUXDB_TEST_SCRIPT};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunProgram(argv, "/");
  if (result.exit_status != 0) {
    throw std::runtime_error("influxdb-test-server.sh failed: " + result.standard_error);
  }
}

// curl with the admin's login, its answer's body on standard output.
ProgramResult Curl(const InfluxServer& server, std::vector<std::string> arguments,
                   const std::string& input = "") {
  // The -w format adds a newline and the status code after the body; -sS hides the progress meter
  // but keeps the error text thrown below.
  std::vector<std::string> argv = {
      "/usr/bin/curl", "-sS", "-u", server.user + ":" + server.password, "-w", "\n%{http_code}"};
  if (!server.tls_root.empty()) argv.insert(argv.end(), {"--cacert", server.tls_root});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramResult result = RunProgram(argv, "/", input);
  // Without --fail curl exits 0 for an HTTP error status too, so this catches failed transfers and
  // leaves the status to BodyOf.
  if (result.exit_status != 0) throw std::runtime_error("curl: " + result.standard_error);
  return result;
}

std::string Escaped(std::string_view text, std::string_view special) {
  std::string escaped;
  for (const char c : text) {
    if (special.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The body, after checking the status code curl wrote after it.
std::string BodyOf(const ProgramResult& result, std::string_view want_status) {
  // The last newline is the one -w added, as the body may hold its own: "{}\n\n200" splits into
  // "{}\n" and "200".
  const std::size_t newline = result.standard_output.rfind('\n');
  const std::string status = result.standard_output.substr(newline + 1);
  std::string body = result.standard_output.substr(0, newline);
  if (status != want_status) {
    throw std::runtime_error("InfluxDB answered " + status + ": " + body);
  }
  return body;
}

}  // namespace

std::string InfluxServer::Uri(std::string_view database) const {
  if (!tls_root.empty()) {
    return "influxdbs://localhost:" + std::to_string(port) + "/" + std::string(database) +
           "?sslrootcert=" + tls_root;
  }
  return "influxdb://127.0.0.1:" + std::to_string(port) + "/" + std::string(database);
}

std::string InfluxServer::BaseUrl() const {
  return (tls_root.empty() ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(port);
}

const InfluxServer& SharedInfluxServer() {
  // Read at the first call and kept for the process; if reading throws, the next call tries again.
  static const InfluxServer server = ReadSharedServer();
  return server;
}

std::string QueryInflux(const InfluxServer& server, std::string_view database,
                        std::string_view statement) {
  // curl encodes what follows the first '=', so quotes and '&' in the statement survive, and it
  // sends a POST, which statements such as CREATE DATABASE need.
  std::vector<std::string> arguments = {server.BaseUrl() + "/query", "--data-urlencode",
                                        "q=" + std::string(statement)};
  if (!database.empty()) {
    arguments.emplace_back("--data-urlencode");
    arguments.push_back("db=" + std::string(database));
  }
  std::string body = BodyOf(Curl(server, arguments), "200");
  // InfluxDB reports a statement that failed while running inside a 200 answer, so the status
  // alone does not show success.
  if (body.find("\"error\"") != std::string::npos) throw std::runtime_error("InfluxDB: " + body);
  return body;
}

PrivateInfluxServer::PrivateInfluxServer(bool tls) {
  // mkdtemp replaces the X's in place, hence a writable array.
  char pattern[] = "/tmp/qinflux-state.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a state directory");
  state_dir_ = pattern;
  std::vector<std::string> arguments = {"start", state_dir_, "--owner", std::to_string(::getpid())};
  if (tls) arguments.emplace_back("--tls");
  RunScript(arguments);
  server_ = ReadServer(state_dir_ + "/server.env");
}

PrivateInfluxServer::~PrivateInfluxServer() {
  // An exception leaving a destructor would end the test process.
  try {
    Stop();
  } catch (const std::exception&) {
    // Its watchdog stops it once the test process ends.
  }
  // Comes after Stop, which hands the script this directory.
  std::filesystem::remove_all(state_dir_);
}

void PrivateInfluxServer::Stop() { RunScript({"stop", state_dir_}); }

void PrivateInfluxServer::Signal(int signal) const {
  std::ifstream file(server_.root + "/influxd.pid");
  int pid = 0;
  // kill takes 0 and negative numbers as process groups, so such a pid is refused.
  if (!(file >> pid) || pid <= 0)
    throw std::runtime_error("cannot signal the InfluxDB test server");
  SignalProcess(pid, signal);
}

InfluxTestDatabase::InfluxTestDatabase(InfluxServer server) : server_(std::move(server)) {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The counter separates databases within a process, the random number those of processes sharing
  // a server. A name like qt_48213_0 needs no escaping in a statement or URL.
  name_ = "qt_" + std::to_string(random() % 1000000) + "_" + std::to_string(counter++);
  QueryInflux(server_, "", "CREATE DATABASE \"" + name_ + "\"");
}

InfluxTestDatabase::~InfluxTestDatabase() {
  try {
    QueryInflux(server_, "", "DROP DATABASE \"" + name_ + "\"");
  } catch (const std::exception&) {
    // A server a test stopped: its data goes with it.
  }
}

void InfluxTestDatabase::Write(std::string_view lines, std::string_view retention_policy) const {
  std::string url = server_.BaseUrl() + "/write?db=" + name_;
  if (!retention_policy.empty()) url += "&rp=" + std::string(retention_policy);
  // The lines go through standard input, and --data-binary keeps the newlines that separate
  // points. A successful write answers 204, with no body.
  BodyOf(Curl(server_, {url, "--data-binary", "@-"}, std::string(lines)), "204");
}

// '=' stays as it is in a measurement: a=b is unchanged here but becomes a\=b in LineKey.
std::string LineMeasurement(std::string_view name) { return Escaped(name, ", "); }
std::string LineKey(std::string_view name) { return Escaped(name, ",= "); }
std::string LineString(std::string_view text) { return "\"" + Escaped(text, "\"\\") + "\""; }

}  // namespace quorvel::test_support
