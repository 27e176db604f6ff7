// A plant's tables through ODBC: what the provider suite does not show of
// the engines (their type rules, the ASCII case rule against their
// collations, windows larger than a statement is asked for at a time) and
// the failures of connecting.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/mariadb_test_server.h"
#include "src/historian/tables/testing/plant_sql.h"
#include "src/historian/tables/testing/tag_history_tables.h"
#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"

namespace quorvel {
namespace {

using Rows = std::vector<std::string>;

constexpr char kDay[] = "TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00'";

class OdbcTablesTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProviderSession> Open(const std::string& data_source,
                                        const std::string& description,
                                        const std::string& user = "",
                                        const std::string& password = "") {
    env_.AddFile("/work/source.ini", description);
    ConnectionTarget target{data_source, user, password};
    target.source = "source.ini";
    return MakeOdbcTablesOpener(env_)(target);
  }

  std::string OpenError(const std::string& data_source, const std::string& user,
                        const std::string& password) {
    try {
      Open(data_source, "[Samples]\nlayout = tag history\n", user, password);
    } catch (const Error& e) {
      return e.description();
    }
    return "no error";
  }

  static Rows Query(ProviderSession& session, const std::string& tag,
                    const std::string& options = "Direction = 'Forward' AND ",
                    const std::string& columns = "Value") {
    std::unique_ptr<Recordset> rows = session.Execute(
        "SELECT " + columns + " FROM ihRawData WHERE " + options + kDay + " AND TagName = " + tag);
    return ReadAllRows(*rows);
  }

  FakeEnv env_;
};

// 250,003 samples of one tag, three of each second (the table has no key
// that orders them), in one window: more than one statement's chunk.
TEST_F(OdbcTablesTest, AWindowLargerThanAChunkGivesEveryRowOnceInOrder) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/plant.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE readings (sensor TEXT, t INTEGER, v INTEGER);"
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 250002) INSERT INTO readings SELECT 'Flow', "
                         "1518566400 + i / 3, i FROM n;"
                         "CREATE INDEX readings_tag_time ON readings (sensor, t);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::unique_ptr<ProviderSession> session =
      Open("odbc:Driver={SQLite3};Database=" + path,
           "[Samples]\ntable = readings\ntag = sensor\ntime = t\ntime unit = s\nvalue = v\n");
  const struct {
    const char* options;
    int first;
    int step;
    int count;
  } kCases[] = {
      {"samplingMode = 'RawByTime' AND Direction = 'Forward' AND ", 0, 1, 250003},
      {"samplingMode = 'RawByTime' AND Direction = 'Backward' AND ", 250002, -1, 250003},
      {"samplingMode = 'RawByNumber' AND numberOfSamples = 200001 AND Direction = 'Backward' AND ",
       250002, -1, 200001},
      {"samplingMode = 'RawByNumber' AND numberOfSamples = 100002 AND Direction = 'Forward' AND ",
       0, 1, 100002},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    const Rows rows = Query(*session, "Flow", c.options);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
      ASSERT_EQ(rows[i], "int64 " + std::to_string(c.first + i * c.step)) << i;
    }
  }
}

