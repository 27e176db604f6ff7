/*
 * Checks the writers' lock on a real server: which kind an archive has, who can take it, and whom
 * a writer names after waiting in vain. Rival sessions log in through plain libpq and keep a
 * transaction open, while Take tries for the lock on a connection of its own. The second test
 * drops the lock table halfway to reach the advisory case, so the order of its steps matters.
 */
#include "src/historian/server_archive/write/pg_writer_lock.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "src/historian/libpq/pg_connect.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/server_archive/write/pg_archive.h"
#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

// Closing a session ends its open transaction, which is how the tests let go of a rival's lock.
struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Session = std::unique_ptr<PGconn, ConnectionCloser>;

// A session over TCP with an application name of its own.
Session Login(const test_support::TestDatabase& database, const std::string& user,
              const std::string& password, const std::string& application) {
  const std::string port = std::to_string(database.server().port);
  const char* keywords[] = {"host", "port", "user", "password", "dbname", "application_name",
                            nullptr};
  const char* values[] = {
      "127.0.0.1",         port.c_str(), user.c_str(), password.c_str(), database.name().c_str(),
      application.c_str(), nullptr};
  // The 0 makes libpq take dbname literally instead of expanding it as a connection string. EXPECT
  // is used because ASSERT cannot stand in a function that returns a value.
  Session session(PQconnectdbParams(keywords, values, 0));
  EXPECT_EQ(PQstatus(session.get()), CONNECTION_OK) << PQerrorMessage(session.get());
  return session;
}

// Gives the server's message, or an empty string on success. Of several commands in one string
// PQexec stops at the first that fails, so its error is the one returned.
std::string Exec(PGconn* session, const std::string& sql) {
  PGresult* result = PQexec(session, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::string error;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQerrorMessage(session);
  PQclear(result);
  return error;
}

std::string Pid(PGconn* session) { return std::to_string(PQbackendPID(session)); }

class WriterLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgArchive::Create(env_, database_.SocketUri())->Close();
    database_.Execute("CREATE ROLE " + reader_ + " LOGIN PASSWORD 'pw' IN ROLE quorvel_read_" +
                      database_.name());
  }
  // Roles belong to the whole server and would outlive the database; IF EXISTS covers a SetUp that
  // failed before creating it.
  void TearDown() override { database_.Execute("DROP ROLE IF EXISTS " + reader_); }

  std::unique_ptr<postgres::PgConnection> Admin() {
    postgres::ConnectParams params;
    params.data_source = database_.SocketUri();
    return std::move(postgres::TryConnect(params).connection);
  }
  // What taking the lock with a bound of one second gives: "" when taken.
  std::string Take(WriterLockKind kind) {
    auto admin = Admin();
    // TakeWriterLock sets a savepoint, which the server allows only inside a transaction.
    admin->Execute("BEGIN");
    try {
      TakeWriterLock(*admin, kind, "ARCHIVE", 1);
    } catch (const Error& e) {
      // The transaction is still usable.
      admin->Execute("SELECT 1; COMMIT");
      return e.what();
    }
    admin->Execute("COMMIT");
    return "";
  }

  FakeEnv env_;
  test_support::TestDatabase database_;
  std::string reader_ = "reader_" + database_.name();
};

TEST_F(WriterLockTest, AReaderCannotTakeTheRowAndItsAdvisoryLockBlocksNoWriter) {
  EXPECT_EQ(ReadWriterLockKind(*Admin()), WriterLockKind::kRow);
  Session reader = Login(database_, reader_, "pw", "nosy");
  // FOR UPDATE needs more than the right to read, so the reader is turned away.
  EXPECT_NE(Exec(reader.get(), "BEGIN; SELECT * FROM quorvel.writer_lock FOR UPDATE")
                .find("permission denied for table writer_lock"),
            std::string::npos);
  // The refusal left the transaction aborted, hence the ROLLBACK first. The new transaction stays
  // open and holds the advisory lock during Take.
  EXPECT_EQ(Exec(reader.get(), "ROLLBACK; BEGIN; SELECT pg_advisory_xact_lock(" +
                                   std::to_string(postgres::kPartitionLockKey) + ")"),
            "");
  EXPECT_EQ(Take(WriterLockKind::kRow), "");
}

// Each holder, and what a writer that gives up after a second says.
TEST_F(WriterLockTest, AWriterThatGivesUpNamesWhoHoldsTheLock) {
  const std::string user = database_.server().user;
  const std::string advisory =
      "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(postgres::kPartitionLockKey) + ")";
  {
    SCOPED_TRACE("another writer holds the row");
    Session writer = Login(database_, user, database_.server().password, "other writer");
    // ASSERT, because without a holder the message below could not be checked.
    ASSERT_EQ(Exec(writer.get(), "BEGIN; SELECT 1 FROM quorvel.writer_lock FOR UPDATE"), "");
    EXPECT_EQ(Take(WriterLockKind::kRow),
              "archive 'ARCHIVE': gave up after 1 seconds waiting for the writers' lock, which "
              "role '" +
                  user + "' (application 'other writer', server process " + Pid(writer.get()) +
                  ") holds");
  }
  // The rival's session is closed by now; its open transaction would have kept DROP TABLE waiting.
  database_.Execute("DROP TABLE quorvel.writer_lock");  // as an earlier version made it
  EXPECT_EQ(ReadWriterLockKind(*Admin()), WriterLockKind::kAdvisory);
  {
    SCOPED_TRACE("a reader holds the advisory lock of an earlier version's archive");
    Session reader = Login(database_, reader_, "pw", "nosy");
    ASSERT_EQ(Exec(reader.get(), advisory), "");
    EXPECT_EQ(Take(WriterLockKind::kAdvisory),
              "archive 'ARCHIVE': gave up after 1 seconds waiting for the writers' lock, which "
              "role '" +
                  reader_ + "' (application 'nosy', server process " + Pid(reader.get()) +
                  ") holds; this archive still has the lock of earlier versions, which its "
                  "reader roles can take too: once every quorvel-archive writing to it is this "
                  "version, move it on with: quorvel-archive upgrade ARCHIVE");
  }
  // The reader's session closed with the block; the one-second wait leaves the server time to
  // release its lock.
  EXPECT_EQ(Take(WriterLockKind::kAdvisory), "");
}

}  // namespace
}  // namespace quorvel
