// Against the SQLite driver (libsqliteodbc), which needs no server.

#include "src/historian/odbc/odbc_connection.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/platform/testing/temp_dir.h"

namespace quorvel::odbc {
namespace {

class OdbcConnectionTest : public ::testing::Test {
 protected:
  std::string Text() const { return "Driver={SQLite3};Database=" + dir_.path() + "/t.db"; }
  test_support::TempDir dir_;
};

TEST_F(OdbcConnectionTest, RunsStatementsWithBoundParametersAndReadsTheirRows) {
  OdbcConnection connection(Text(), "driver SQLite3", 5);
  EXPECT_EQ(connection.InfoText(SQL_DBMS_NAME), "SQLite");
  EXPECT_EQ(connection.InfoText(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
  OdbcStatement make(connection);
  make.Prepare("CREATE TABLE t (n INTEGER, x REAL, s TEXT)");
  make.Execute({});
  OdbcStatement insert(connection);
  insert.Prepare("INSERT INTO t VALUES (?, ?, ?)");
  // Longer than a piece of GetText.
  const std::string long_text = std::string(5000, 'a') + "'\"";
  std::vector<BoundParam> row(3);
  row[0] = {BoundParam::Kind::kInt64, "", -9007199254740993};
  row[2].kind = BoundParam::Kind::kText;
  row[2].text = long_text;
  insert.Execute(row);
  OdbcStatement select(connection);
  select.Prepare("SELECT n, x, s FROM t WHERE n = ?");
  const BoundParam key[] = {{BoundParam::Kind::kInt64, "", -9007199254740993}};
  select.Execute(key);
  ASSERT_TRUE(select.Fetch());
  std::int64_t n = 0;
  double x = 0;
  std::string s;
  EXPECT_TRUE(select.GetInt64(1, n));
  EXPECT_EQ(n, -9007199254740993);
  EXPECT_FALSE(select.GetDouble(2, x));
  EXPECT_TRUE(select.GetText(3, s));
  EXPECT_EQ(s, long_text);
  EXPECT_FALSE(select.Fetch());
}

TEST_F(OdbcConnectionTest, FailuresAreOneMaskedLineWithTheDriversReason) {
  struct Case {
    std::string text;
    ConnectFailure failure;
  };
  const Case cases[] = {
      {"Driver={No Such Driver};PWD=s3cret-word", ConnectFailure::kMissingDriverOrDsn},
      {"DSN=no-such-dsn;PWD={s3cret-word}", ConnectFailure::kMissingDriverOrDsn},
      {"Driver={SQLite3};Database=/no/such/dir/x.db;PWD=s3cret-word", ConnectFailure::kOther},
      // FreeTDS (SQL Server) loads, and a closed port fails at once.
      {"Driver={FreeTDS};Server=127.0.0.1;Port=1;Database=plant;UID=sa;PWD={s3cret-word}",
       ConnectFailure::kOther},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    try {
      OdbcConnection connection(c.text, "DSN x", 5);
      ADD_FAILURE() << c.text;
    } catch (const OdbcError& error) {
      const std::string message = error.what();
      EXPECT_EQ(FailureOf(error), c.failure) << message;
      EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      EXPECT_EQ(message.rfind("ODBC data source DSN x: ", 0), 0U) << message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << c.text;
  }
  OdbcConnection connection(Text(), "driver SQLite3", 5);
  OdbcStatement bad(connection);
  try {
    bad.Prepare("SELECT * FROM no_such_table");
    bad.Execute({});
    ADD_FAILURE();
  } catch (const OdbcError& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_table"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace quorvel::odbc