// A tag-history path whose two sqlth_te rows overlap (an integer row and
// a float row, samples at the same times) across two partitions: 195,000
// rows in one window, more than a statement's chunk, each once and in the
// one order (time, then sqlth_te.id), also backward and up to a limit.
TEST_F(OdbcTablesTest, ATagHistoryWindowLargerThanAChunkKeepsItsOneOrder) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/gateway.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql =
      "CREATE TABLE sqlth_te (id INTEGER PRIMARY KEY, tagpath TEXT, datatype INTEGER, created "
      "INTEGER, retired INTEGER);"
      "INSERT INTO sqlth_te VALUES (1, 'big', 1, 0, NULL), (2, 'big', 0, 0, NULL);"
      "CREATE TABLE sqlth_partitions (pname TEXT, drvid INTEGER, start_time INTEGER, end_time "
      "INTEGER);"
      "INSERT INTO sqlth_partitions VALUES ('early', 1, 0, 1518598900000), "
      "('late', 1, 1518598900000, 1600000000000);";
  for (const char* table : {"early", "late"}) {
    sql += std::string("CREATE TABLE ") + table +
           " (tagid INTEGER, intvalue INTEGER, floatvalue REAL, stringvalue TEXT, datevalue "
           "TEXT, dataintegrity INTEGER, t_stamp INTEGER, PRIMARY KEY (tagid, t_stamp));";
  }
  sql +=
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 129999) "
      "INSERT INTO early SELECT 1, NULL, i, NULL, NULL, 192, 1518566400000 + i * 500 FROM n "
      "WHERE i < 65000;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 129999) "
      "INSERT INTO late SELECT 1, NULL, i, NULL, NULL, 192, 1518566400000 + i * 500 FROM n "
      "WHERE i >= 65000;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 2 FROM n WHERE i < 129998) "
      "INSERT INTO early SELECT 2, i, NULL, NULL, NULL, 192, 1518566400000 + i * 500 FROM n "
      "WHERE i < 65000;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 2 FROM n WHERE i < 129998) "
      "INSERT INTO late SELECT 2, i, NULL, NULL, NULL, 192, 1518566400000 + i * 500 FROM n "
      "WHERE i >= 65000;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::unique_ptr<ProviderSession> session =
      Open("odbc:Driver={SQLite3};Database=" + path, "[Samples]\nlayout = tag history\n");
  Rows forward;
  for (int i = 0; i < 130000; ++i) {
    char shortest[32];
    const auto written =
        std::to_chars(shortest, shortest + sizeof shortest, static_cast<double>(i));
    forward.push_back("double " + std::string(shortest, written.ptr));
    if (i % 2 == 0) forward.push_back("int64 " + std::to_string(i));
  }
  ASSERT_EQ(forward.size(), 195000U);
  EXPECT_EQ(Query(*session, "big"), forward);
  EXPECT_EQ(Query(*session, "big", "Direction = 'Backward' AND "),
            Rows(forward.rbegin(), forward.rend()));
  EXPECT_EQ(Query(*session, "big",
                  "samplingMode = 'RawByNumber' AND numberOfSamples = 150001 AND "
                  "Direction = 'Forward' AND "),
            Rows(forward.begin(), forward.begin() + 150001));
}

// Rows come in blocks; a text longer than a block holds (a value, a
// quality) makes the rest come one by one, every row once and in order.
TEST_F(OdbcTablesTest, LongTextsAmongBlocksOfRowsComeWhole) {
  test_support::MariaDbTestDatabase database;
  database.Execute(
      "CREATE TABLE r (tag VARCHAR(20), t BIGINT, v TEXT, q TEXT, KEY (tag, t));"
      "INSERT INTO r SELECT 'T', 1518566400 + seq, CONCAT('v', seq), 'Good' FROM seq_0_to_1199;"
      "UPDATE r SET v = REPEAT('x', 2000) WHERE t = 1518566400 + 700;"
      "UPDATE r SET q = REPEAT('q', 600) WHERE t = 1518566400 + 1000;");
  const std::unique_ptr<ProviderSession> session =
      Open(database.OdbcDataSource(),
           "[Samples]\ntable = r\ntag = tag\ntime = t\ntime unit = s\nvalue = v\nquality = q\n",
           database.server().user, database.server().password);
  Rows expected;
  for (int i = 0; i < 1200; ++i) {
    expected.push_back("text '" + (i == 700 ? std::string(2000, 'x') : "v" + std::to_string(i)) +
                       "' | text '" + (i == 1000 ? std::string(600, 'q') : std::string("Good")) +
                       "'");
  }
  EXPECT_EQ(Query(*session, "T", "samplingMode = 'RawByTime' AND Direction = 'Forward' AND ",
                  "Value, Quality"),
            expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Query(*session, "T", "samplingMode = 'RawByTime' AND Direction = 'Backward' AND ",
                  "Value, Quality"),
            expected);
}

