// A plant's tables in a SQLite file read by the SQLite library itself
// (sqlite:PATH): what the provider suite does not show of the route (reals
// to their last digit, a file that is not there, a file only read, the
// index it looks for) and the warning a dry run gives on the ODBC route,
// whose driver cuts reals to 15 significant digits.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/tag_history_tables.h"
#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/time/testing/archive_time.h"

namespace quorvel {
namespace {

using Rows = std::vector<std::string>;
using test_support::TagHistoryTables;

constexpr char kDay[] = "TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00'";
constexpr char kRows[] =
    "[Samples]\ntable = readings\ntag = sensor\ntime = t\ntime unit = s\nvalue = v\n";

// Values whose shortest exact form has 16 or 17 significant digits: the
// ODBC driver gives 3.14159265358979, 0.3 and 9223372036854779904.
constexpr double kPi = 3.141592653589793;
constexpr double kPointThree = 0.30000000000000004;
constexpr double kTwoTo63 = 9223372036854775808.0;

// Runs `sql` on the SQLite file at `path`, made when missing.
void WriteSqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(result, SQLITE_OK) << message;
}

// A real as a SQLite literal of all its digits (17, which name it exactly).
std::string RealLiteral(double value) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 16);
  return std::string(text, result.ptr);
}

class SqliteFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.path() + "/plant.db"; }

  std::unique_ptr<ProviderSession> Open(const std::string& data_source,
                                        const std::string& description) {
    env_.AddFile("/work/source.ini", description);
    ConnectionTarget target{data_source, "", ""};
    target.source = "source.ini";
    if (data_source.starts_with("odbc:")) return MakeOdbcTablesOpener(env_)(target);
    return MakeSqliteTablesOpener(env_)(target);
  }

  std::string OpenError(const std::string& data_source, const std::string& description = kRows) {
    try {
      Open(data_source, description);
    } catch (const Error& e) {
      return e.description();
    }
    return "no error";
  }

  static Rows Query(ProviderSession& session, const std::string& tag) {
    std::unique_ptr<Recordset> rows =
        session.Execute("SELECT Value FROM ihRawData WHERE Direction = 'Forward' AND " +
                        std::string(kDay) + " AND TagName = " + tag);
    return ReadAllRows(*rows);
  }

  test_support::TempDir dir_;
  FakeEnv env_;
};

// The rows layout and the tag-history tables, each value in its own tag.
TEST_F(SqliteFileTest, RealsComeWithEveryDigit) {
  const double kValues[] = {kPi, kPointThree, kTwoTo63, -kPi * 1e-300};
  const Rows expected = {"double 3.141592653589793", "double 0.30000000000000004",
                         "double 9223372036854775808", "double -3.141592653589793e-300"};
  const std::int64_t time_s = test_support::UtcMicros(2018, 2, 14, 6) / kMicrosPerSecond;
  std::string rows = "CREATE TABLE readings (sensor TEXT, t INTEGER, v REAL);";
  TagHistoryTables history({"REAL", "TEXT", "TEXT", [](const StoredValue& value, ValueType) {
                              return RealLiteral(std::get<double>(value));
                            }});
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    const std::string tag = "T" + std::to_string(i);
    rows += "INSERT INTO readings VALUES ('" + tag + "', " + std::to_string(time_s) + ", " +
            RealLiteral(kValues[i]) + ");";
    history.AddSample(history.AddTag(tag, ValueType::kDouble), time_s * kMicrosPerSecond,
                      kValues[i], kGoodQuality);
  }
  const struct {
    const char* layout;
    std::string sql;
    std::string description;
  } kLayouts[] = {
      {"rows", rows, kRows},
      {"tag history", history.Sql(), "[Samples]\nlayout = tag history\n"},
  };
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.layout);
    std::filesystem::remove(Path());
    WriteSqlite(Path(), layout.sql);
    const std::unique_ptr<ProviderSession> session = Open("sqlite:" + Path(), layout.description);
    for (std::size_t i = 0; i < std::size(kValues); ++i) {
      EXPECT_EQ(Query(*session, "T" + std::to_string(i)), Rows{expected[i]});
    }
  }
}

// SQLite has no type of time stamps: a tag-history date tag's datevalue
// holds ISO text, read as UTC as the ODBC driver reads it; any other text
// is a misfit.
TEST_F(SqliteFileTest, TagHistoryDatesAreReadFromTheirText) {
  TagHistoryTables history({"REAL", "TEXT", "TEXT", [](const StoredValue& value, ValueType) {
                              return "'" + std::string(std::get<std::string_view>(value)) + "'";
                            }});
  const std::int64_t time_us = test_support::UtcMicros(2018, 2, 14, 6);
  const struct {
    const char* stored;
    const char* expected;
  } kCases[] = {
      {"2018-03-05 07:09:03", "time 2018-03-05 07:09:03"},
      {"2018-03-05T07:09:03.000250", "time 2018-03-05 07:09:03.000250"},
      {"yesterday", "error 13"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    history.AddSample(history.AddTag("D" + std::to_string(i), ValueType::kDateTime), time_us,
                      std::string_view(kCases[i].stored), kGoodQuality);
  }
  WriteSqlite(Path(), history.Sql());
  const std::unique_ptr<ProviderSession> session =
      Open("sqlite:" + Path(), "[Samples]\nlayout = tag history\n");
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].stored);
    EXPECT_EQ(Query(*session, "D" + std::to_string(i)), Rows{kCases[i].expected});
  }
}

