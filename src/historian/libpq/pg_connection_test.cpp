#include "src/historian/libpq/pg_connection.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/historian/libpq/binary_form.h"
#include "src/historian/libpq/pg_connect.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/error_of.h"

namespace quorvel::postgres {
namespace {

using test_support::ExecuteSql;
using test_support::PostgresServer;
using test_support::PrivateCluster;
using test_support::SharedPostgresServer;

std::string Port(const PostgresServer& server) { return std::to_string(server.port); }

ConnectAttempt Connect(std::string data_source, std::string user = "", std::string password = "") {
  ConnectParams params;
  params.data_source = std::move(data_source);
  params.user = std::move(user);
  params.password = std::move(password);
  params.default_connect_timeout_seconds = 5;
  return TryConnect(params);
}

std::string ErrorOf(PgConnection& connection, const std::string& sql) {
  return test_support::ErrorOf([&] { connection.Execute(sql); }, "");
}

TEST(TryConnectTest, OpensOverTheSocketWithTheEncodingPinnedToUtf8) {
  // The test cluster's default client encoding is LATIN1.
  const PostgresServer server = SharedPostgresServer();
  ConnectAttempt attempt = Connect(server.SocketUri("postgres"));
  ASSERT_EQ(attempt.failure, ConnectFailure::kNone) << attempt.reason;
  EXPECT_EQ(attempt.connection->server(), server.host + " port " + Port(server));
  EXPECT_EQ(attempt.connection->Execute("SHOW client_encoding").Bytes(0, 0), "UTF8");
  EXPECT_EQ(attempt.connection->Execute("SHOW application_name").Bytes(0, 0), "quorvel");
}

TEST(TryConnectTest, LoginGivenApartFromTheUriOverridesTheUrisOwn) {
  const PostgresServer server = SharedPostgresServer();
  ConnectAttempt attempt =
      Connect("postgresql://nobody:wrong@127.0.0.1:" + Port(server) + "/postgres", server.user,
              server.password);
  ASSERT_EQ(attempt.failure, ConnectFailure::kNone) << attempt.reason;
  EXPECT_EQ(attempt.connection->Execute("SELECT current_user").Bytes(0, 0), server.user);
}

TEST(TryConnectTest, SchemeInAnyCaseIsAUri) {
  const PostgresServer server = SharedPostgresServer();
  ConnectAttempt attempt =
      Connect("PostgreSQL://127.0.0.1:" + Port(server) + "/postgres", server.user, server.password);
  ASSERT_EQ(attempt.failure, ConnectFailure::kNone) << attempt.reason;
  EXPECT_EQ(attempt.connection->server(), "127.0.0.1 port " + Port(server));
}

struct FailureCase {
  std::string data_source;
  std::string user;
  std::string password;
  ConnectFailure failure;
  std::string server;
  std::string reason;
};

TEST(TryConnectTest, TellsEveryKindOfFailureWithTheServersReason) {
  const PostgresServer server = SharedPostgresServer();
  const std::string tcp = "postgresql://127.0.0.1:" + Port(server);
  const std::string tcp_server = "127.0.0.1 port " + Port(server);
  const FailureCase kCases[] = {
      {tcp + "/postgres", server.user, "wrong", ConnectFailure::kLoginRefused, tcp_server,
       "password authentication failed for user \"" + server.user + "\""},
      {tcp + "/postgres", "nobody", "wrong", ConnectFailure::kLoginRefused, tcp_server,
       "password authentication failed for user \"nobody\""},
      {tcp + "/no_such_db", server.user, server.password, ConnectFailure::kUnknownDatabase,
       tcp_server, "database \"no_such_db\" does not exist"},
      {"postgresql://127.0.0.1:1/postgres", "", "", ConnectFailure::kUnreachable,
       "127.0.0.1 port 1",
       "Connection refused. Is the server running on that host and accepting TCP/IP connections?"},
      {"postgresql:///postgres?host=/tmp/no-such-dir&port=5", "", "", ConnectFailure::kUnreachable,
       "/tmp/no-such-dir port 5",
       "No such file or directory. Is the server running locally and accepting connections on "
       "that socket?"},
      {"postgresql:///?service=no_such_service", "", "", ConnectFailure::kInvalidParameters, "",
       "definition of service \"no_such_service\" not found"},
      {"postgresql://op:s3%zzcret@127.0.0.1/db", "", "", ConnectFailure::kInvalidParameters, "",
       "invalid percent-encoded token: \"****\""},
      {"postgresql://op:s3cret@[::1/db", "", "", ConnectFailure::kInvalidParameters, "",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://op:****@[::1/db\""},
      {tcp + "/postgres?sslmode=bogus", "", "", ConnectFailure::kInvalidParameters, "",
       "invalid sslmode value: \"bogus\""},
      {"postgresql://127.0.0.1:http/postgres", "", "", ConnectFailure::kInvalidParameters, "",
       "invalid integer value \"http\" for connection option \"port\""},
      // Regression: libpq read the rest of such a password as the port and
      // quoted its first piece ("invalid integer value \"QQ1a\"").
      {"postgresql://reader:QQ1a/QQ2b@127.0.0.1/db", "", "", ConnectFailure::kInvalidParameters, "",
       "the user name or password of postgresql://reader:****@127.0.0.1/db holds an unencoded "
       "'/', '?' or '#', which ends that part of the URI early; percent-encode them there ('/' "
       "as %2F, '?' as %3F, '#' as %23, and an '@' that is not the one before the host as %40)"},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.data_source);
    const ConnectAttempt attempt = Connect(c.data_source, c.user, c.password);
    EXPECT_EQ(attempt.connection, nullptr);
    EXPECT_EQ(attempt.failure, c.failure);
    EXPECT_EQ(attempt.reason, c.reason);
    if (!c.server.empty()) {
      EXPECT_EQ(attempt.server, c.server);
    }
  }
}

TEST(TryConnectTest, LoginRefusedNamesTheUserLibpqUsed) {
  const PostgresServer server = SharedPostgresServer();
  const ConnectAttempt attempt =
      Connect("postgresql://operator@127.0.0.1:" + Port(server) + "/postgres", "", "wrong");
  EXPECT_EQ(attempt.failure, ConnectFailure::kLoginRefused);
  EXPECT_EQ(attempt.user, "operator");
}

TEST(TryConnectTest, ServerThatTakesNoSessionsYetIsNotReady) {
  PrivateCluster primary;
  PrivateCluster standby(&primary);
  standby.Stop();
  standby.Start({"hot_standby=off"});
  ConnectAttempt recovering = Connect(standby.server().SocketUri("postgres"));
  EXPECT_EQ(recovering.failure, ConnectFailure::kNotReady);
  EXPECT_EQ(recovering.reason,
            "the database system is not accepting connections (Hot standby mode is disabled.)");

  // A smart shutdown waits for the sessions it has and takes no new ones.
  ConnectAttempt session = Connect(primary.server().SocketUri("postgres"));
  ASSERT_EQ(session.failure, ConnectFailure::kNone) << session.reason;
  ASSERT_EQ(primary.RunServerProgram(
                "pg_ctl", {"-D", primary.server().data_dir, "-m", "smart", "-W", "stop"}),
            0);
  ConnectAttempt shutting_down;
  for (int i = 0; i < 100; ++i) {
    shutting_down = Connect(primary.server().SocketUri("postgres"));
    if (shutting_down.failure != ConnectFailure::kNone) break;
    shutting_down.connection.reset();
    usleep(50'000);
  }
  EXPECT_EQ(shutting_down.failure, ConnectFailure::kNotReady);
  EXPECT_EQ(shutting_down.reason, "the database system is shutting down");
}

TEST(TryConnectTest, ServerThatNeverAnswersTimesOut) {
  // A socket that listens but never answers: the kernel completes the TCP
  // handshake, and the server's first word never comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const ConnectAttempt attempt =
      Connect("postgresql://127.0.0.1:" + port + "/postgres?connect_timeout=2&sslmode=disable");
  ::close(listener);
  EXPECT_EQ(attempt.failure, ConnectFailure::kUnreachable);
  EXPECT_EQ(attempt.reason, "timeout expired");
  EXPECT_EQ(attempt.server, "127.0.0.1 port " + port);
}

// Where libpq looks for the root certificate when none is named.
std::string DefaultRootCertificate() {
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? std::string(user->pw_dir) + "/.postgresql/root.crt" : "";
}

struct KindCase {
  const char* name;
  std::string data_source;
  ConnectFailure failure;
  std::string reason;  // "" when not checked
  std::function<HostNameAnswer(const std::string&)> look_up = {};
};

// What time cannot mend is told apart from what it may by what libpq
// reports (its state, the SQLSTATE, the resolver's answer), whatever the
// language of its messages.
TEST(TryConnectTest, TellsFailuresTimeCannotMendFromThoseItMay) {
  PrivateCluster tls_cluster(nullptr, test_support::ClusterTls::kOn);
  const PostgresServer& tls = tls_cluster.server();
  const PostgresServer plain = SharedPostgresServer();
  const std::string role = "limited_" + std::to_string(::getpid());
  ExecuteSql(plain, "postgres", "CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 0");
  const std::unique_ptr<Env> env = MakeHostEnv("pg_connection_test");
  const auto resolver = [&env](const std::string& name) { return env->LookUpHostName(name); };
  const auto not_now = [](const std::string&) { return HostNameAnswer::kNoAnswerNow; };
  const std::string tls_uri = "postgresql://" + tls.user + ":" + tls.password + "@";
  const auto at = [&](const std::string& host, const std::string& parameters) {
    return tls_uri + host + ":" + Port(tls) + "/postgres?" + parameters;
  };
  const std::string missing_root = DefaultRootCertificate();
  std::vector<KindCase> cases = {
      {"SSL verified, the certificate's host",
       at("localhost", "sslmode=verify-full&sslrootcert=" + tls.tls_root), ConnectFailure::kNone,
       ""},
      {"SSL that the server does not have",
       "postgresql://127.0.0.1:" + Port(plain) + "/postgres?sslmode=require",
       ConnectFailure::kSslUnmet, "server does not support SSL, but SSL was required"},
      {"another root", at("127.0.0.1", "sslmode=verify-ca&sslrootcert=" + tls.tls_other_root),
       ConnectFailure::kSslUnmet, "SSL error: certificate verify failed"},
      {"a root file that is not there",
       at("127.0.0.1", "sslmode=verify-ca&sslrootcert=/nonexistent/root.crt"),
       ConnectFailure::kSslUnmet,
       "root certificate file \"/nonexistent/root.crt\" does not exist. Either provide the file "
       "or change sslmode to disable server certificate verification."},
      {"a certificate for another host",
       at("127.0.0.1", "sslmode=verify-full&sslrootcert=" + tls.tls_root),
       ConnectFailure::kSslUnmet,
       "server certificate for \"localhost\" (and 1 other name) does not match host name "
       "\"127.0.0.1\""},
      {"SSL demanded of a port that refuses",
       "postgresql://127.0.0.1:1/postgres?sslmode=verify-full", ConnectFailure::kUnreachable, ""},
      {"a server of another kind than target_session_attrs asks for",
       "postgresql://127.0.0.1:" + Port(plain) + "/postgres?target_session_attrs=standby&user=" +
           plain.user + "&password=" + plain.password,
       ConnectFailure::kUnreachable, "server is not in hot standby mode"},
      {"a role at its connection limit", plain.SocketUri("postgres") + "&user=" + role,
       ConnectFailure::kNoFreeSlot, "too many connections for role \"" + role + "\""},
      {"a host name that does not exist", "postgresql://plant..example:5432/postgres",
       ConnectFailure::kUnknownHost,
       "could not translate host name \"plant..example\" to address: Name or service not known",
       resolver},
      {"a resolver that cannot answer now", "postgresql://plant..example:5432/postgres",
       ConnectFailure::kUnreachable, "", not_now},
      {"a host name not looked up", "postgresql://plant..example:5432/postgres",
       ConnectFailure::kUnreachable, ""},
  };
  // The default root is looked for in the home directory, which the test
  // does not own: the case holds only where there is none.
  if (!missing_root.empty() && ::access(missing_root.c_str(), F_OK) != 0) {
    cases.push_back({"no root certificate", at("127.0.0.1", "sslmode=verify-ca"),
                     ConnectFailure::kSslUnmet,
                     "root certificate file \"" + missing_root +
                         "\" does not exist. Either provide the file or change sslmode to "
                         "disable server certificate verification."});
  }
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectParams params;
    params.data_source = c.data_source;
    params.default_connect_timeout_seconds = 5;
    params.look_up_host = c.look_up;
    const ConnectAttempt attempt = TryConnect(params);
    EXPECT_EQ(attempt.failure, c.failure) << attempt.reason;
    if (!c.reason.empty()) {
      EXPECT_EQ(attempt.reason, c.reason);
    }
  }
  ExecuteSql(plain, "postgres", "DROP ROLE " + role);
}

TEST(NoHostExistsTest, OnlyWhenEveryHostIsANameThatDoesNotExist) {
  const auto answers = [](const std::string& name) {
    if (name.starts_with("gone")) return HostNameAnswer::kNoSuchName;
    if (name.starts_with("later")) return HostNameAnswer::kNoAnswerNow;
    return HostNameAnswer::kFound;
  };
  const struct {
    const char* hosts;
    const char* hostaddrs;
    bool none;
  } kCases[] = {
      {"gone.example", "", true},
      {"gone1,gone2", "", true},
      {"gone1,db.example", "", false},
      {"gone1,later", "", false},
      {"later", "", false},
      {"gone1,/run/postgresql", "", false},
      {"gone1,", "", false},
      {"gone1", "127.0.0.1", false},
      {"gone1,gone2", ",10.0.0.1", false},
      {"gone1,gone2", ",", true},
      {"", "", false},
      {"@abstract", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.hosts) + " / " + c.hostaddrs);
    EXPECT_EQ(NoHostExists(c.hosts, c.hostaddrs, answers), c.none);
  }
  EXPECT_FALSE(NoHostExists("gone.example", "", {}));
}

class PgConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectAttempt attempt = Connect(server_.SocketUri("postgres"));
    ASSERT_EQ(attempt.failure, ConnectFailure::kNone) << attempt.reason;
    connection_ = std::move(attempt.connection);
  }

  PostgresServer server_ = SharedPostgresServer();
  std::unique_ptr<PgConnection> connection_;
};