// Blocks of FLOAT values: a driver that steps through a bound array of
// floats by more than a float writes past its end (odbc-mariadb 3.1.15).
TEST_F(OdbcTablesTest, BlocksOfFloatsAndTimeStampsComeWhole) {
  test_support::MariaDbTestDatabase database;
  database.Execute(
      "SET time_zone = '+00:00';"
      "CREATE TABLE r (tag VARCHAR(20), t TIMESTAMP(6), v FLOAT, q VARCHAR(20), KEY (tag, t));"
      "INSERT INTO r SELECT 'T', FROM_UNIXTIME(1518566400 + seq), seq + 0.5, 'Good' "
      "FROM seq_0_to_59999");
  const std::unique_ptr<ProviderSession> session =
      Open(database.OdbcDataSource(),
           "[Samples]\ntable = r\ntag = tag\ntime = t\nvalue = v\nquality = q\n",
           database.server().user, database.server().password);
  for (int pass = 0; pass < 3; ++pass) {
    const Rows rows =
        Query(*session, "T", "samplingMode = 'RawByTime' AND Direction = 'Forward' AND ");
    ASSERT_EQ(rows.size(), 60000U);
    for (std::size_t i = 0; i < rows.size(); i += 997) {
      EXPECT_EQ(rows[i], "float " + std::to_string(i) + ".5");
    }
  }
}

// The value types of MariaDB's SQL types, and the instants of its times.
TEST_F(OdbcTablesTest, MariaDbTypesGiveTheirValueTypes) {
  const struct {
    const char* sql_type;
    const char* literal;
    const char* expected;
  } kCases[] = {
      {"FLOAT", "1.5", "float 1.5"},
      {"DOUBLE", "0.1e0", "double 0.1"},
      {"TINYINT", "-128", "int16 -128"},
      {"SMALLINT", "-32768", "int16 -32768"},
      {"SMALLINT UNSIGNED", "65535", "int32 65535"},
      {"INT", "2147483647", "int32 2147483647"},
      {"INT UNSIGNED", "4294967295", "int64 4294967295"},
      {"BIGINT", "-9223372036854775808", "int64 -9223372036854775808"},
      {"DECIMAL(18,0)", "999999999999999999", "int64 999999999999999999"},
      {"BOOLEAN", "TRUE", "true"},
      {"TINYINT(1)", "0", "false"},
      {"VARCHAR(8)", "'caf\xc3\xa9'", "text 'caf\xc3\xa9'"},
      {"TEXT", "'open'", "text 'open'"},
      // A TIMESTAMP is an instant (written here in the writer's +02:00),
      // whatever the server's time zone.
      {"TIMESTAMP(6) NULL", "'2018-01-01 02:00:00.000001'", "time 2018-01-01 00:00:00.000001"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql_type);
    test_support::MariaDbTestDatabase database;
    database.Execute(std::string("SET time_zone = '+02:00'; CREATE TABLE r (tag VARCHAR(20), t "
                                 "BIGINT, v ") +
                     c.sql_type + "); INSERT INTO r VALUES ('T', 1518566400, " + c.literal + ")");
    const std::unique_ptr<ProviderSession> session =
        Open(database.OdbcDataSource(),
             "[Samples]\ntable = r\ntag = tag\ntime = t\ntime unit = s\nvalue = v\n",
             database.server().user, database.server().password);
    EXPECT_EQ(Query(*session, "T"), Rows{c.expected});
  }
  test_support::MariaDbTestDatabase database;
  database.Execute("CREATE TABLE r (tag VARCHAR(20), t BIGINT, v DECIMAL(10,2))");
  try {
    Open(database.OdbcDataSource(),
         "[Samples]\ntable = r\ntag = tag\ntime = t\ntime unit = s\nvalue = v\n",
         database.server().user, database.server().password);
    ADD_FAILURE() << "a decimal with a scale was taken";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.description()).find("the value column v has the type decimal(10,2)"),
              std::string::npos)
        << e.description();
  }
}

