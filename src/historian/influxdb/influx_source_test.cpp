// The InfluxDB backend against influxd (the run's test server, or one of
// the test's own to stop) and against a fake server that answers what the
// query API never sends.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/influxdb/influx_provider.h"
#include "src/historian/influxdb/testing/influxdb_test_server.h"
#include "src/platform/testing/error_of.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using test_support::ErrorOf;
using test_support::InfluxServer;
using test_support::InfluxTestDatabase;
using test_support::LineKey;
using test_support::LineMeasurement;
using test_support::LineString;
using test_support::PrivateInfluxServer;

// Rows appends the tag's name as it stands, without quotes, so the name's condition has to stay
// last in the statement. The window opens in 1900, before the epoch, so its first nanosecond is a
// negative number.
constexpr char kAllTime[] =
    "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE TimeStamp BETWEEN '1900-01-01' AND "
    "'2100-01-01' AND TagName = ";

// Opens sessions through the real opener with a fake environment that holds the description. A
// test sets wait_seconds_ or bound_parameters_ before it calls Open, as both are read there and
// not afterwards. Warnings land in warnings_ through a callback that holds the fixture's address,
// so a session must not outlive the fixture.
class InfluxSourceTest : public ::testing::Test {
 protected:
  // A session on `uri` with the description `text`.
  std::unique_ptr<ProviderSession> Open(const std::string& uri, const std::string& text,
                                        const std::string& user, const std::string& password,
                                        int answer_wait_seconds = 0) {
    // Tests that open several descriptions in turn write each to this same path, and rely on the
    // newest text being the one read.
    env_.AddFile("/work/source.ini", text);
    ConnectionTarget target{uri, user, password};
    target.source = "source.ini";
    target.answer_wait_seconds = answer_wait_seconds;
    target.wait.seconds = wait_seconds_;
    target.warn = [this](const std::string& warning) { warnings_.push_back(warning); };
    InfluxOptions options;
    // Short enough for several tries within the one second that the connect-wait test allows.
    options.retry_seconds = 0.2;
    options.bound_parameters = bound_parameters_;
    return MakeInfluxOpener(env_, options)(target);
  }
  std::unique_ptr<ProviderSession> Open(const InfluxTestDatabase& database,
                                        const std::string& text) {
    return Open(database.Uri(), text, database.server().user, database.server().password);
  }
  // Runs the query and reads it to the end, so an error of Execute and one that comes only among
  // the rows both leave through here. ErrorOf around this call catches either.
  static std::vector<std::string> Rows(ProviderSession& session, const std::string& tag) {
    return ReadAllRows(*session.Execute(kAllTime + tag));
  }

  FakeEnv env_;
  int wait_seconds_ = 0;
  bool bound_parameters_ = true;
  std::vector<std::string> warnings_;
};

// All tags share one measurement and are told apart by the key `tag`. The quality field is named
// here, so a point written without one reads back with a null quality; a description that names no
// quality field gives 'Good NonSpecific' instead.
constexpr char kTagKeyDescription[] =
    "[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\nfield = value\n"
    "quality = quality\n";