TEST_F(PgConnectionTest, ErrorsAreOneLineNamingTheServer) {
  const std::string prefix = "PostgreSQL server " + server_.host + " port " + Port(server_) + ": ";
  EXPECT_EQ(ErrorOf(*connection_, "SELECT 1/0"), prefix + "division by zero");
  EXPECT_EQ(ErrorOf(*connection_,
                    "DO $$ BEGIN RAISE EXCEPTION E'two\\nlines' USING DETAIL = E'the\\tdetail', "
                    "HINT = 'a hint'; END $$"),
            prefix + "two lines (the detail) (a hint)");
}

// The regression this pins: the server's reason for ending a session that
// was idle came as a notice, which was dropped; the next statement failed
// with libpq's "server closed the connection unexpectedly" or "no
// connection to the server".
TEST_F(PgConnectionTest, SessionTheServerEndsWhileIdleFailsWithTheServersReason) {
  const std::string pid(connection_->Execute("SELECT pg_backend_pid()").Bytes(0, 0));
  test_support::ExecuteSql(server_, "postgres", "SELECT pg_terminate_backend(" + pid + ")");
  const std::string gone = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid;
  for (int i = 0; i < 3000 && test_support::QueryValue(server_, "postgres", gone) != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string reason = "PostgreSQL server " + server_.host + " port " + Port(server_) +
                             ": terminating connection due to administrator command";
  EXPECT_EQ(ErrorOf(*connection_, "SELECT 1"), reason);
  EXPECT_EQ(ErrorOf(*connection_, "SELECT 1"), reason);
}

// The wait is for a byte, not for the whole answer: notices that come
// more often than the bound keep a longer statement going.
TEST_F(PgConnectionTest, AnswerWaitGivesUpOnAServerThatSendsNothingForThatLong) {
  connection_->SetAnswerWait(2);
  connection_->Execute(
      "SET client_min_messages = notice; "
      "DO $$ BEGIN FOR i IN 1..6 LOOP PERFORM pg_sleep(0.5); RAISE NOTICE 'tick'; END LOOP; "
      "END $$");
  const std::string prefix = "PostgreSQL server " + server_.host + " port " + Port(server_) + ": ";
  EXPECT_EQ(ErrorOf(*connection_, "SELECT pg_sleep(4)"), prefix + "no answer for 2 seconds");
  // Given up: nothing more is sent on it, and closing it does not wait.
  EXPECT_EQ(ErrorOf(*connection_, "SELECT 1"), prefix + "no answer for 2 seconds");
  connection_->Cancel();
  connection_.reset();
}

TEST_F(PgConnectionTest, NoticesAndWarningsPrintNothing) {
  ::testing::internal::CaptureStderr();
  connection_->Execute(
      "SET client_min_messages = notice; "
      "DO $$ BEGIN RAISE NOTICE 'a notice'; RAISE WARNING 'a warning'; END $$");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PgConnectionTest, BinaryParametersAndResultsKeepEveryBit) {
  const std::string bytes("a\0\xff\"'\\", 6);
  std::string int8;
  AppendInt64(int8, std::numeric_limits<std::int64_t>::min());
  std::string float8;
  AppendFloat8(float8, -0.0);
  std::string int4;
  AppendInt32(int4, -123456789);
  std::string int2;
  AppendInt16(int2, -32768);
  const Param params[] = {Param::Binary(int8),       Param::Binary(float8), Param::Binary(bytes),
                          Param::Binary(int4),       Param::Binary(int2),   Param::Null(),
                          Param::Text("12345678901")};
  const PgResult result = connection_->ExecuteParams(
      "SELECT $1::int8, $2::float8, $3::bytea, $4::int4, $5::int2, $6::int8, $7::int8 + 1, "
      "'NaN'::float8, 0.1::float4::float8",
      params);
  EXPECT_EQ(result.Int64(0, 0), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(std::signbit(result.Float8(0, 1)));
  EXPECT_EQ(result.Bytes(0, 2), bytes);
  EXPECT_EQ(result.Int32(0, 3), -123456789);
  EXPECT_EQ(result.Int16(0, 4), -32768);
  EXPECT_TRUE(result.IsNull(0, 5));
  EXPECT_EQ(result.Int64(0, 6), 12345678902);
  EXPECT_TRUE(std::isnan(result.Float8(0, 7)));
  EXPECT_EQ(result.Float8(0, 8), static_cast<double>(0.1f));
}

TEST_F(PgConnectionTest, CopyInStoresTheDataAndTellsARefusalBySqlState) {
  connection_->Execute("CREATE TEMPORARY TABLE t (k int PRIMARY KEY, v text)");
  connection_->StartCopyIn("COPY t FROM STDIN");
  connection_->PutCopyData("1\tone\n2\t");
  connection_->PutCopyData("two\n");
  connection_->ThrowIfFailed(connection_->EndCopy());
  EXPECT_EQ(connection_->Execute("SELECT string_agg(v, ',' ORDER BY k) FROM t").Bytes(0, 0),
            "one,two");

  connection_->StartCopyIn("COPY t FROM STDIN");
  connection_->PutCopyData("3\tthree\n1\tagain\n");
  const PgResult refused = connection_->EndCopy();
  EXPECT_EQ(ResultSqlState(refused.get()), "23505");  // unique_violation
  // The connection takes the next statement, and the refused COPY stored
  // nothing.
  EXPECT_EQ(connection_->Execute("SELECT count(*) FROM t").Bytes(0, 0), "2");

  connection_->StartCopyIn("COPY t FROM STDIN");
  connection_->PutCopyData("4\tfour\n");
  connection_->AbortCopy();
  EXPECT_EQ(connection_->Execute("SELECT count(*) FROM t").Bytes(0, 0), "2");
}

TEST_F(PgConnectionTest, QuotedNamesAndLiteralsReachTheServerAsTheyAre) {
  for (const std::string name :
       {"plain", "Mixed Case", "a\"b", "x'); DROP TABLE t; --", "back\\slash",
        "Gr\xc3\xbc\xc3\x9f"
        "e"}) {
    const PgResult result = connection_->Execute("SELECT " + connection_->QuoteLiteral(name) +
                                                 " AS " + connection_->QuoteIdentifier(name));
    EXPECT_EQ(result.Bytes(0, 0), name);
    EXPECT_EQ(std::string(PQfname(result.get(), 0)), name);
  }
}

TEST_F(PgConnectionTest, APasswordVerifierIsScramAndHoldsNoPassword) {
  const std::string verifier = connection_->PasswordVerifier("reader", "Tr0ub4dor&3");
  EXPECT_TRUE(verifier.starts_with("SCRAM-SHA-256$4096:")) << verifier;
  EXPECT_EQ(verifier.find("Tr0ub4dor"), std::string::npos);
  EXPECT_NE(connection_->PasswordVerifier("reader", "Tr0ub4dor&3"), verifier);  // salted
}

}  // namespace
}  // namespace quorvel::postgres