// MariaDB's default collation takes 'a' for 'A' and for 'ä', and ignores
// trailing blanks: tags match without regard to ASCII case only.
TEST_F(OdbcTablesTest, MariaDbTagsMatchWithoutRegardToAsciiCaseOnly) {
  test_support::MariaDbTestDatabase database;
  database.Execute(
      "CREATE TABLE r (tag VARCHAR(20), t BIGINT, v INT, KEY (tag, t));"
      "INSERT INTO r VALUES ('Flow', 1518566400, 1), ('fl\xc3\xb6w', 1518566400, 2), "
      "('Flow ', 1518566400, 3), ('FLOW', 1518566401, 4);"
      "CREATE TABLE tags (id INT, name VARCHAR(20)); CREATE TABLE s (tag_id INT, t BIGINT, v INT);"
      "INSERT INTO tags VALUES (1, 'M\xc3\xbchle'), (2, 'Muhle');"
      "INSERT INTO s VALUES (1, 1518566400, 10), (2, 1518566400, 20)");
  const std::unique_ptr<ProviderSession> rows =
      Open(database.OdbcDataSource(),
           "[Samples]\ntable = r\ntag = tag\ntime = t\ntime unit = s\nvalue = v\n",
           database.server().user, database.server().password);
  EXPECT_EQ(Query(*rows, "Flow"), Rows{"int32 1"});
  EXPECT_EQ(Query(*rows, "fLoW"), Rows{"int32 4"});
  EXPECT_EQ(Query(*rows, "FL\xc3\x96W"), Rows{});
  EXPECT_EQ(Query(*rows, "Fl\xc3\xb6w"), Rows{"int32 2"});
  EXPECT_EQ(Query(*rows, "fl\xc3\xb6w"), Rows{"int32 2"});
  EXPECT_EQ(Query(*rows, "Flow "), Rows{"int32 3"});
  const std::unique_ptr<ProviderSession> keyed =
      Open(database.OdbcDataSource(),
           "[Samples]\ntable = s\ntag = tag_id\ntime = t\ntime unit = s\nvalue = v\n"
           "[Tags]\ntable = tags\nkey = id\nname = name\n",
           database.server().user, database.server().password);
  EXPECT_EQ(Query(*keyed, "muhle"), Rows{"int32 20"});
  EXPECT_EQ(Query(*keyed, "M\xc3\xbcHLE"), Rows{"int32 10"});
}