// Names with every character InfluxQL or a regular expression reads as
// more than itself: each finds its own samples and no other's, with the
// tag's name a bound parameter and as the literal a server that binds none
// gets.
TEST_F(InfluxSourceTest, HostileNamesFindTheirOwnSamplesInEveryLayout) {
  // Keep this to ten names at most: the index becomes the last digit of the expected time, which
  // is built as "00:00:0" plus that index.
  const std::string kNames[] = {"it's", "a\"b",       "C:\\plant\\area",    "/plant/area/",
                                ".*",   "^FIC$|TI.*", "x; DROP DATABASE y", "(TI)+[0]{1}",
                                "$tag", "a b,c=d"};
  // The measurement, the tag key and the field carry quotes, a backslash, spaces, a comma and an
  // equals sign between them, so the escaping of each kind of name is tested along with the tags'
  // names.
  const std::string measurement = "pro\"ce\\ss m,1";
  const std::string tag_key = "ta\"g k=ey";
  const std::string field = "va'l\"ue";
  InfluxTestDatabase database;
  std::string lines;
  // The index is both the value and the second, so a row of the wrong tag shows at once.
  // "/plant/area/" has index 3: value 3 at 1518566403, read back as 2018-02-14 00:00:03.
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const std::string time = " " + std::to_string(1518566400 + i) + "000000000\n";
    const std::string value = std::to_string(i);
    // Each name is written three times, once for each layout: as the value of a tag key, as a
    // measurement, and as a field of line3. A measurement has its own escaping function because
    // line protocol escapes an equals sign in keys and tag values but not in a measurement.
    lines += LineMeasurement(measurement) + "," + LineKey(tag_key) + "=" + LineKey(kNames[i]) +
             " " + LineKey(field) + "=" + value + time;
    lines += LineMeasurement(kNames[i]) + " " + LineKey(field) + "=" + value + time;
    lines += "line3 " + LineKey(kNames[i]) + "=" + value + time;
  }
  database.Write(lines);
  // The name holds both kinds of quote and the outer pair is added without escaping them, so the
  // description's reader must strip that pair alone and keep the inner ones.
  const std::string quoted_field = "\"" + field + "\"";
  const std::string descriptions[] = {
      "[Samples]\nlayout = influx\nmeasurement = '" + measurement + "'\ntag key = " + tag_key +
          "\nfield = " + quoted_field + "\n",
      "[Samples]\nlayout = influx\nfield = " + quoted_field + "\n",
      "[Samples]\nlayout = influx\nmeasurement = line3\nfields are tags = true\n"};
  for (const std::string& description : descriptions) {
    // Both ways of sending the name must give the same rows, so the whole list is read again with
    // literals in place of bound parameters.
    for (const bool bound : {true, false}) {
      SCOPED_TRACE(description + (bound ? "bound" : "literal"));
      bound_parameters_ = bound;
      const std::unique_ptr<ProviderSession> session = Open(database, description);
      for (std::size_t i = 0; i < std::size(kNames); ++i) {
        SCOPED_TRACE(kNames[i]);
        const std::string time = "time 2018-02-14 00:00:0" + std::to_string(i);
        EXPECT_EQ(Rows(*session, kNames[i]),
                  (std::vector<std::string>{time + " | double " + std::to_string(i) +
                                            " | text 'Good NonSpecific'"}));
      }
      // Names that no tag has give no rows and no error. The second one shows that quotes belong
      // to the name: 'it''s' is not unquoted to it's, which does exist and would return a row.
      EXPECT_EQ(Rows(*session, "a\nb"), std::vector<std::string>{});
      EXPECT_EQ(Rows(*session, "'it''s'"), std::vector<std::string>{});
    }
  }
}

// Points a nanosecond apart share a microsecond: all of them come, in the
// server's order, and a window's ends take every point of their
// microsecond.
TEST_F(InfluxSourceTest, NanosecondsAreCutToTheMicrosecondAndNoneIsLost) {
  InfluxTestDatabase database;
  // Values 1 and 4 lie just outside the microsecond that starts at 2018-02-14 00:00:00, one
  // nanosecond before it and on the first nanosecond after it. Values 2 and 3 are its first and
  // last nanoseconds.
  database.Write(
      "process,tag=T value=1 1518566399999999999\n"
      "process,tag=T value=2 1518566400000000000\n"
      "process,tag=T value=3 1518566400000000999\n"
      "process,tag=T value=4 1518566400000001000\n"
      "process,tag=T value=5 -1\n");
  const std::unique_ptr<ProviderSession> session = Open(database, kTagKeyDescription);
  // Both ends are the same instant, so the window is a single microsecond wide. It has to reach
  // from nanosecond 000 to 999 of it, or value 3 would be lost.
  EXPECT_EQ(ReadAllRows(*session->Execute(
                "SELECT TimeStamp, Value FROM ihRawData WHERE TimeStamp BETWEEN '2018-02-14' AND "
                "'2018-02-14' AND TagName = T")),
            (std::vector<std::string>{"time 2018-02-14 00:00:00 | double 2",
                                      "time 2018-02-14 00:00:00 | double 3"}));
  // Times before the epoch must be rounded down. Nanosecond -1 belongs to microsecond -1, which is
  // 23:59:59.999999; plain integer division would cut it to 0 and move the point to 1970-01-01.
  EXPECT_EQ(ReadAllRows(*session->Execute(
                "SELECT TimeStamp, Value FROM ihRawData WHERE TimeStamp BETWEEN '1969-12-31' AND "
                "'1970-01-01' AND TagName = T")),
            (std::vector<std::string>{"time 1969-12-31 23:59:59.999999 | double 5"}));
}

