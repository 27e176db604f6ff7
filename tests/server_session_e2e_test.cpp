// Quorvel against a server archive whose server stops answering, or ends
// the sessions of a run, at a moment the test chooses: a window waits for a
// lock the test holds, and the test stops and continues the program and the
// server's backends (SIGSTOP, SIGCONT) around it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/platform/testing/program.h"
#include "tests/e2e_server_support.h"

namespace quorvel::e2e {
namespace {

using test_support::PostgresServer;
using test_support::PrivateCluster;
using test_support::RunningProgram;
using test_support::TestDatabase;
using test_support::TestSession;

constexpr char kUnhandled[] = "ERROR | Unhandled error in Quorvel: ";
// The partition that holds the samples of February 2018.
constexpr char kLockFebruary[] =
    "BEGIN; LOCK TABLE quorvel.sample_2018_02 IN ACCESS EXCLUSIVE MODE";
constexpr double kPatience = 60;

void ToolSucceeds(const std::vector<std::string>& arguments, const std::string& directory) {
  const ProgramResult result = Tool(arguments, directory);
  ASSERT_EQ(result.exit_status, 0) << arguments[0] << ": " << result.standard_error;
}

// An archive with the tags the generator makes, FIC101.PV first, a sample
// every `interval` seconds from 14 to 16 February 2018.
void MakeArchive(const std::string& uri, const std::string& directory, int tags,
                 const std::string& interval) {
  ToolSucceeds({"create", uri}, directory);
  ToolSucceeds({"generate", uri, "--tags", std::to_string(tags), "--from", "2018-02-14T00:00:00Z",
                "--to", "2018-02-16T00:00:00Z", "--interval", interval, "--seed", "5"},
               directory);
}

void WriteSettings(const std::string& directory, const std::string& server,
                   const std::string& historian, const std::vector<std::string>& tags) {
  std::string settings = "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" + server + "\r\n" +
                         historian + "[Tags]\r\nnumberOfTags=" + std::to_string(tags.size()) +
                         "\r\n";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    settings += std::to_string(i + 1) + " Tag=" + tags[i] + "\r\n";
  }
  WriteFile(directory + "/run.ini", settings);
}

RunningProgram StartQuorvel(const std::string& directory, const std::string& end) {
  return RunningProgram({QUORVEL_BINARY, "run.ini", "201802140000", end}, directory);
}

// Whether `condition` held within `seconds`, asked every 20 ms.
bool WaitUntil(const std::function<bool()>& condition, double seconds = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Asked on a connection of its own each time: a session's view of the
// server's activity stays as it was for the rest of its transaction.
std::string Ask(const PostgresServer& server, const std::string& database, const std::string& sql) {
  return test_support::QueryValue(server, database, sql);
}

// The condition that picks Quorvel's sessions from pg_stat_activity.
constexpr char kQuorvelSessions[] =
    "FROM pg_stat_activity WHERE application_name = 'quorvel' AND datname = current_database()";

// Waits until `count` sessions of the run wait for a lock.
::testing::AssertionResult SessionsWaitForTheLock(const PostgresServer& server,
                                                  const std::string& database, int count) {
  const std::string sql =
      std::string("SELECT count(*) ") + kQuorvelSessions + " AND wait_event_type = 'Lock'";
  if (WaitUntil([&] { return Ask(server, database, sql) == std::to_string(count); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the run's " << count << " sessions did not all come to wait for the lock";
}

// A process stopped with SIGSTOP for as long as the object lives: it is
// continued however the test ends, so that its server can stop.
class StoppedProcess {
 public:
  explicit StoppedProcess(int pid) : pid_(pid) {
    try {
      test_support::SignalProcess(pid_, SIGSTOP);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cannot stop process " << pid_ << ": " << e.what();
    }
  }
  ~StoppedProcess() { ::kill(pid_, SIGCONT); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  int pid_;
};

// The run's end: its exit status and the last line of its log. A run that
// has not ended within kPatience seconds is killed and fails the test.
struct RunEnd {
  int exit_status = -2;
  std::string last_line;
};

RunEnd AwaitEnd(RunningProgram& run, const std::string& directory) {
  RunEnd end;
  if (!run.WaitFor(kPatience, end.exit_status)) {
    ADD_FAILURE() << "the run did not end within " << kPatience << " seconds";
    return end;
  }
  const std::vector<std::string> log = StrippedLog(directory + "/quorvel.log");
  if (!log.empty()) end.last_line = log.back();
  return end;
}

std::string ServerPrefix(const PostgresServer& server) {
  return kUnhandled + std::string("PostgreSQL server ") + server.host + " port " +
         std::to_string(server.port) + ": ";
}

// The regression this pins: with a backend stopped in the middle of a
// window, the run waited in poll() for ever, without a line.
TEST(ServerSessionTest, StalledServerFailsTheRunAfterAnswerWaitKeepingTheRowsItGot) {
  TempDir dir;
  const TestDatabase database;
  const PostgresServer& server = database.server();
  // A sample a second: the day's window is far more than a socket holds.
  MakeArchive(database.SocketUri(), dir.path(), 1, "1");
  WriteSettings(dir.path(), database.SocketUri(), "samplingMode=RawByTime\r\nanswerWait=10\r\n",
                {"FIC101.PV"});
  int exit_status = -2;
  {
    TestSession lock(server, database.name());
    lock.Execute(kLockFebruary);
    RunningProgram run = StartQuorvel(dir.path(), "201802150000");
    ASSERT_TRUE(SessionsWaitForTheLock(server, database.name(), 1));
    const int backend =
        std::stoi(Ask(server, database.name(), std::string("SELECT pid ") + kQuorvelSessions));
    // Quorvel reads nothing while it is stopped: once the lock goes, its
    // backend sends the window's rows until the socket is full, and waits.
    run.Signal(SIGSTOP);
    lock.Execute("COMMIT");
    ASSERT_TRUE(WaitUntil([&] {
      return Ask(server, database.name(),
                 "SELECT wait_event FROM pg_stat_activity WHERE pid = " +
                     std::to_string(backend)) == "ClientWrite";
    }));
    const StoppedProcess stalled(backend);
    run.Signal(SIGCONT);
    const RunEnd end = AwaitEnd(run, dir.path());
    exit_status = end.exit_status;
    EXPECT_EQ(end.last_line, ServerPrefix(server) + "no answer for 10 seconds");
  }
  EXPECT_EQ(exit_status, 1);
  // The rows that came before the server stalled are in the tag's .part
  // file, the newest first, as a whole run writes them.
  const std::vector<std::string> files = ListDirectory(dir / "out");
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files[0].ends_with("_FIC101.PV.csv.part")) << files[0];
  const std::string part = ReadFile(dir / ("out/" + files[0]));
  std::filesystem::remove_all(dir / "out");
  ASSERT_EQ(RunProgram({QUORVEL_BINARY, "run.ini", "201802140000", "201802150000"}, dir.path())
                .exit_status,
            0);
  const std::vector<std::string> whole = ListDirectory(dir / "out");
  ASSERT_EQ(whole.size(), 1u);
  const std::string csv = ReadFile(dir / ("out/" + whole[0]));
  EXPECT_GT(SplitLines(part).size(), 100u);
  EXPECT_LT(part.size(), csv.size());
  EXPECT_EQ(csv.substr(0, part.size()), part);
}

// --- Sessions the server ends: its reason, on one connection or several --

// The tags of the runs below, each twice, for four connections to read
// ahead: each of them comes to wait for the lock with a tag of its own.
const std::vector<std::string> kEightTags = {"FIC101.PV", "PCV102.POS", "PIC103.PV", "M104.RUN",
                                             "FIC101.PV", "PCV102.POS", "PIC103.PV", "M104.RUN"};

std::string SessionCount(const std::string& condition) {
  return std::string("SELECT count(*) ") + kQuorvelSessions + condition;
}

// The regression this pins: with connections=4, the tag whose turn failed
// was read again on a connection the server had already ended, and the
// line said "no connection to the server"; the server's reason, which one
// connection gives, was lost.
TEST(ServerSessionTest, ServerShutDownIsNamedWithFourConnectionsAsWithOne) {
  TempDir dir;
  PrivateCluster cluster;
  const PostgresServer& server = cluster.server();
  const TestDatabase database(server);
  MakeArchive(database.SocketUri(), dir.path(), 4, "600");
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    WriteSettings(dir.path(), database.SocketUri(),
                  "connections=" + std::to_string(connections) + "\r\n", kEightTags);
    RunEnd end;
    {
      TestSession lock(server, database.name());
      lock.Execute(kLockFebruary);
      RunningProgram run = StartQuorvel(dir.path(), "201802160000");
      ASSERT_TRUE(SessionsWaitForTheLock(server, database.name(), connections));
      cluster.Stop("fast");
      end = AwaitEnd(run, dir.path());
    }
    cluster.Start();
    EXPECT_EQ(end.exit_status, 1);
    EXPECT_EQ(end.last_line,
              ServerPrefix(server) + "terminating connection due to administrator command");
    std::filesystem::remove_all(dir / "out");
  }
}

// The regression this pins: a session that the server ended while it was
// idle in its transaction failed the run with "server closed the
// connection unexpectedly": libpq hands the server's reason, which comes
// while no statement runs, to the notice processor, which dropped it.
TEST(ServerSessionTest, IdleInTransactionTimeoutIsNamedOnOneConnectionOrFour) {
  TempDir dir;
  const TestDatabase database;
  const PostgresServer& server = database.server();
  MakeArchive(database.SocketUri(), dir.path(), 4, "600");
  const std::string uri =
      database.SocketUri() + "&options=-c%20idle_in_transaction_session_timeout%3D500";
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    WriteSettings(dir.path(), uri, "connections=" + std::to_string(connections) + "\r\n",
                  kEightTags);
    TestSession lock(server, database.name());
    lock.Execute(kLockFebruary);
    RunningProgram run = StartQuorvel(dir.path(), "201802160000");
    ASSERT_TRUE(SessionsWaitForTheLock(server, database.name(), connections));
    // Stopped, Quorvel leaves each session idle in its transaction once the
    // windows it sent are answered, and the server ends them.
    run.Signal(SIGSTOP);
    lock.Execute("COMMIT");
    ASSERT_TRUE(WaitUntil([&] { return Ask(server, database.name(), SessionCount("")) == "0"; }));
    run.Signal(SIGCONT);
    const RunEnd end = AwaitEnd(run, dir.path());
    EXPECT_EQ(end.exit_status, 1);
    EXPECT_EQ(end.last_line,
              ServerPrefix(server) + "terminating connection due to idle-in-transaction timeout");
    std::filesystem::remove_all(dir / "out");
  }
}

// The regression this pins: on a hot standby, a session that held up the
// replay of an exclusive lock was ended "due to conflict with recovery",
// and the run said "server closed the connection unexpectedly".
TEST(ServerSessionTest, ConflictWithRecoveryOnAStandbyIsNamedOnOneConnectionOrFour) {
  TempDir dir;
  PrivateCluster primary;
  const TestDatabase database(primary.server());
  MakeArchive(database.SocketUri(), dir.path(), 4, "600");
  // Samples in March and April make two partitions to drop, one a round.
  WriteFile(dir / "spring.csv",
            "tag,time,value\nFIC101.PV,2018-03-10T00:00:00Z,1\nFIC101.PV,2018-04-10T00:00:00Z,2\n");
  ToolSucceeds({"import", database.SocketUri(), "spring.csv"}, dir.path());
  PrivateCluster standby(&primary);
  // The standby cancels what holds up its replay at once.
  standby.Stop();
  standby.Start({"max_standby_streaming_delay=0"});
  const PostgresServer& replica = standby.server();
  const std::string uri = replica.SocketUri(database.name());
  const char* const partitions[] = {"quorvel.sample_2018_03", "quorvel.sample_2018_04"};
  int round = 0;
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    WriteSettings(dir.path(), uri, "connections=" + std::to_string(connections) + "\r\n",
                  kEightTags);
    TestSession lock(primary.server(), database.name());
    lock.Execute(kLockFebruary);
    // The lock reaches the standby with the WAL that a commit flushes.
    test_support::ExecuteSql(primary.server(), database.name(), "SELECT pg_current_xact_id()");
    ASSERT_TRUE(WaitUntil([&] {
      return Ask(replica, database.name(),
                 "SELECT count(*) FROM pg_locks WHERE mode = 'AccessExclusiveLock' AND "
                 "relation = 'quorvel.sample_2018_02'::regclass") == "1";
    }));
    RunningProgram run = StartQuorvel(dir.path(), "201802160000");
    ASSERT_TRUE(SessionsWaitForTheLock(replica, database.name(), connections));
    // Stopped, Quorvel leaves each session idle in its transaction, holding
    // its locks, once the windows it sent are answered.
    run.Signal(SIGSTOP);
    lock.Execute("COMMIT");
    ASSERT_TRUE(WaitUntil([&] {
      return Ask(replica, database.name(), SessionCount(" AND state = 'idle in transaction'")) ==
             std::to_string(connections);
    }));
    const std::string partition = partitions[round++];
    test_support::ExecuteSql(primary.server(), database.name(), "DROP TABLE " + partition);
    // The drop's replay ends every session that holds a lock on the
    // partition: each that has read a window of its tag (a generic plan
    // locks every partition). A session whose next tag's transaction had
    // only begun when the run stopped holds none and lives on, so the
    // test waits for the replay, and for the sessions it ended.
    ASSERT_TRUE(WaitUntil([&] {
      return Ask(replica, database.name(),
                 "SELECT pg_catalog.to_regclass('" + partition + "') IS NULL") == "t";
    }));
    ASSERT_TRUE(WaitUntil([&] {
      return Ask(replica, database.name(), SessionCount("")) != std::to_string(connections);
    }));
    run.Signal(SIGCONT);
    const RunEnd end = AwaitEnd(run, dir.path());
    EXPECT_EQ(end.exit_status, 1);
    EXPECT_EQ(end.last_line, ServerPrefix(replica) +
                                 "terminating connection due to conflict with recovery (User was "
                                 "holding a relation lock for too long.) (In a moment you should "
                                 "be able to reconnect to the database and repeat your command.)");
    std::filesystem::remove_all(dir / "out");
  }
}

}  // namespace
}  // namespace quorvel::e2e