// Tag columns in each character set: the names compare in the connection's
// (UTF-8) in the lookup and in the windows alike, bytewise beside the
// default collations' equality (case- and accent-blind), and a name the
// column's character set cannot hold (ΩΩ in latin1) is no tag, not an
// error. Layout A's keys are texts of the same character set; layout D's
// rows of one path in ASCII case are one tag.
TEST_F(OdbcTablesTest, MariaDbTagColumnsOfEveryCharacterSetGiveTheirTags) {
  test_support::MariaDbTestDatabase database;
  std::vector<std::unique_ptr<test_support::MariaDbTestDatabase>> histories;
  std::map<std::string, std::string> history_of;
  const std::string mill = "M\xc3\xbchle";
  const std::string values =
      " VALUES ('" + mill + "', 1518588000, 1), ('Muhle', 1518591600, 2), ('MUHLE', 1518595200, 3)";
  for (const char* charset : {"latin1", "utf8mb3", "utf8mb4"}) {
    const std::string c = std::string(" CHARACTER SET ") + charset;
    const std::string s = std::string("_") + charset;
    database.Execute("CREATE TABLE b" + s + " (sensor VARCHAR(20)" + c +
                     ", t BIGINT, v DOUBLE, KEY (sensor, t)); INSERT INTO b" + s + values + ";" +
                     "CREATE TABLE a" + s + " (tag_id VARCHAR(20)" + c +
                     ", t BIGINT, v DOUBLE, KEY (tag_id, t)); INSERT INTO a" + s + values + ";" +
                     "CREATE TABLE tags" + s + " (id VARCHAR(20)" + c + ", name VARCHAR(20)" + c +
                     "); INSERT INTO tags" + s + " SELECT tag_id, tag_id FROM a" + s + ";");
    // Layout D's tables have fixed names: a database for each.
    const test_support::MariaDbTestDatabase& history =
        *histories.emplace_back(std::make_unique<test_support::MariaDbTestDatabase>());
    history_of[s] = history.name();
    history.Execute(
        "CREATE TABLE sqlth_te (id INT, tagpath VARCHAR(255)" + c +
        ", datatype INT, created BIGINT, retired BIGINT);"
        "CREATE TABLE sqlth_partitions (pname VARCHAR(255), drvid INT, start_time BIGINT,"
        " end_time BIGINT); INSERT INTO sqlth_partitions VALUES ('data', 1, 0, 1600000000000);"
        "CREATE TABLE data (tagid INT, intvalue BIGINT, floatvalue DOUBLE, stringvalue TEXT,"
        " datevalue DATETIME, dataintegrity INT, t_stamp BIGINT);"
        "INSERT INTO sqlth_te VALUES (1, '" +
        mill +
        "', 1, 0, NULL), (2, 'Muhle', 1, 0, NULL),"
        " (3, 'MUHLE', 1, 0, NULL);"
        "INSERT INTO data VALUES (1, NULL, 1, NULL, NULL, 192, 1518588000000),"
        " (2, NULL, 2, NULL, NULL, 192, 1518591600000), (3, NULL, 3, NULL, NULL, 192,"
        " 1518595200000);");
  }
  const auto history = [&history_of](const std::string& s) {
    return "[Samples]\nlayout=tag history\nschema=" + history_of[s] + "\n";
  };
  const auto rows = [](const std::string& s) {
    return "[Samples]\ntable=b" + s + "\ntag=sensor\ntime=t\ntime unit=s\nvalue=v\n";
  };
  const auto keyed = [](const std::string& s) {
    return "[Samples]\ntable=a" + s +
           "\ntag=tag_id\ntime=t\ntime unit=s\nvalue=v\n[Tags]\ntable=tags" + s +
           "\nkey=id\nname=name\n";
  };
  const struct {
    std::function<std::string(const std::string&)> layout;
    std::string tag;
    Rows values;
  } kCases[] = {
      {rows, mill, {"double 1"}},
      {rows, "Muhle", {"double 2"}},
      {rows, "muhle", {"double 3"}},  // the first of MUHLE, Muhle bytewise
      {rows, "M\xc3\x9cHLE", {}},     // ü and Ü are no ASCII case pair
      {rows, "\xce\xa9\xce\xa9", {}},
      {keyed, mill, {"double 1"}},
      {keyed, "Muhle", {"double 3"}},  // one tag in a tag table: the first bytewise
      {keyed, "M\xc3\x9cHLE", {}},
      {keyed, "\xce\xa9\xce\xa9", {}},
      {history, mill, {"double 1"}},
      {history, "muhle", {"double 2", "double 3"}},  // one path in ASCII case
      {history, "M\xc3\x9cHLE", {}},
      {history, "\xce\xa9\xce\xa9", {}},
  };
  for (const char* charset : {"latin1", "utf8mb3", "utf8mb4"}) {
    for (const auto& c : kCases) {
      const std::string description = c.layout(std::string("_") + charset);
      SCOPED_TRACE(c.tag + "\n" + description);
      const auto session = Open(database.OdbcDataSource(), description, database.server().user,
                                database.server().password);
      EXPECT_EQ(Query(*session, c.tag), c.values);
    }
    // A check lists the names in UTF-8, bytewise.
    const auto session = Open(database.OdbcDataSource(), rows(std::string("_") + charset),
                              database.server().user, database.server().password);
    const std::vector<std::string> report = session->SetupReport();
    ASSERT_EQ(report.size(), 4u) << charset;
    EXPECT_EQ(report[0], "source     : layout rows, 3 tags");
    EXPECT_TRUE(report[1].starts_with("source tag : MUHLE (double) ")) << report[1];
    EXPECT_TRUE(report[2].starts_with("source tag : Muhle (double) ")) << report[2];
    EXPECT_TRUE(report[3].starts_with("source tag : " + mill + " (double) ")) << report[3];
  }
}

// A login that may only SELECT the table reads it: Quorvel creates and
// writes nothing.
TEST_F(OdbcTablesTest, AMariaDbLoginWithSelectOnlyIsEnough) {
  test_support::MariaDbTestDatabase database;
  const std::string reader = "r" + database.name();
  database.Execute(
      "CREATE TABLE r (tag VARCHAR(20), t BIGINT, v INT, KEY (tag, t));"
      "INSERT INTO r VALUES ('T', 1518566400, 7);"
      "CREATE USER '" +
      reader +
      "'@'127.0.0.1' IDENTIFIED BY 'only-select';"
      "GRANT SELECT ON " +
      database.name() + ".r TO '" + reader + "'@'127.0.0.1';");
  const std::unique_ptr<ProviderSession> session =
      Open(database.OdbcDataSource(),
           "[Samples]\ntable = r\ntag = tag\ntime = t\ntime unit = s\nvalue = v\n", reader,
           "only-select");
  EXPECT_EQ(Query(*session, "T"), Rows{"int32 7"});
  database.Execute("DROP USER '" + reader + "'@'127.0.0.1'");
}