TEST_F(InfluxSourceTest, TheServersMistakesAndRefusalsAreOneLineEachWithoutThePassword) {
  InfluxTestDatabase database;
  // This single point gives `process` its two fields, quality and value, which the case of the
  // lacking field expects to see listed.
  database.Write("process,tag=T value=1,quality=\"Good\" 1518566400000000000\n");
  const InfluxServer& server = database.server();
  const std::string name = "InfluxDB server 127.0.0.1 port " + std::to_string(server.port);
  const std::string base = "influxdb://127.0.0.1:" + std::to_string(server.port) + "/";
  // Each case has one thing wrong and the rest right, and its error is compared whole, so a change
  // of wording shows here. The last case needs no server: the host is not a loopback one and the
  // scheme is unencrypted, which is enough for the refusal.
  const struct {
    const char* what;
    std::string uri;
    std::string description;
    std::string user;
    std::string password;
    std::string error;
  } kCases[] = {
      {"a wrong password", database.Uri(), kTagKeyDescription, server.user, "wrong-s3cret",
       "login refused for user '" + server.user + "' (" + name + ")"},
      {"an unknown user", database.Uri(), kTagKeyDescription, "nobody", "wrong-s3cret",
       "login refused for user 'nobody' (" + name + ")"},
      {"no login", database.Uri(), kTagKeyDescription, "", "",
       name + ": unable to parse authentication credentials (give userName and passWord)"},
      {"an unknown database", base + "nosuch", kTagKeyDescription, server.user, server.password,
       name + ": database not found: nosuch"},
      {"an unknown retention policy", database.Uri() + "?rp=ten_years", kTagKeyDescription,
       server.user, server.password,
       name + ": the database '" + database.name() +
           "' has no retention policy 'ten_years'; it has: autogen"},
      {"a field the measurement lacks", database.Uri(),
       "[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\n"
       "field = reading\n",
       server.user, server.password,
       "source source.ini: the measurement 'process' of database '" + database.name() +
           "' has no field 'reading'; its fields: quality, value"},
      {"a measurement not written", database.Uri(),
       "[Samples]\nlayout = influx\nmeasurement = line9\ntag key = tag\n", server.user,
       server.password,
       "source source.ini: the measurement 'line9' of database '" + database.name() +
           "' has no field 'value' (it has no fields: is it written yet?)"},
      {"a password in clear to another host", "influxdb://plant.example/h", kTagKeyDescription,
       "op", "s3cret",
       "the InfluxDB server plant.example would receive the password unencrypted: use "
       "influxdbs://"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Nothing is queried here: these mistakes have to be reported by opening the session, before a
    // first read.
    const std::string error = ErrorOf([&] { Open(c.uri, c.description, c.user, c.password); });
    EXPECT_EQ(error, c.error);
    // The invented passwords both contain this text, so one search covers every case that uses
    // them.
    EXPECT_EQ(error.find("s3cret"), std::string::npos);
  }
}

// A port nothing listens on.
int ClosedPort() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left zero, so bind takes a free one of the system's choice and getsockname tells
  // which. Since listen is never called, a connection to it is refused.
  const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(listener);
  // Tested only after the socket is closed, so the failing path leaves no descriptor open.
  if (!bound) throw std::runtime_error("cannot find a free port");
  return ntohs(address.sin_port);
}

