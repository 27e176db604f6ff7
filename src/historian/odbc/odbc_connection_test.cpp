// Against the SQLite driver (libsqliteodbc), which needs no server.

#include "src/historian/odbc/odbc_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/platform/odbc_api.h"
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

// Every call that carries text is a wide one: names and values beyond
// ASCII (Latin-1, beyond it, beyond the 16-bit plane) arrive as they were
// written, in statements, bound parameters, the catalog, the values read
// one by one and in blocks, and the driver's diagnostics.
TEST_F(OdbcConnectionTest, NamesAndTextsBeyondAsciiArriveIntact) {
  const std::string table = "Me\xc3\x9fwerte";        // Meßwerte
  const std::string column = "G\xc3\xbcte_\xce\xa9";  // Güte_Ω
  const std::vector<std::string> texts = {"S\xc3\xa4ule-7.TEMP", "\xce\xa9-Alarm \xf0\x9f\x8c\xa1",
                                          "plain", ""};
  OdbcConnection connection(Text(), "driver SQLite3", 5);
  OdbcStatement make(connection);
  make.Prepare("CREATE TABLE \"" + table + "\" (n INTEGER, \"" + column + "\" TEXT)");
  make.Execute({});
  OdbcStatement insert(connection);
  insert.Prepare("INSERT INTO \"" + table + "\" VALUES (?, ?)");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::vector<BoundParam> row(2);
    row[0] = {BoundParam::Kind::kInt64, "", static_cast<std::int64_t>(i)};
    row[1] = {BoundParam::Kind::kText, texts[i], 0};
    insert.Execute(row);
  }

  OdbcStatement catalog(connection);
  std::string text;
  catalog.Tables(nullptr, nullptr, table);
  ASSERT_TRUE(catalog.Fetch());
  EXPECT_TRUE(catalog.GetText(3, text));
  EXPECT_EQ(text, table);
  catalog.Columns(nullptr, nullptr, table);
  std::vector<std::string> columns;
  while (catalog.Fetch()) {
    ASSERT_TRUE(catalog.GetText(4, text));
    columns.push_back(text);
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"n", column}));

  OdbcStatement select(connection);
  select.Prepare("SELECT n, \"" + column + "\" FROM \"" + table + "\" WHERE \"" + column +
                 "\" = ?");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const BoundParam key[] = {{BoundParam::Kind::kText, texts[i], 0}};
    select.Execute(key);
    ASSERT_TRUE(select.Fetch()) << texts[i];
    std::int64_t n = -1;
    EXPECT_TRUE(select.GetInt64(1, n));
    EXPECT_EQ(n, static_cast<std::int64_t>(i));
    EXPECT_TRUE(select.GetText(2, text));
    EXPECT_EQ(text, texts[i]);
  }

  // In blocks: each row's text in a buffer of its own.
  OdbcStatement block(connection);
  block.Prepare("SELECT \"" + column + "\" FROM \"" + table + "\" ORDER BY n");
  block.Execute({});
  constexpr std::size_t kRows = 8;
  const std::size_t kWidth = TextBufferBytes(40);
  std::vector<unsigned char> buffer(kRows * kWidth);
  std::vector<std::intptr_t> indicators(kRows);
  std::vector<unsigned short> statuses(kRows);
  block.BindColumnArray(1, ColumnBuffer::kText, buffer.data(), static_cast<std::intptr_t>(kWidth),
                        indicators.data());
  block.SetRowArray(kRows, statuses.data());
  ASSERT_EQ(block.FetchRows(), texts.size());
  for (std::size_t row = 0; row < texts.size(); ++row) {
    EXPECT_EQ(TextOfBuffer(buffer.data() + row * kWidth, static_cast<std::size_t>(indicators[row])),
              texts[row]);
  }
  block.Unbind();

  OdbcStatement bad(connection);
  try {
    bad.Prepare("SELECT * FROM \"" + table + "_\xce\xa9\"");
    bad.Execute({});
    ADD_FAILURE();
  } catch (const OdbcError& error) {
    EXPECT_NE(std::string(error.what()).find(table + "_\xce\xa9"), std::string::npos)
        << error.what();
  }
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