// A MariaDB server holds many databases; a table named without a database
// is the one in the connection's own, whatever the others hold of that name
// (here made first): its columns and types, and the tag history's
// unpartitioned sqlth_1_data only when this database has it.
TEST_F(OdbcTablesTest, AMariaDbTableNamedAloneIsTheOneInTheConnectionsDatabase) {
  const test_support::MariaDbTestDatabase other;
  other.Execute(
      "CREATE TABLE r (tag VARCHAR(20), t VARCHAR(30), v VARCHAR(20));"
      "INSERT INTO r VALUES ('T', 'not a time', 'not a number');"
      "CREATE TABLE sqlth_1_data (tagid INT, intvalue BIGINT, floatvalue DOUBLE, "
      "stringvalue VARCHAR(255), datevalue DATETIME, dataintegrity INT, t_stamp BIGINT);");
  const test_support::MariaDbTestDatabase database;
  database.Execute(
      "CREATE TABLE r (tag VARCHAR(20), t BIGINT, v INT, KEY (tag, t));"
      "INSERT INTO r VALUES ('T', 1518566400, 7);");
  const std::unique_ptr<ProviderSession> session =
      Open(database.OdbcDataSource(),
           "[Samples]\ntable = r\ntag = tag\ntime = t\ntime unit = s\nvalue = v\n");
  EXPECT_EQ(Query(*session, "T"), Rows{"int32 7"});

  // Tag history without the unpartitioned sqlth_1_data, which the other
  // database has.
  const test_support::MariaDbTestDatabase history;
  test_support::TagHistoryTables tables(
      {"DOUBLE", "VARCHAR(255)", "DATETIME(6)", [](const StoredValue& value, ValueType type) {
         return test_support::SqlValue(value, type);
       }});
  const std::int64_t tag = tables.AddTag("T", ValueType::kInt64);
  tables.AddSample(tag, std::int64_t{1518570000} * 1000000, std::int64_t{5},
                   std::int64_t{test_support::TagHistoryTables::kGoodQuality});
  history.Execute("SET sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'; SET time_zone = '+00:00';" +
                  tables.Sql());
  const std::unique_ptr<ProviderSession> tag_history =
      Open(history.OdbcDataSource(), "[Samples]\nlayout = tag history\n");
  EXPECT_EQ(Query(*tag_history, "T"), Rows{"int64 5"});
}

