#pragma once

#include <string>
#include <string_view>

namespace quorvel::test_support {

// The throw-away InfluxDB server of a test run (scripts/influxdb-test-server.sh,
// started by CTest's fixture "influxdb"), found through QUORVEL_TEST_INFLUXDB
// (its state file). Failures throw std::runtime_error.

struct InfluxServer {
  int port = 0;      // HTTP on 127.0.0.1
  std::string user;  // an admin
  std::string password;
  std::string root;      // its directory (influxd.pid)
  std::string tls_root;  // a server of HTTPS only: its certificate (for localhost)
  // influxdb://127.0.0.1:PORT/DATABASE; of a server of HTTPS only,
  // influxdbs://localhost:PORT/DATABASE?sslrootcert=ROOT.
  std::string Uri(std::string_view database) const;
  std::string BaseUrl() const;  // http://127.0.0.1:PORT or https://localhost:PORT
};

// The run's server.
const InfluxServer& SharedInfluxServer();

// Runs an InfluxQL statement as the admin; the answer's JSON, which must
// hold no error.
std::string QueryInflux(const InfluxServer& server, std::string_view database,
                        std::string_view statement);

// A server of the test's own (to stop or pause in the middle of a test),
// started by the constructor and stopped by the destructor; its watchdog
// stops it when the test process dies.
class PrivateInfluxServer {
 public:
  // With `tls`, HTTPS only, its certificate naming localhost.
  explicit PrivateInfluxServer(bool tls = false);
  ~PrivateInfluxServer();
  PrivateInfluxServer(const PrivateInfluxServer&) = delete;
  PrivateInfluxServer& operator=(const PrivateInfluxServer&) = delete;

  const InfluxServer& server() const { return server_; }
  // Stops the server; safe to call again.
  void Stop();
  // Sends the server process a signal (SIGSTOP, SIGCONT, SIGKILL).
  void Signal(int signal) const;

 private:
  std::string state_dir_;
  InfluxServer server_;
};

// An empty database of the test's own, dropped at its end.
class InfluxTestDatabase {
 public:
  explicit InfluxTestDatabase(InfluxServer server = SharedInfluxServer());
  ~InfluxTestDatabase();
  InfluxTestDatabase(const InfluxTestDatabase&) = delete;
  InfluxTestDatabase& operator=(const InfluxTestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const InfluxServer& server() const { return server_; }
  std::string Uri() const { return server_.Uri(name_); }
  // Writes line protocol through /write (nanosecond times), as a collector
  // does; `retention_policy` empty: the default.
  void Write(std::string_view lines, std::string_view retention_policy = "") const;
  std::string Query(std::string_view statement) const {
    return QueryInflux(server_, name_, statement);
  }

 private:
  InfluxServer server_;
  std::string name_;
};

// Line protocol's escapes: of a measurement (",", " "), of a tag key or
// value or a field key (",", "=", " "), and a string field value in
// double quotes ("\"", "\\").
std::string LineMeasurement(std::string_view name);
std::string LineKey(std::string_view name);
std::string LineString(std::string_view text);

}  // namespace quorvel::test_support