TEST_F(InfluxSourceTest, AServerThatIsNotUpIsWaitedForAsConnectWaitSays) {
  const int port = ClosedPort();
  const std::string uri = "influxdb://127.0.0.1:" + std::to_string(port) + "/plant";
  const std::string name = "InfluxDB server 127.0.0.1 port " + std::to_string(port) + ": ";
  // Must be set before Open, which copies it into the target. At zero, the fixture's default,
  // there would be no waiting to observe.
  wait_seconds_ = 1;
  const std::string error = ErrorOf([&] { Open(uri, kTagKeyDescription, "", ""); });
  // rfind with position 0 can match only at the start, so this tests for a prefix. What follows
  // the server's name describes the failed connection and is left out of the comparison.
  EXPECT_EQ(error.rfind(name, 0), 0U) << error;
  EXPECT_NE(error.find("(gave up after 1 seconds)"), std::string::npos) << error;
  // Several tries fit into the second, yet the user is to be told of the wait once and not at each
  // try.
  ASSERT_EQ(warnings_.size(), 1U);
  EXPECT_EQ(warnings_[0].rfind(name, 0), 0U) << warnings_[0];
  EXPECT_NE(warnings_[0].find("; waiting up to 1 seconds for it"), std::string::npos);
}

TEST_F(InfluxSourceTest, AServerThatStopsAnsweringFailsAfterAnswerWait) {
  // A server of its own, since freezing the shared one would stall the other tests.
  PrivateInfluxServer server;
  InfluxTestDatabase database(server.server());
  database.Write("process,tag=T value=1 1518566400000000000\n");
  const std::unique_ptr<ProviderSession> session =
      Open(database.Uri(), kTagKeyDescription, server.server().user, server.server().password, 1);
  // A stopped process keeps its port and its connections, as the kernel holds them. The client
  // therefore meets silence and not a refusal, and only the answer wait of 1 second can end the
  // read.
  server.Signal(SIGSTOP);
  const std::string error = ErrorOf([&] { Rows(*session, "T"); });
  // Resumed before the checks and before the locals are destroyed, so that the server can answer
  // and end again.
  server.Signal(SIGCONT);
  EXPECT_EQ(error, "InfluxDB server 127.0.0.1 port " + std::to_string(server.server().port) +
                       ": no answer for 1 seconds");
}