TEST_F(OdbcTablesTest, FailedConnectionsNameTheirReasonAndHideThePassword) {
  const test_support::MariaDbServer& server = test_support::SharedMariaDbServer();
  const std::string tcp =
      "odbc:Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + std::to_string(server.port);
  struct Case {
    std::string data_source;
    std::string user;
    std::string password;
    std::string starts;
  };
  const test_support::PostgresServer postgres = test_support::SharedPostgresServer();
  const std::string psqlodbc = "odbc:Driver={PostgreSQL Unicode};Servername=127.0.0.1;Port=" +
                               std::to_string(postgres.port) + ";Database=postgres";
  const Case cases[] = {
      {tcp, server.user, "wr0ng-s3cret",
       "login refused for user 'qtest' (ODBC data source MariaDB Unicode): 28000 "},
      // Regression: psqlodbc's refusal came as its raw 08001 text.
      {psqlodbc, postgres.user, "wr0ng-s3cret",
       "login refused for user '" + postgres.user +
           "' (ODBC data source PostgreSQL Unicode): 08001 "},
      {psqlodbc + ";UID=nobody;PWD=wr0ng-s3cret", "", "",
       "login refused for user 'nobody' (ODBC data source PostgreSQL Unicode): 08001 "},
      // Regression: the refusal named the first UID, the driver logged in
      // with the last.
      {tcp + ";UID=" + server.user + ";PWD={wr0ng-s3cret};UID=x", "", "",
       "ODBC data source MariaDB Unicode: the connection string '" + tcp +
           ";UID=qtest;PWD=****;UID=x' gives the user (UID and UID); drivers differ in which one "
           "they log in with: give it once"},
      {tcp + ";User=nobody;PWD=wr0ng-s3cret;Password={wr0ng-s3cret}", "", "",
       "ODBC data source MariaDB Unicode: the connection string '" + tcp +
           ";User=nobody;PWD=****;Password=****' gives the password (PWD and Password); drivers "
           "differ in which one they log in with: give it once"},
      // Regression: SQLite's driver said only "connect failed".
      {"odbc:Driver={SQLite3};Database=/no/such/dir/plant.db", "", "",
       "ODBC data source SQLite3: the database file '/no/such/dir/plant.db' does not exist "
       "(HY000 "},
      {tcp + ";UID=nobody;PWD={wr0ng-s3cret}", "", "",
       "login refused for user 'nobody' (ODBC data source MariaDB Unicode): 28000 "},
      {"odbc:Driver={No Such Driver};PWD=wr0ng-s3cret", "", "",
       "ODBC data source No Such Driver: the driver or DSN it names is not installed ("},
      {"odbc:DSN=no-such-dsn", "", "wr0ng-s3cret",
       "ODBC data source no-such-dsn: the driver or DSN it names is not installed ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_source);
    const std::string error = OpenError(c.data_source, c.user, c.password);
    EXPECT_EQ(error.rfind(c.starts, 0), 0U) << error;
    EXPECT_EQ(error.find("wr0ng"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_NE(OpenError("odbc:DSN=no-such-dsn", "", "")
                .find("odbcinst -q -d lists the installed "
                      "drivers, odbcinst -q -s the DSNs"),
            std::string::npos);
}

// Stops a private server's process and waits until every thread of it
// has stopped: a signal takes effect after kill() returns, and a server
// that is still running answers a statement in well under a millisecond.
void StopServer(const test_support::PrivateMariaDbServer& server) {
  server.Signal(SIGSTOP);
  const std::string& socket = server.server().socket;
  std::ifstream pid_file(socket.substr(0, socket.rfind('/')) + "/mariadbd.pid");
  int pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int i = 0; i < 500; ++i) {
    bool all_stopped = true;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The state follows the command's closing parenthesis.
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
        all_stopped = false;
      }
    }
    if (all_stopped) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the server's process " << pid << " did not stop";
}

// A MariaDB server that stops answering (its process stopped): a stall
// shorter than answerWait is waited out; a longer one fails the statement
// within about answerWait, with that reason. The driver's read timeout
// (READ_TIMEOUT) bounds each wait for the server once, so it is answerWait
// itself.
TEST_F(OdbcTablesTest, AStalledMariaDbIsWaitedForUpToTheAnswerWait) {
  constexpr int kAnswerWait = 4;
  test_support::PrivateMariaDbServer server;
  const test_support::MariaDbTestDatabase database(server.server());
  database.Execute(
      "CREATE TABLE r (tag VARCHAR(20), t BIGINT, v INT, KEY (tag, t));"
      "INSERT INTO r VALUES ('T', 1518566400, 1), ('T', 1518566401, 2);");
  env_.AddFile("/work/source.ini",
               "[Samples]\ntable = r\ntag = tag\ntime = t\ntime unit = s\nvalue = v\n");
  ConnectionTarget target{database.OdbcDataSource(), database.server().user,
                          database.server().password};
  target.source = "source.ini";
  target.answer_wait_seconds = kAnswerWait;
  const std::unique_ptr<ProviderSession> session = MakeOdbcTablesOpener(env_)(target);
  ASSERT_EQ(Query(*session, "T"), (Rows{"int32 1", "int32 2"}));

  StopServer(server);
  std::thread resume([&server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerWait * 1000 / 2));
    server.Signal(SIGCONT);
  });
  Rows survived;
  try {
    survived = Query(*session, "T");
  } catch (const Error& e) {
    ADD_FAILURE() << e.description();
  }
  resume.join();
  EXPECT_EQ(survived, (Rows{"int32 1", "int32 2"}));

  StopServer(server);
  const auto stopped = std::chrono::steady_clock::now();
  std::string failure = "no error";
  try {
    Query(*session, "T");
  } catch (const Error& e) {
    failure = e.description();
  }
  const auto waited = std::chrono::steady_clock::now() - stopped;
  server.Signal(SIGCONT);
  EXPECT_EQ(failure, "ODBC data source MariaDB Unicode: no answer for 4 seconds");
  EXPECT_GE(waited, std::chrono::seconds(kAnswerWait) - std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(kAnswerWait + 3));
}

}  // namespace
}  // namespace quorvel