TEST_F(SqliteFileTest, AFileThatIsNotThereIsNamedAndNotMade) {
  for (const std::string& path : {Path(), dir_.path() + "/no/such/dir/plant.db"}) {
    EXPECT_EQ(OpenError("sqlite:" + path), "SQLite database " + path + " does not exist");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_EQ(OpenError("sqlite:"), "the historian connection sqlite: names no SQLite database file");
}

TEST_F(SqliteFileTest, FilesThatCannotBeReadAreNamed) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::string error;
  } kCases[] = {
      {"a directory", [&] { std::filesystem::create_directory(Path()); },
       "cannot open SQLite database " + Path() + ": Is a directory"},
      {"a text file",
       [&] {
         FILE* file = std::fopen(Path().c_str(), "w");
         std::fputs("sensor,t,v\nFlow,1,2\n", file);
         std::fclose(file);
       },
       "SQLite database " + Path() + ": the file is not a SQLite database"},
      {"a database without the table", [&] { WriteSqlite(Path(), "CREATE TABLE other (x);"); },
       "source source.ini line 2: table or column readings does not exist in the database"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path());
    c.make();
    EXPECT_EQ(OpenError("sqlite:" + Path()), c.error);
  }
}

// A file the login may only read is read, and a read leaves it as it was:
// no journal, no change of a byte.
TEST_F(SqliteFileTest, TheFileIsOnlyRead) {
  WriteSqlite(Path(),
              "CREATE TABLE readings (sensor TEXT, t INTEGER, v REAL);"
              "INSERT INTO readings VALUES ('Flow', 1518566400, 1.5);");
  std::filesystem::permissions(Path(), std::filesystem::perms::owner_read);
  const auto modified = std::filesystem::last_write_time(Path());
  const auto size = std::filesystem::file_size(Path());
  {
    const std::unique_ptr<ProviderSession> session = Open("sqlite:" + Path(), kRows);
    EXPECT_EQ(Query(*session, "Flow"), Rows{"double 1.5"});
    session->Close();
  }
  EXPECT_EQ(std::filesystem::last_write_time(Path()), modified);
  EXPECT_EQ(std::filesystem::file_size(Path()), size);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, Rows{"plant.db"});
}

// A dry run's warnings of a wide table of two REAL tags and an INTEGER
// one: one for each REAL tag on the ODBC route, none on the library's.
TEST_F(SqliteFileTest, ADryRunOnOdbcWarnsAboutEveryRealColumn) {
  WriteSqlite(Path(),
              "CREATE TABLE line3 (logged_at INTEGER PRIMARY KEY, Flow REAL, Flow_Q TEXT, "
              "Count INTEGER, \"Level\" DOUBLE PRECISION);");
  const std::string description =
      "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\ntime unit = ms\n"
      "quality suffix = _Q\n";
  const auto digit_warnings = [&](const std::string& data_source) {
    Rows warnings;
    for (const std::string& warning : Open(data_source, description)->SetupWarnings()) {
      if (warning.find("digits") != std::string::npos) warnings.push_back(warning);
    }
    return warnings;
  };
  const std::string advice = "; read the file with server=sqlite:" + Path();
  EXPECT_EQ(
      digit_warnings("odbc:Driver={SQLite3};Database=" + Path()),
      (Rows{"the SQLite ODBC driver gives 15 significant digits of column line3.Flow" + advice,
            "the SQLite ODBC driver gives 15 significant digits of column line3.Level" + advice}));
  EXPECT_EQ(digit_warnings("sqlite:" + Path()), Rows{});
}

// An index whose leading columns serve the windows, the rowid of an
// INTEGER PRIMARY KEY among them, needs no advice.
TEST_F(SqliteFileTest, IndexAdviceKnowsSqlitesIndexes) {
  const struct {
    const char* sql;
    const char* description;
    Rows advice;
  } kCases[] = {
      {"CREATE TABLE readings (sensor TEXT, t INTEGER, v REAL)",
       kRows,
       {"source source.ini: \"readings\" has no index that starts with its columns \"sensor\", "
        "\"t\": a database administrator would run CREATE INDEX \"readings_sensor_t_idx\" ON "
        "\"readings\" (\"sensor\", \"t\")"}},
      {"CREATE TABLE readings (sensor TEXT, t INTEGER, v REAL, PRIMARY KEY (sensor, t))",
       kRows,
       {}},
      {"CREATE TABLE readings (sensor TEXT, t INTEGER, v REAL);"
       "CREATE INDEX by_tag_time ON readings (sensor, t, v)",
       kRows,
       {}},
      {"CREATE TABLE readings (sensor TEXT, t INTEGER, v REAL);"
       "CREATE INDEX by_time_tag ON readings (t, sensor)",
       kRows,
       {"source source.ini: \"readings\" has no index that starts with its columns \"sensor\", "
        "\"t\": a database administrator would run CREATE INDEX \"readings_sensor_t_idx\" ON "
        "\"readings\" (\"sensor\", \"t\")"}},
      {"CREATE TABLE line3 (logged_at INTEGER PRIMARY KEY, Flow REAL)",
       "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\ntime unit = ms\n",
       {}},
      {"CREATE TABLE line3 (logged_at INT PRIMARY KEY, Flow REAL) WITHOUT ROWID",
       "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\ntime unit = ms\n",
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    std::filesystem::remove(Path());
    WriteSqlite(Path(), c.sql);
    EXPECT_EQ(Open("sqlite:" + Path(), c.description)->SetupWarnings(), c.advice);
  }
}

}  // namespace
}  // namespace quorvel