// More than the socket buffers hold, so that the cut comes in the rows.
TEST_F(InfluxSourceTest, AServerStoppedMidTagFailsTheReadWithTheServersName) {
  PrivateInfluxServer server;
  InfluxTestDatabase database(server.server());
  std::string lines;
  // The times alone have 19 digits each, so the answer is at least 300,000 x 19 bytes, or 5.7 MB.
  // A much smaller answer could be wholly received before the kill, and the read would then end
  // without an error.
  for (int i = 0; i < 300'000; ++i) {
    lines += "process,tag=T value=" + std::to_string(i) + " " + std::to_string(1518566400 + i) +
             "000000000\n";
  }
  database.Write(lines);
  const std::unique_ptr<ProviderSession> session =
      Open(database.Uri(), kTagKeyDescription, server.server().user, server.server().password);
  const std::unique_ptr<Recordset> rows = session->Execute(kAllTime + std::string("T"));
  // Proves that rows have begun to arrive before the server dies, so the error below comes from
  // reading on and not from Execute.
  ASSERT_FALSE(rows->Eof());
  server.Signal(SIGKILL);
  int read = 0;
  // Both calls are inside, because either may be the one that has to fetch more and finds the
  // connection gone.
  const std::string error = ErrorOf([&] {
    while (!rows->Eof()) {
      rows->MoveNext();
      ++read;
    }
  });
  // Reaching the full count would mean that nothing was cut, so this guards the test's own setup
  // as well as the reader.
  EXPECT_LT(read, 300'000);
  EXPECT_EQ(error.rfind(
                "InfluxDB server 127.0.0.1 port " + std::to_string(server.server().port) + ": ", 0),
            0U)
      << error;
}

// HTTPS: the server's certificate verified against the root the URI
// names, and its host name checked.
TEST_F(InfluxSourceTest, HttpsChecksTheCertificateAndTheHostName) {
  PrivateInfluxServer server(true);
  InfluxTestDatabase database(server.server());
  database.Write("process,tag=T value=1 1518566400000000000\n");
  const InfluxServer& s = server.server();
  const std::unique_ptr<ProviderSession> session =
      Open(database.Uri(), kTagKeyDescription, s.user, s.password);
  // Shows that the certificate is accepted when root and host name are right; without this the
  // refusals below could have some other cause. The point has no quality, hence the null.
  EXPECT_EQ(Rows(*session, "T"),
            std::vector<std::string>{"time 2018-02-14 00:00:00 | double 1 | null"});
  const std::string port = std::to_string(s.port);
  // Each case spoils one of the two checks. The first has the right host but names no root, so the
  // private certificate cannot be verified; the second names the root but reaches the server by an
  // address in place of its host name.
  const struct {
    const char* what;
    std::string uri;
    const char* reason;
  } kCases[] = {
      {"no private root", "influxdbs://localhost:" + port + "/" + database.name(), "certificate"},
      {"another host name",
       "influxdbs://127.0.0.1:" + port + "/" + database.name() + "?sslrootcert=" + s.tls_root,
       "127.0.0.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string error = ErrorOf([&] { Open(c.uri, kTagKeyDescription, s.user, s.password); });
    const std::string host =
        c.uri.find("127.0.0.1") != std::string::npos ? "127.0.0.1" : "localhost";
    EXPECT_EQ(
        error.rfind("InfluxDB server " + host + " port " + port + ": the connection failed: ", 0),
        0U)
        << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A server on a loopback port that answers each request with what
// `answer` returns for its request line, then closes the connection.
class FakeHttpServer {
 public:
  // The socket is listening before the constructor returns, so a client may connect to port() at
  // once. `answer` runs on the server's thread: whatever it captures must outlive this object, and
  // what the test also touches needs a lock.
  explicit FakeHttpServer(std::function<std::string(const std::string&)> answer)
      : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since Serve uses the listener and `answer_` immediately, and a throw above
    // must not leave a running thread behind.
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeHttpServer() {
    // The order matters: the flag stops the loop after the connection in hand, shutdown wakes an
    // accept that is blocked, and only then can join return. Destroying a thread that was not
    // joined would end the program.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stopping_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      // A request may come in several pieces, so reading goes on to the blank line that ends the
      // headers. Any body is ignored. If the client closes early, `answer_` still gets what came,
      // perhaps an empty string.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const std::string response = answer_(request.substr(0, request.find("\r\n")));
      std::size_t sent = 0;
      // write may take only part of a long answer, so the rest is sent from where it stopped. A
      // client that has gone ends the loop.
      while (sent < response.size()) {
        const ssize_t wrote = ::write(connection, response.data() + sent, response.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      ::close(connection);
    }
  }

  std::function<std::string(const std::string&)> answer_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destroying thread sets it while the server's thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The length is counted from the body, so even a body that breaks off in the middle of its JSON is
// a complete HTTP answer, and the reader has to notice the fault in the content itself.
std::string Http(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A server whose v1 API binds no parameters (InfluxQL's "missing
// parameter") gets the window again with literals, and every window after.
TEST_F(InfluxSourceTest, AServerThatBindsNoParametersGetsLiterals) {
  const std::string fields =
      R"({"results":[{"statement_id":0,"series":[{"name":"process","columns":["fieldKey",)"
      R"("fieldType"],"values":[["value","float"]]}]}]})";
  const std::string tags =
      R"({"results":[{"statement_id":0,"series":[{"name":"process","columns":["key","value"],)"
      R"("values":[["tag","it's"]]}]}]})";
  // Guards `windows`, which the server's thread fills and the test's thread reads.
  std::mutex mutex;
  std::vector<std::string> windows;
  FakeHttpServer server([&](const std::string& request) {
    // Requests are told apart by words in the URL-encoded request line, which is why a space is
    // looked for as %20. The first three kinds are what a session asks about the database;
    // whatever is left counts as a window of samples.
    if (request.find("RETENTION") != std::string::npos) {
      return Http(200, R"({"results":[{"statement_id":0}]})");
    }
    if (request.find("FIELD") != std::string::npos) return Http(200, fields);
    if (request.find("TAG%20VALUES") != std::string::npos) return Http(200, tags);
    const std::lock_guard<std::mutex> lock(mutex);
    windows.push_back(request);
    if (request.find("params=") != std::string::npos) {
      return Http(400, R"({"error":"error parsing query: missing parameter: tag"})");
    }
    return Http(200,
                R"({"results":[{"statement_id":0,"series":[{"name":"process","columns":["time",)"
                R"("value"],"values":[[1518566400000000000,2.5]]}]}]})"
                "\n");
  });
  const std::unique_ptr<ProviderSession> session =
      Open("influxdb://127.0.0.1:" + std::to_string(server.port()) + "/plant",
           "[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\n", "", "");
  const std::vector<std::string> expected = {
      "time 2018-02-14 00:00:00 | double 2.5 | text 'Good NonSpecific'"};
  // The first read costs two requests, the bound one that is refused and its repeat with literals;
  // the second read costs one. A session that forgot the refusal would make it four in all, not
  // three.
  EXPECT_EQ(Rows(*session, "it's"), expected);
  EXPECT_EQ(Rows(*session, "it's"), expected);
  const std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(windows.size(), 3U);
  // 'it\'s' and the window's first nanosecond, URL-encoded.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_NE(windows[i].find("%27it%5C%27s%27"), std::string::npos) << windows[i];
    EXPECT_NE(windows[i].find("time%20%3E%3D%20-2208988800000000000"), std::string::npos)
        << windows[i];
  }
}

TEST_F(InfluxSourceTest, AnswersThatAreNotTheApisAreAClearErrorNeverACrash) {
  const std::string fields =
      R"({"results":[{"statement_id":0,"series":[{"name":"process","columns":["fieldKey",)"
      R"("fieldType"],"values":[["value","float"]]}]}]})";
  const std::string tags =
      R"({"results":[{"statement_id":0,"series":[{"name":"process","columns":["key","value"],)"
      R"("values":[["tag","T"]]}]}]})";
  // Left open on purpose: each case adds its own rows and the closing brackets, and the cut
  // connection sends it just as it is.
  const std::string head =
      R"({"results":[{"statement_id":0,"series":[{"name":"process","columns":["time","value"],)";
  // Three values under two columns make the wide row. "partial" promises a further chunk, so an
  // answer that ends there must fail and not pass for a complete, shorter one. The gateway's text
  // is not JSON and is passed on as it came, while the statement's error arrives within a status
  // 200. The cut connection announces 500 bytes and sends fewer.
  const struct {
    const char* what;
    std::string window;
    std::string error;
  } kCases[] = {
      {"no JSON", Http(200, "<html>hello</html>\n"),
       "the answer is not what the query API sends: "},
      {"another width",
       Http(200, head + R"("values":[[1,2,3]]}]}]})"
                        "\n"),
       "the answer is not what the query API sends: a row wider than its columns"},
      {"a time that is no number",
       Http(200, head + R"("values":[["x",2]]}]}]})"
                        "\n"),
       "the answer is not what the query API sends: a time that is no integer"},
      {"a last chunk missing",
       Http(200, head + R"("values":[[1,2]],"partial":true}],"partial":true}]})"
                        "\n"),
       "the answer ended before its last chunk"},
      {"an error of the gateway", Http(502, "<html>Bad Gateway</html>"),
       "<html>Bad Gateway</html>"},
      {"an error of the statement",
       Http(200, R"({"results":[{"error":"timeout"}]})"
                 "\n"),
       "timeout"},
      {"a cut connection", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + head,
       "the connection failed: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Answers the session's first questions properly, so that opening succeeds and the window is
    // the only thing wrong.
    FakeHttpServer server([&](const std::string& request) {
      if (request.find("RETENTION") != std::string::npos) {
        return Http(200, R"({"results":[{"statement_id":0}]})");
      }
      if (request.find("FIELD") != std::string::npos) return Http(200, fields);
      if (request.find("TAG%20VALUES") != std::string::npos) return Http(200, tags);
      return c.window;
    });
    // Opened outside ErrorOf, so a failure to open cannot be taken for the error the case expects.
    const std::unique_ptr<ProviderSession> session =
        Open("influxdb://127.0.0.1:" + std::to_string(server.port()) + "/plant",
             "[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\n", "", "");
    const std::string error = ErrorOf([&] { Rows(*session, "T"); });
    const std::string expected =
        "InfluxDB server 127.0.0.1 port " + std::to_string(server.port()) + ": " + c.error;
    // Only the beginning is compared, since some cases go on with details of the parser or the
    // connection.
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
  }
}

}  // namespace
}  // namespace quorvel
