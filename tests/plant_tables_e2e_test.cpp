// Quorvel reading a plant's own tables in place (Historian/source): the same
// samples in an archive file, written by quorvel-archive, and in the
// plant's tables of each layout, written with plain SQL, give the same
// export files byte for byte and the same log (but for the server and
// source lines and durations); and the mistakes and faults of a source,
// each with a real server.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef QUORVEL_TESTS_INFLUXDB
#include "src/historian/influxdb/testing/influxdb_test_server.h"
#endif
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/tables/testing/mariadb_test_server.h"
#include "src/historian/tables/testing/plant_sql.h"
#include "src/historian/tables/testing/plant_tag_history.h"
#include "src/time/testing/archive_time.h"
#include "tests/e2e_server_support.h"

namespace quorvel::e2e {
namespace {

using test_support::PrivateCluster;
using test_support::SqlInstant;
using test_support::SqlText;
using test_support::TestDatabase;

// Opens the last log line of a run that failed after it began connecting. Mistakes found in the
// description itself start with "ERROR | source" instead, and
// MistakesAndRefusalsAreOneClearErrorLine tells the two kinds apart by that. Uses join it to a
// std::string, since two character arrays cannot be added.
constexpr char kUnhandled[] = "ERROR | Unhandled error in Quorvel: ";
// Times in these samples are microseconds since 1970 in UTC, so a minute is 60'000'000 of them.
constexpr std::int64_t kMinute = 60'000'000;

struct Sample {
  // Empty in a default-made Sample, which AddInserts reads as "no sample of this tag at this
  // time".
  std::string tag;
  std::int64_t utc_us;
  double value;
  // Written into CSV and SQL as it stands, so integer digits need no quotes there while a text
  // goes through SqlText or LineString.
  std::string quality;  // a text, or an integer's digits
};

// The samples the wide layout cannot hold as instants: times of the
// repeated hour's second pass (01:00 to 02:00 UTC on 28 October), whose
// wall clock is that of the first.
bool InRepeatedHour(std::int64_t utc_us) {
  // At this instant Berlin's clock goes back from 03:00 to 02:00. 00:30 UTC and 01:30 UTC
  // therefore both read 02:30, and the second of them is in the range tested below.
  const std::int64_t change = test_support::UtcMicros(2018, 10, 28, 1);
  // Half open: 01:00 UTC is inside and 02:00 UTC, which reads 03:00 in Berlin, is outside again.
  return utc_us >= change && utc_us < change + 60 * kMinute;
}

// Two days around the autumn change of Europe/Berlin in 2018 (01:00 UTC on
// 28 October), whole milliseconds, a bad sample now and then; Level also
// at midnights, where windows meet. None in the repeated hour's second
// pass, which a wall clock cannot tell from its first.
std::vector<Sample> Samples(bool integer_qualities) {
  std::vector<Sample> samples;
  // 22:00 UTC on 26 October is midnight of the 27th in Berlin.
  const std::int64_t start = test_support::UtcMicros(2018, 10, 26, 22);
  // 200 steps of 15 minutes make 50 hours, so the last one (i = 199) is 23:45 UTC on 28 October,
  // 00:45 on the 29th in Berlin. The samples thus reach past the end of Berlin's 25-hour day.
  for (int i = 0; i < 2 * 24 * 4 + 8; ++i) {
    // Steps 3, 10, 17 and so on are bad. Level has a sample at every fourth step, so its first bad
    // one is at i = 24.
    const bool bad = i % 7 == 3;
    // The same step is good or bad in both forms, so the text and integer archives differ in how a
    // quality is written, not in which samples are bad.
    const std::string quality =
        integer_qualities ? (bad ? "0" : "192") : (bad ? "Bad" : "Good NonSpecific");
    // Drops steps 108 to 111. The index goes on counting, so the times and values of later samples
    // are the same as without the gap.
    if (InRepeatedHour(start + i * 15 * kMinute)) continue;
    // The offset is 0, 1 or 2 ms, which shifts Flow away from Level unless i is a multiple of 3.
    // At i = 4 Level is at 23:00:00.000 and Flow at 23:00:00.001, two rows of the wide table; at i
    // = 12 both share one row.
    samples.push_back({"Flow", start + i * 15 * kMinute + (i % 3) * 1000, i * 0.5, quality});
    // Level gets no offset, so its samples fall on whole hours. Its values fall from 100 to -96,
    // which brings negative numbers into the comparison.
    if (i % 4 == 0) samples.push_back({"Level", start + i * 15 * kMinute, 100.0 - i, quality});
  }
  return samples;
}

// Makes the time format of the import's CSV from the SQL literal, so both sides start from the
// same digits. It relies on SqlInstant writing a +00 offset, since the offset is cut off and Z put
// in its place.
std::string IsoTime(std::int64_t utc_us) {
  std::string text = test_support::SqlInstant(utc_us);  // '2018-10-27 00:00:00.000000+00'
  // Skips the opening quote and keeps 26 characters, the date, a space and the time to the
  // microsecond; the offset and the closing quote fall away.
  text = text.substr(1, 26);
  text[10] = 'T';
  return text + "Z";
}

// Makes an archive file in dir and imports the samples into it. The tool runs in dir, so path is
// relative to it. A failed ASSERT leaves this function but not the test that called it, which goes
// on with the archive as far as it got. Each call overwrites readings.csv.
void FillArchive(const std::string& path, const std::string& dir,
                 const std::vector<Sample>& samples) {
  ASSERT_EQ(Tool({"create", path}, dir).exit_status, 0);
  // Both tags are declared as double, the type the plant's tables give their value columns, before
  // the CSV that names them is imported.
  for (const char* tag : {"Flow", "Level"}) {
    ASSERT_EQ(Tool({"add-tag", path, tag, "double"}, dir).exit_status, 0);
  }
  std::string csv = "tag,time,value,quality\n";
  for (const Sample& s : samples) {
    char value[32];
    // 17 significant digits bring back the same double when read, so rounding in the text cannot
    // cause a difference between archive and tables. The longest such text has 24 characters and
    // fits the buffer.
    std::snprintf(value, sizeof value, "%.17g", s.value);
    // No field is quoted, so a tag or quality with a comma would shift the columns; the names and
    // qualities of Samples() have none.
    csv += s.tag + "," + IsoTime(s.utc_us) + "," + value + "," + s.quality + "\n";
  }
  WriteFile(dir + "/readings.csv", csv);
  const ProgramResult imported = Tool({"import", path, "readings.csv"}, dir);
  ASSERT_EQ(imported.exit_status, 0) << imported.standard_error;
}

// A double as an SQL or line protocol number with the digits FillArchive writes. A whole number
// comes out without a decimal point, 100.0 as 100, which is why AddInserts can add a suffix that
// keeps it a floating-point literal.
std::string Real(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The plant's tables of each layout, with the same samples.
struct Layout {
  // Names the layout in a failure's trace.
  const char* name;
  // The text of source.ini, which tells Quorvel how to read the tables that sql creates. The two
  // must agree on table and column names, time unit and zone.
  std::string description;
  // One script: first the CREATE statements and the rows about tags, then the samples, which
  // AddInserts appends. The order matters, since an INSERT needs its table.
  std::string sql;
  // Chooses the archive a layout is compared with: integer.qva when true, text.qva otherwise. It
  // must match the qualities AddInserts writes for the layout.
  bool integer_qualities = false;
};

// How an engine writes the samples' INSERT statements: layout A's table,
// its time literals (layout A's instants, layout C's times, by UTC time)
// and what follows a double's digits.
struct SampleSql {
  std::string samples_table;
  // Gives a complete literal, with its quotes if the engine needs them.
  std::function<std::string(std::int64_t)> instant;
  // Takes the UTC time too and turns it into whatever the wide table stores, a Berlin wall clock
  // on PostgreSQL and MariaDB, UTC milliseconds in SQLite.
  std::function<std::string(std::int64_t)> wide_time;
  // Empty on PostgreSQL and "e0" on MariaDB and SQLite, where 100 becomes 100e0.
  std::string real_suffix;
};

// Adds the samples (Samples()) to the SQL of the four layouts A to D, in
// that order: text qualities in A to C, integer ones in D.
void AddInserts(std::array<Layout*, 4> layouts, const SampleSql& form) {
  // The references write into the caller's layouts, so the caller must pass them in the order A,
  // B, C, D and copy them out only after this function returns.
  Layout& a = *layouts[0];
  Layout& b = *layouts[1];
  Layout& c = *layouts[2];
  Layout& d = *layouts[3];
  const std::string& real = form.real_suffix;
  // The wide table's rows, a time with both tags in one row.
  std::map<std::int64_t, std::pair<Sample, Sample>> wide;
  const std::vector<Sample> text = Samples(false);
  for (const Sample& s : text) {
    // The first sample at a time creates the row with two empty Samples; the tag's own half is
    // then filled, Flow first and Level second, the order of the columns of line3. A half that
    // stays empty becomes NULL.
    auto& row = wide[s.utc_us];
    (s.tag == "Flow" ? row.first : row.second) = s;
  }
  for (const Sample& s : text) {
    // The ids are those the layouts insert into their tags table, 1 for Flow and 2 for Level. A
    // change in one place must be made in the other.
    const int id = s.tag == "Flow" ? 1 : 2;
    a.sql += "INSERT INTO " + form.samples_table + " VALUES (" + std::to_string(id) + ", " +
             form.instant(s.utc_us) + ", " + Real(s.value) + real + ", " + SqlText(s.quality) +
             ");";
    // Dividing by 1000 loses nothing, since the samples lie on whole milliseconds. A sample with
    // finer digits would differ from the archive's here.
    b.sql += "INSERT INTO readings VALUES (" + SqlText(s.tag) + ", " +
             std::to_string(s.utc_us / 1000) + ", " + Real(s.value) + real + ", " +
             SqlText(s.quality) + ");";
  }
  // Gives a tag's two columns, value and quality, or two NULLs for a tag without a sample at that
  // time. Such a row must not show up as a sample of the tag in the export.
  const auto value = [&](const Sample& s) {
    return s.tag.empty() ? std::string("NULL, NULL")
                         : Real(s.value) + real + ", " + SqlText(s.quality);
  };
  // The map holds each UTC time once. Wall clock times are unique as well because Samples() leaves
  // out the repeated hour; with it, 00:00 and 01:00 UTC would both be 02:00 and break the primary
  // key of line3.
  for (const auto& [utc_us, row] : wide) {
    c.sql += "INSERT INTO line3 VALUES (" + form.wide_time(utc_us) + ", " + value(row.first) +
             ", " + value(row.second) + ");";
  }
  // Made anew rather than converted from the text samples; times and values are the same and the
  // qualities are digits, inserted without quotes into an integer column.
  for (const Sample& s : Samples(true)) {
    const std::int64_t ms = s.utc_us / 1000;
    // 1541030400000 ms is midnight UTC on 1 November 2018, the bound between the two rows of
    // sqlth_partitions. The samples end on 28 October, so they go to the October partition and the
    // November one stays empty.
    d.sql += std::string("INSERT INTO ") +
             (ms < 1541030400000 ? "sqlt_data_1_2018_10" : "sqlt_data_1_2018_11") +
             " (tagid, floatvalue, dataintegrity, t_stamp) VALUES (" +
             (s.tag == "Flow" ? "1" : "2") + ", " + Real(s.value) + real + ", " + s.quality + ", " +
             std::to_string(ms) + ");";
  }
}

// The layouts on PostgreSQL, each with its source.ini and the script that fills a fresh database.
// The libpq and psqlodbc runs share them, and the standby test takes the first.
std::vector<Layout> Layouts() {
  // Samples carry a number, and [Tags] leads from it to the name. The time is an instant
  // (timestamptz), so the description needs neither a unit nor a zone. Both tables are in a schema
  // of their own, which covers names with a dot, and the file opens with a comment line.
  Layout a{"tag table",
           "; A\n[Samples]\ntable = history.samples\ntag = tag_id\ntime = ts\nvalue = value\n"
           "quality = status\n[Tags]\ntable = history.tags\nkey = id\nname = name\n",
           "CREATE SCHEMA history;"
           "CREATE TABLE history.tags (id integer PRIMARY KEY, name text);"
           "CREATE TABLE history.samples (tag_id integer, ts timestamptz, value double precision,"
           " status text, PRIMARY KEY (tag_id, ts));"
           "INSERT INTO history.tags VALUES (1, 'Flow'), (2, 'Level');"};
  // No tags table: the name is in each row. The time is a plain integer, so the description has to
  // give its unit.
  Layout b{"name in the row",
           "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
           "value = reading\nquality = q\n",
           "CREATE TABLE readings (sensor text, t_ms bigint, reading double precision, q text);"};
  // One column for each tag, with the quality in the column of the same name plus _Q. logged_at
  // holds a wall clock without an offset, hence the time zone key. The column names are quoted
  // because PostgreSQL would otherwise fold Flow to flow.
  Layout c{"wide",
           "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\ntime zone = Europe/Berlin\n"
           "quality suffix = _Q\n",
           "CREATE TABLE line3 (logged_at timestamp PRIMARY KEY, \"Flow\" double precision, "
           "\"Flow_Q\" text, \"Level\" double precision, \"Level_Q\" text);"};
  // The description names no tables. The layout finds them under fixed names, with the partitions
  // listed in sqlth_partitions, here October and November 2018 as UTC milliseconds. The second
  // partition is made with LIKE, so it has to follow the first; INCLUDING ALL copies the primary
  // key too.
  Layout d{"tag history", "[Samples]\nlayout = tag history\n",
           "CREATE TABLE sqlth_te (id serial, tagpath varchar(255), scid integer, datatype "
           "integer, querymode integer, created bigint, retired bigint);"
           "CREATE TABLE sqlth_partitions (pname varchar(255), drvid integer, start_time bigint,"
           " end_time bigint, blocksize integer, flags integer);"
           "INSERT INTO sqlth_te VALUES (1, 'Flow', 1, 1, 3, 0, NULL), (2, 'Level', 1, 1, 3, 0, "
           "NULL);"
           "INSERT INTO sqlth_partitions VALUES ('sqlt_data_1_2018_10', 1, 1538352000000, "
           "1541030400000, 0, 0), ('sqlt_data_1_2018_11', 1, 1541030400000, 1543622400000, 0, 0);"
           "CREATE TABLE sqlth_scinfo (id integer, scname varchar(255), drvid integer);"
           "CREATE TABLE sqlth_drv (id integer, name varchar(255), provider varchar(255));"
           "INSERT INTO sqlth_scinfo VALUES (1, 'default historical', 1);"
           "INSERT INTO sqlth_drv VALUES (1, 'gateway', 'default');"
           "CREATE TABLE sqlt_data_1_2018_10 (tagid integer, intvalue bigint, floatvalue double "
           "precision, stringvalue varchar(255), datevalue timestamp, dataintegrity integer, "
           "t_stamp bigint, PRIMARY KEY (tagid, t_stamp));"
           "CREATE TABLE sqlt_data_1_2018_11 (LIKE sqlt_data_1_2018_10 INCLUDING ALL);",
           true};
  // Must come after the CREATE statements, since it appends to each sql. SqlInstant serves as it
  // is for layout A.
  AddInserts({&a, &b, &c, &d}, SampleSql{"history.samples", SqlInstant,
                                         [](std::int64_t utc_us) {
                                           // The server turns the instant into Berlin's wall
                                           // clock, so 22:00 UTC on 26 October is stored as
                                           // 2018-10-27 00:00. The conversion thus does not depend
                                           // on the test's own arithmetic.
                                           return "(" + SqlInstant(utc_us) +
                                                  "::timestamptz AT TIME ZONE 'Europe/Berlin')";
                                         },
                                         ""});
  return {a, b, c, d};
}

// What one run left behind, split so that two runs against different servers can be compared with
// ==: log and files must match, while source_lines and full_log are for checks of their own.
struct RunOutput {
  // Keeps -1 until the program's own status is stored, so an unset value cannot pass for success.
  int exit_status = -1;
  std::vector<std::string> log;  // without the server and source lines
  std::vector<std::string> source_lines;
  // Content by file name from the 17th character on, such as Small.csv, or Big.csv.part for a tag
  // that was cut off. Names that differ only in their first 16 characters would share an entry.
  std::map<std::string, std::string> files;
  // The log with the server and source lines in place, for checks of where a line stands.
  std::vector<std::string> full_log;
};

// One set of query options, run unchanged against the archive and the plant's tables. It is filled
// by position, so a new field belongs at the end.
struct ExportCase {
  const char* name;
  // Lines for the [Historian] section. Each must end with a line break, because RunQuorvel puts
  // the [Tags] heading right after them.
  std::string historian;
  std::vector<std::string> tags = {"Flow", "Level"};
  // NAME=value pairs for this run's process alone, such as TZ=Europe/Berlin.
  std::vector<std::string> environment = {};
};

// Writes run.ini, runs Quorvel in dir, then collects its log and export files. `extra` holds
// [Historian] lines that differ between the servers compared (source, login), and c those that are
// the same. It asserts nothing, so that the fault tests can use it for runs that fail.
RunOutput RunQuorvel(const std::string& dir, const std::string& server, const std::string& extra,
                     const ExportCase& c, const std::string& start = "201810270000",
                     const std::string& end = "201810290000") {
  std::string settings = "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" + server + "\r\n" +
                         extra + c.historian +
                         "[Tags]\r\nnumberOfTags=" + std::to_string(c.tags.size()) + "\r\n";
  // Tags are numbered from 1 and the count above must match.
  for (std::size_t i = 0; i < c.tags.size(); ++i) {
    settings += std::to_string(i + 1) + " Tag=" + c.tags[i] + "\r\n";
  }
  WriteFile(dir + "/run.ini", settings);
  // Going through env sets the variables for the child only; setting TZ in the test process would
  // leak into later cases.
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), c.environment.begin(), c.environment.end());
  argv.insert(argv.end(), {QUORVEL_BINARY, "run.ini", start, end});
  const ProgramResult result = RunProgram(argv, dir);
  RunOutput output;
  output.exit_status = result.exit_status;
  for (const std::string& line : StrippedLog(dir + "/quorvel.log")) {
    output.full_log.push_back(line);
    // The server line differs between an archive and a database by its nature, so it is left out
    // of the comparison.
    if (line.starts_with("DEBUG | server     : ")) continue;
    // Only a run with a source has this line. It is kept apart, so that a test can expect it once,
    // or not at all.
    if (line.starts_with("DEBUG | source     : ")) {
      output.source_lines.push_back(line);
      continue;
    }
    output.log.push_back(line);
  }
  // A run that stops before it exports may leave no such directory; files then stays empty.
  if (std::filesystem::is_directory(dir + "/out")) {
    for (const std::string& file : ListDirectory(dir + "/out")) {
      output.files[file.substr(16)] = ReadFile(dir + "/out/" + file);
    }
  }
  // Without this the next run in the same dir would report these files as its own. run.ini,
  // source.ini and quorvel.log stay, so a test can still read the log of the last run.
  std::filesystem::remove_all(dir + "/out");
  return output;
}

// Each query option, Berlin's autumn change with daylight saving, the
// limit both ways.
std::vector<ExportCase> ComparisonCases() {
  // The daylight saving cases set the zone explicitly, so their result does not hang on the zone
  // of the machine that runs the tests.
  const std::vector<std::string> berlin = {"TZ=Europe/Berlin"};
  // The case with unknown tags holds a name with quotes in it, which has to be looked up as a
  // plain name: were it taken as SQL, it would match rows. Tags that are not found still count, as
  // the tests expect one file for each tag asked for.
  return {
      {"defaults", ""},
      {"forward, all samples", "samplingMode=RawByTime\r\nDirection=Forward\r\n"},
      {"the newest two of each day", "numberOfSamples=2\r\n"},
      {"the oldest two of each day", "numberOfSamples=2\r\nDirection=Forward\r\n"},
      {"daylight saving, autumn, forward",
       "timezone=-60\r\ndaylightsavingtime=true\r\nDirection=Forward\r\n",
       {"Flow", "Level"},
       berlin},
      {"daylight saving, autumn, limited",
       "timezone=-60\r\ndaylightsavingtime=true\r\nnumberOfSamples=3\r\n",
       {"Flow", "Level"},
       berlin},
      {"a bias", "timezone=-60\r\n"},
      {"tags in other cases and unknown", "", {"fLOW", "LEVEL", "Pressure", "Flow' OR '1'='1"}},
      {"two connections", "connections=2\r\n"},
  };
}

// Every layout: the same tables through libpq and through psqlodbc.
TEST(PlantTablesExportTest, EveryLayoutExportsByteForByteWhatTheArchiveFileDoes) {
  TempDir dir;
  // Built once and shared by the layouts. Exports only read them, so one archive can serve as the
  // reference throughout.
  FillArchive("text.qva", dir.path(), Samples(false));
  FillArchive("integer.qva", dir.path(), Samples(true));
  const std::vector<ExportCase> kCases = ComparisonCases();
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    // A fresh database for each layout, so no table of another layout is there to be found.
    TestDatabase database;
    database.Execute(layout.sql);
    WriteFile(dir / "source.ini", layout.description);
    const std::string archive = layout.integer_qualities ? "integer.qva" : "text.qva";
    // The same database reached through psqlodbc.
    const std::string odbc =
        "odbc:Driver={PostgreSQL Unicode};Servername=" + database.server().host +
        ";Port=" + std::to_string(database.server().port) + ";Database=" + database.name() +
        ";UID=" + database.server().user;
    for (const ExportCase& c : kCases) {
      SCOPED_TRACE(c.name);
      // The reference run, repeated for each layout and case. `extra` is empty because an archive
      // file has no source.
      const RunOutput file = RunQuorvel(dir.path(), archive, "", c);
      // Each call overwrites run.ini and clears out/, so the three runs can follow one another in
      // the same directory.
      const RunOutput through_odbc = RunQuorvel(dir.path(), odbc, "source=source.ini\r\n", c);
      EXPECT_EQ(through_odbc.exit_status, 0)
          << (through_odbc.log.empty() ? "" : through_odbc.log.back());
      EXPECT_EQ(through_odbc.log, file.log);
      EXPECT_EQ(through_odbc.files, file.files);
      const RunOutput plant =
          RunQuorvel(dir.path(), database.SocketUri(), "source=source.ini\r\n", c);
      // Checks the reference itself: two runs that failed in the same way would otherwise compare
      // as equal.
      EXPECT_EQ(file.exit_status, 0);
      EXPECT_EQ(plant.exit_status, 0) << (plant.log.empty() ? "" : plant.log.back());
      EXPECT_EQ(plant.log, file.log);
      EXPECT_EQ(plant.files, file.files);
      // Guards against two empty results, which would be equal as well. One file per tag is due,
      // even for a tag that does not exist.
      EXPECT_EQ(plant.files.size(), c.tags.size());
      // Compares the whole list, so a second source line fails the test just as a missing one
      // does.
      EXPECT_EQ(plant.source_lines, std::vector<std::string>{"DEBUG | source     : source.ini"});
      EXPECT_TRUE(file.source_lines.empty());
      // Right after the tag file's line.
      const auto tagfile =
          std::find(plant.full_log.begin(), plant.full_log.end(), "DEBUG | tagfile    : ");
      // Both ends are checked before the line after tagfile is read, since reading past the log's
      // end would be undefined.
      ASSERT_NE(tagfile, plant.full_log.end());
      ASSERT_NE(tagfile + 1, plant.full_log.end());
      EXPECT_EQ(*(tagfile + 1), "DEBUG | source     : source.ini");
    }
  }
}

// The layouts on MariaDB and SQLite, with the samples of Layouts(): the
// SQL of each engine, a description that names its tables.
std::string MariaTime(std::int64_t utc_us) {
  // Cuts the last four characters, +00 and the closing quote, and closes the literal again. What
  // is left has no zone, so a TIMESTAMP column reads it in the session's zone; the test sets that
  // to +00:00 before the inserts.
  const std::string instant = SqlInstant(utc_us);  // '...+00'
  return instant.substr(0, instant.size() - 4) + "'";
}

// The four layouts in the order A to D, for MariaDB or for SQLite, which has no time type: its
// times are integers, microseconds in A and milliseconds in C. The descriptions differ by engine
// for that reason, while the samples are the same.
std::vector<Layout> OdbcLayouts(bool maria) {
  const std::string real = maria ? "DOUBLE" : "REAL";
  const std::string name = maria ? "VARCHAR(255)" : "TEXT";
  // TIMESTAMP(6) on MariaDB is an instant and needs no further key. SQLite's integer needs its
  // unit, and us here against ms in layout B puts two units to the test.
  Layout a{"tag table",
           "[Samples]\ntable = samples\ntag = tag_id\ntime = ts\n" +
               std::string(maria ? "" : "time unit = us\n") +
               "value = value\nquality = status\n[Tags]\ntable = tags\nkey = id\nname = name\n",
           "CREATE TABLE tags (id INTEGER PRIMARY KEY, name " + name +
               ");"
               "CREATE TABLE samples (tag_id INTEGER, ts " +
               std::string(maria ? "TIMESTAMP(6)" : "INTEGER") + " NOT NULL, value " + real +
               ", status " + name +
               ", PRIMARY KEY (tag_id, ts));"
               "INSERT INTO tags VALUES (1, 'Flow'), (2, 'Level');"};
  Layout b{"name in the row",
           "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
           "value = reading\nquality = q\n",
           "CREATE TABLE readings (sensor " + name + ", t_ms BIGINT, reading " + real + ", q " +
               name + ");"};
  // On MariaDB the column holds Berlin's wall clock and the description names the zone. In SQLite
  // it holds UTC milliseconds, so it has a unit and no zone.
  Layout c{"wide",
           "[Samples]\nlayout = wide\ntable = line3\ntime = logged_at\n" +
               std::string(maria ? "time zone = Europe/Berlin\n" : "time unit = ms\n") +
               "quality suffix = _Q\n",
           "CREATE TABLE line3 (logged_at " + std::string(maria ? "DATETIME(6)" : "INTEGER") +
               " PRIMARY KEY, Flow " + real + ", Flow_Q " + name + ", Level " + real +
               ", Level_Q " + name + ");"};
  Layout d{"tag history", "[Samples]\nlayout = tag history\n",
           "CREATE TABLE sqlth_te (id INTEGER, tagpath VARCHAR(255), scid INTEGER, datatype "
           "INTEGER, querymode INTEGER, created BIGINT, retired BIGINT);"
           "CREATE TABLE sqlth_partitions (pname VARCHAR(255), drvid INTEGER, start_time BIGINT,"
           " end_time BIGINT, blocksize INTEGER, flags INTEGER);"
           "INSERT INTO sqlth_te VALUES (1, 'Flow', 1, 1, 3, 0, NULL), (2, 'Level', 1, 1, 3, 0, "
           "NULL);"
           "INSERT INTO sqlth_partitions VALUES ('sqlt_data_1_2018_10', 1, 1538352000000, "
           "1541030400000, 0, 0), ('sqlt_data_1_2018_11', 1, 1541030400000, 1543622400000, 0, 0);"
           "CREATE TABLE sqlth_scinfo (id INTEGER, scname VARCHAR(255), drvid INTEGER);"
           "CREATE TABLE sqlth_drv (id INTEGER, name VARCHAR(255), provider VARCHAR(255));"
           "INSERT INTO sqlth_scinfo VALUES (1, 'default historical', 1);"
           "INSERT INTO sqlth_drv VALUES (1, 'gateway', 'default');",
           true};
  // Both partitions get the same columns and primary key. Their names must be those in
  // sqlth_partitions and in AddInserts.
  for (const char* partition : {"sqlt_data_1_2018_10", "sqlt_data_1_2018_11"}) {
    d.sql += std::string("CREATE TABLE ") + partition +
             " (tagid INTEGER, intvalue BIGINT, floatvalue " + real +
             ", stringvalue VARCHAR(255), datevalue " + (maria ? "DATETIME" : "TEXT") +
             ", dataintegrity INTEGER, t_stamp BIGINT, PRIMARY KEY (tagid, t_stamp));";
  }
  // Berlin's wall clock of these days: +2 h before 01:00 UTC on 28 October,
  // +1 h after.
  const std::int64_t change = test_support::UtcMicros(2018, 10, 28, 1);
  // Shifts the instant so that, printed as if it were UTC, it reads as Berlin's clock. 00:45 UTC
  // on the 28th becomes 02:45 and 02:00 UTC becomes 03:00. The two passes of the repeated hour
  // would collide here, but Samples() has only the first.
  const auto wall = [&](std::int64_t utc_us) {
    return utc_us + (utc_us < change ? 120 : 60) * kMinute;
  };
  // The literal for layout A: a quoted UTC time for TIMESTAMP(6), or the bare number of
  // microseconds.
  const auto instant = [maria](std::int64_t utc_us) {
    return maria ? MariaTime(utc_us) : std::to_string(utc_us);
  };
  // Only MariaDB gets the wall clock. Captures by reference are fine because AddInserts uses the
  // function before this one returns.
  const auto wide_time = [&](std::int64_t utc_us) {
    return maria ? MariaTime(wall(utc_us)) : std::to_string(utc_us / 1000);
  };
  // A float literal: MariaDB reads a decimal one as DECIMAL first.
  AddInserts({&a, &b, &c, &d}, SampleSql{"samples", instant, wide_time, "e0"});
  return {a, b, c, d};
}

// A SQLite file with the tables of `sql`, written by the library.
void WriteSqlite(const std::string& path, const std::string& sql) {
  // The same path is used for one layout after another and again for the second SQLite route,
  // where a CREATE TABLE would fail on a table left from before.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message belongs to SQLite, so it is copied before sqlite3_free. A null pointer means there
  // was no error, and freeing it does nothing.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  // Closed before the result is asserted, since a failed ASSERT returns at once and would leave
  // the file open.
  sqlite3_close(db);
  ASSERT_EQ(result, SQLITE_OK) << message;
}

// The same samples on MariaDB (through odbc-mariadb) and in SQLite files (through libsqliteodbc,
// and read by the SQLite library itself: sqlite:PATH) give the archive file's export and log, in
// every layout.
TEST(PlantTablesExportTest, EveryLayoutOnMariaDbAndSqliteExportsWhatTheArchiveFileDoes) {
  TempDir dir;
  FillArchive("text.qva", dir.path(), Samples(false));
  FillArchive("integer.qva", dir.path(), Samples(true));
  const std::vector<ExportCase> kCases = ComparisonCases();
  // MariaDB has one route and SQLite two. The SQLite routes read a file written from the same
  // script, so a difference between them comes from the way it is read.
  enum class Route { kMariaDb, kSqliteOdbc, kSqliteFile };
  for (const Route route : {Route::kMariaDb, Route::kSqliteOdbc, Route::kSqliteFile}) {
    const bool maria = route == Route::kMariaDb;
    for (const Layout& layout : OdbcLayouts(maria)) {
      SCOPED_TRACE(std::string(maria                         ? "MariaDB, "
                               : route == Route::kSqliteOdbc ? "SQLite through ODBC, "
                                                             : "SQLite file, ") +
                   layout.name);
      // Made for the SQLite routes as well, though they do not use it.
      const test_support::MariaDbTestDatabase database;
      std::string server;
      if (maria) {
        // The settings come first because they govern the inserts after them. With time_zone at
        // +00:00 the literals of MariaTime are stored as the UTC instants they stand for;
        // ANSI_QUOTES makes double quotes mark names rather than texts.
        database.Execute("SET sql_mode = 'ANSI_QUOTES'; SET time_zone = '+00:00';" + layout.sql);
        // The login in the connection string: the log's user line stays
        // the archive file's (empty), and its server line shows no password.
        server = database.OdbcDataSource() + ";UID=" + database.server().user + ";PWD={" +
                 database.server().password + "}";
      } else {
        WriteSqlite(dir / "plant.db", layout.sql);
        // The ODBC driver gets the file's full path. The sqlite: form gets a relative one, which
        // works because Quorvel runs in dir.
        server = route == Route::kSqliteOdbc
                     ? "odbc:Driver={SQLite3};Database=" + (dir / "plant.db")
                     : "sqlite:plant.db";
      }
      WriteFile(dir / "source.ini", layout.description);
      const std::string archive = layout.integer_qualities ? "integer.qva" : "text.qva";
      for (const ExportCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const RunOutput file = RunQuorvel(dir.path(), archive, "", c);
        const RunOutput plant = RunQuorvel(dir.path(), server, "source=source.ini\r\n", c);
        EXPECT_EQ(plant.exit_status, 0) << (plant.log.empty() ? "" : plant.log.back());
        EXPECT_EQ(plant.log, file.log);
        EXPECT_EQ(plant.files, file.files);
        // quorvel.log is now that of the plant run, the last one made. It is read whole here, with
        // the server line that RunOutput.log leaves out and that holds the connection string.
        if (maria) {
          EXPECT_EQ(ReadFile(dir / "quorvel.log").find(database.server().password),
                    std::string::npos);
        }
      }
    }
  }
}

// MariaDB goes down in the middle of a tag: the run fails at once with the
// driver's reason on one line, and the tag keeps the rows it got in its
// .part.
TEST(PlantTablesFaultTest, MariaDbStoppedInTheMiddleOfATagFailsTheRunAtOnce) {
  TempDir dir;
  // A server of its own, because the test stops it and a shared one would fail the tests that come
  // after.
  test_support::PrivateMariaDbServer server;
  const test_support::MariaDbTestDatabase database(server.server());
  // Big has 1,728,000 rows, 50 ms apart, from 00:00:00 to 23:59:59.950 UTC on 14 February 2018,
  // enough that the export is still going when the server stops. Small has a single row at noon.
  // The index on sensor and time serves the tag's windows.
  database.Execute(
      "CREATE TABLE readings (sensor VARCHAR(10), t_ms BIGINT, reading DOUBLE, KEY (sensor, "
      "t_ms));"
      "INSERT INTO readings VALUES ('Small', 1518609600000, 1);"
      "INSERT INTO readings SELECT 'Big', 1518566400000 + seq * 50, seq FROM "
      "seq_0_to_1727999;");
  WriteFile(dir / "source.ini",
            "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
            "value = reading\n");
  // Set up before the run, because RunQuorvel does not return until the program has ended. The
  // stop is tied to a million bytes in out/ rather than to a delay, so it falls inside Big on slow
  // and fast machines alike.
  ServerStopperAtPartFile stopper([&server] { server.Stop(); }, dir / "out", 1'000'000);
  const auto started = std::chrono::steady_clock::now();
  const RunOutput run = RunQuorvel(dir.path(), database.OdbcDataSource(),
                                   "source=source.ini\r\nuserName=" + database.server().user +
                                       "\r\npassWord=" + database.server().password + "\r\n",
                                   ExportCase{"", "samplingMode=RawByTime\r\n", {"Small", "Big"}},
                                   "201802140000", "201802150000");
  stopper.Finish();
  // Shows that the run noticed the lost connection by itself; a client that kept waiting or
  // retrying would overrun the minute.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_FALSE(run.log.empty());
  // The driver words its reason in its own way, so the test pins the prefix and asks only that
  // something follows it.
  const std::string prefix = kUnhandled + std::string("ODBC data source MariaDB Unicode: ");
  EXPECT_TRUE(run.log.back().starts_with(prefix) && run.log.back().size() > prefix.size())
      << run.log.back();
  // Asserted first, as the lines below read two entries. The map sorts by name, so Big.csv.part is
  // the first and Small.csv, finished before the stop, the second.
  ASSERT_EQ(run.files.size(), 2u);
  EXPECT_EQ(run.files.begin()->first, "Big.csv.part");
  EXPECT_GT(run.files.begin()->second.size(), 1'000'000u);
  EXPECT_EQ(std::next(run.files.begin())->first, "Small.csv");
}

// MariaDB stops answering in the middle of a tag (its process stopped):
// the run fails after about answerWait (not before), the tag's rows in its
// .part.
TEST(PlantTablesFaultTest, MariaDbThatStopsAnsweringFailsTheRunWithinTheAnswerWait) {
  TempDir dir;
  test_support::PrivateMariaDbServer server;
  const test_support::MariaDbTestDatabase database(server.server());
  database.Execute(
      "CREATE TABLE readings (sensor VARCHAR(10), t_ms BIGINT, reading DOUBLE, KEY (sensor, "
      "t_ms));"
      "INSERT INTO readings SELECT 'Big', 1518566400000 + seq * 50, seq FROM "
      "seq_0_to_1727999;");
  WriteFile(dir / "source.ini",
            "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
            "value = reading\n");
  // SIGSTOP freezes the process and leaves its connections open, so the client gets no error, just
  // silence. Only its own time limit can end the run.
  ServerStopperAtPartFile stopper([&server] { server.Signal(SIGSTOP); }, dir / "out", 1'000'000);
  const auto started = std::chrono::steady_clock::now();
  // answerWait=10 sets the limit the test measures; the same number appears in the expected error
  // line.
  const RunOutput run = RunQuorvel(
      dir.path(), database.OdbcDataSource(),
      "source=source.ini\r\nanswerWait=10\r\nuserName=" + database.server().user +
          "\r\npassWord=" + database.server().password + "\r\n",
      ExportCase{"", "samplingMode=RawByTime\r\n", {"Big"}}, "201802140000", "201802150000");
  stopper.Finish();
  // Taken before the SIGKILL, so the time it takes to end the server is not counted.
  const auto took = std::chrono::steady_clock::now() - started;
  // A shutdown would wait for the query the stopped server still runs.
  server.Signal(SIGKILL);
  // The lower bound shows that the wait was kept and no other error ended the run early. The upper
  // one leaves room for the rows read before the server froze.
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(45));
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(),
            kUnhandled + std::string("ODBC data source MariaDB Unicode: no answer for 10 seconds"));
  ASSERT_EQ(run.files.size(), 1u);
  EXPECT_EQ(run.files.begin()->first, "Big.csv.part");
}

// The dry run and quorvel-archive's listing on MariaDB (as root on its
// socket, which needs no password): the index advice in MariaDB's form.
// A gateway's tables as the platform keeps them: a provider-prefixed
// tag, a path two providers hold (its WARN, in the run and in --check), a
// datatype change, the run's exit status 0.
TEST(PlantTablesExportTest, AGatewaysProvidersAndTypeChangesReachTheFilesAndTheLog) {
  TempDir dir;
  TestDatabase database;
  // Fills the tag history tables in PostgreSQL's form; the values looked for below come from this
  // script.
  database.Execute(test_support::PlantTagHistorySql(test_support::PlantEngine::kPostgres));
  WriteFile(dir / "source.ini", "[Samples]\nlayout = tag history\n");
  const ExportCase c{
      "a gateway", "Direction=Forward\r\n", {"[default]line1/flow", "line1/flow", "area/changed"}};
  const RunOutput run = RunQuorvel(dir.path(), database.SocketUri(), "source=source.ini\r\n", c,
                                   "202403100000", "202403170000");
  EXPECT_EQ(run.exit_status, 0) << (run.log.empty() ? "" : run.log.back());
  // The run's log and --check must give the same sentence, one after "WARN | " and the other after
  // "warning: ", so it is written once.
  const std::string warning =
      "tag line1/flow is held by providers default, edge: write it as [default]line1/flow, or set "
      "provider = default in [Samples] of source.ini";
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), "WARN | " + warning), run.log.end());
  std::string flow;
  std::string changed;
  // Starts as a text without a line break, so that a missing file fails the count of one header
  // line below instead of passing as empty.
  std::string held_by_two = "no file";
  for (const auto& [name, content] : run.files) {
    // Tested first because the file of [default]line1/flow has both "default" and "line1" in its
    // name. The other way round, it would be taken for the file of the ambiguous tag.
    if (name.find("default") != std::string::npos) {
      flow = content;
    } else if (name.find("line1") != std::string::npos) {
      held_by_two = content;
    }
    if (name.find("changed") != std::string::npos) changed = content;
  }
  // Header-only, as for a tag the archive does not hold.
  EXPECT_EQ(run.files.size(), 3U);
  // An ambiguous tag exports no samples rather than those of one provider picked at random: no
  // date in the file and a single line, the header.
  EXPECT_EQ(held_by_two.find("2024-"), std::string::npos) << held_by_two;
  EXPECT_EQ(std::count(held_by_two.begin(), held_by_two.end(), '\n'), 1) << held_by_two;
  EXPECT_NE(flow.find(",1.25,192"), std::string::npos) << flow;
  EXPECT_NE(flow.find(",1.5,192"), std::string::npos) << flow;
  // Samples the script holds but this export must not contain, so finding either means rows of the
  // wrong kind came through.
  EXPECT_EQ(flow.find("99.9"), std::string::npos) << flow;
  EXPECT_EQ(flow.find(",20.5,"), std::string::npos) << flow;
  // The tag changes from integer to real between 11:00 and 13:00. Both parts must be in one file,
  // 42 without decimals and 2.75 with them, the older first because of Direction=Forward.
  const std::size_t integer = changed.find("\"2024-03-10 11:00:00\",42,192");
  const std::size_t real = changed.find("\"2024-03-10 13:00:00\",2.75,192");
  EXPECT_NE(integer, std::string::npos) << changed;
  EXPECT_NE(real, std::string::npos) << changed;
  EXPECT_LT(integer, real) << changed;

  // Written by hand because RunQuorvel cannot pass --check. It asks for the plain path, the one
  // that draws the warning.
  WriteFile(dir / "run.ini",
            "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" + database.SocketUri() +
                "\r\nsource=source.ini\r\n[Tags]\r\nnumberOfTags=1\r\n1 "
                "Tag=line1/flow\r\n");
  const ProgramResult check = RunProgram(
      {QUORVEL_BINARY, "--check", "run.ini", "202403160000", "202403170000"}, dir.path());
  EXPECT_NE(check.standard_output.find("warning: " + warning + "\n"), std::string::npos)
      << check.standard_output;
}

// The table's name has a space and the table has no index, so the report and the listing must both
// quote names the MariaDB way and advise an index. The last part makes sure that a password in the
// connection string is not repeated in an error.
TEST(PlantTablesCheckTest, ADryRunAndInfoWorkOnMariaDb) {
  TempDir dir;
  const test_support::MariaDbTestDatabase database;
  // The times are midnight UTC on 27 and 28 October 2018. FLOAT is what makes the reports say
  // float where other tests see double.
  database.Execute(
      "CREATE TABLE `Read ings` (sensor VARCHAR(20), t_ms BIGINT, reading FLOAT);"
      "INSERT INTO `Read ings` VALUES ('Flow', 1540598400000, 1), ('Flow', 1540684800000, 2),"
      " ('Level', 1540598400000, 3);");
  WriteFile(dir / "source.ini",
            "[Samples]\ntable = Read ings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
            "value = reading\n");
  const std::string server = "odbc:Driver={MariaDB Unicode};Socket=" + database.server().socket +
                             ";Database=" + database.name() + ";UID=root";
  // Names are quoted with backticks and the index gets a name built from the table and its
  // columns. The PostgreSQL test below expects double quotes and no name.
  const std::string advice =
      "`Read ings` has no index that starts with its columns `sensor`, `t_ms`: a database "
      "administrator would run CREATE INDEX `Read ings_sensor_t_ms_idx` ON `Read ings` "
      "(`sensor`, `t_ms`)";
  WriteFile(dir / "run.ini", "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" + server +
                                 "\r\nsource=source.ini\r\n[Tags]\r\nnumberOfTags=1\r\n1 "
                                 "Tag=flow\r\n");
  const ProgramResult check = RunProgram(
      {QUORVEL_BINARY, "--check", "run.ini", "201810270000", "201810290000"}, dir.path());
  EXPECT_EQ(check.exit_status, 0) << check.standard_output;
  for (const std::string& line :
       {std::string("source     : layout rows, 2 tags"),
        std::string("source tag : Flow (float) 2018-10-27T00:00:00Z to 2018-10-28T00:00:00Z"),
        "warning: source source.ini: " + advice}) {
    EXPECT_NE(check.standard_output.find(line + "\n"), std::string::npos) << line << "\n"
                                                                          << check.standard_output;
  }
  const ProgramResult info = Tool({"info", "--source", "source.ini", server, "--tags"}, dir.path());
  EXPECT_EQ(info.exit_status, 0) << info.standard_error;
  // The whole output is compared, so the width of the columns and the blank line before the table
  // are part of what is tested.
  EXPECT_EQ(info.standard_output,
            "source:         source.ini\nserver:         " + server +
                "\nlayout:         rows\ntags:           2\nindex:          " + advice +
                "\n\nname   type   first                 last\n"
                "Flow   float  2018-10-27T00:00:00Z  2018-10-28T00:00:00Z\n"
                "Level  float  2018-10-27T00:00:00Z  2018-10-27T00:00:00Z\n");
  // The advice goes away once an index starts with the two columns, whatever the index is called.
  database.Execute("CREATE INDEX st ON `Read ings` (sensor, t_ms)");
  const ProgramResult indexed = Tool({"info", "--source", "source.ini", server}, dir.path());
  EXPECT_EQ(indexed.standard_output.find("index:"), std::string::npos) << indexed.standard_output;
  // A PWD added to the server's string makes the tool fail, and its message must not show the
  // value.
  const ProgramResult with_password =
      Tool({"info", "--source", "source.ini", server + ";PWD=s3cret"}, dir.path());
  EXPECT_EQ(with_password.exit_status, 1);
  EXPECT_EQ(with_password.standard_error.find("s3cret"), std::string::npos);
}

// A hot standby's copy of the tables gives the primary's export.
TEST(PlantTablesExportTest, AHotStandbyGivesThePrimarysExport) {
  TempDir dir;
  PrivateCluster primary;
  const TestDatabase database(primary.server());
  const Layout layout = Layouts().front();
  database.Execute(layout.sql);
  // Made after the tables are filled, so the primary it is set up from already holds them.
  PrivateCluster standby(&primary);
  WriteFile(dir / "source.ini", layout.description);
  const ExportCase wanted{"", "numberOfSamples=5\r\n"};
  const RunOutput from_primary =
      RunQuorvel(dir.path(), database.SocketUri(), "source=source.ini\r\n", wanted);
  // The same database name on the other server. The two runs share source.ini and the options, so
  // only the server differs.
  const RunOutput from_standby = RunQuorvel(dir.path(), standby.server().SocketUri(database.name()),
                                            "source=source.ini\r\n", wanted);
  EXPECT_EQ(from_standby.exit_status, 0) << from_standby.log.back();
  EXPECT_EQ(from_standby.log, from_primary.log);
  EXPECT_EQ(from_standby.files, from_primary.files);
  EXPECT_EQ(from_standby.files.size(), 2u);
}

// A mistake of the description stops the run before it connects; one the
// database shows (a missing column, a type that fits no value type), or a
// refused login, is the run's last line.
TEST(PlantTablesFaultTest, MistakesAndRefusalsAreOneClearErrorLine) {
  TempDir dir;
  TestDatabase database;
  database.Execute(
      "CREATE TABLE readings (sensor text, t_ms bigint, reading double precision, doc json);");
  const test_support::PostgresServer& server = database.server();
  const std::string tcp =
      "postgresql://127.0.0.1:" + std::to_string(server.port) + "/" + database.name();
  const std::string head = "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\n";
  const struct {
    const char* name;
    std::string description;
    std::string server;
    // Further [Historian] lines, empty where the server needs no login.
    std::string login;
    // Compared whole with the log's last line, so an error that ran over two lines would fail.
    std::string last_line;
  } kCases[] = {
      {"an unknown time unit", head + "time unit = min\nvalue = reading\n", database.SocketUri(),
       "", "ERROR | source source.ini line 5: unknown time unit 'min'; accepted: s, ms, us"},
      {"a missing key", head + "time unit = ms\n", database.SocketUri(), "",
       "ERROR | source source.ini: the key 'value' is missing from [Samples]; required by the "
       "layout rows: table, tag, time, value"},
      {"a missing column", head + "time unit = ms\nvalue = level\n", database.SocketUri(), "",
       kUnhandled + std::string("source source.ini line 6: table or column readings.level does "
                                "not exist in the database")},
      {"a type that fits no value type", head + "time unit = ms\nvalue = doc\n",
       database.SocketUri(), "",
       kUnhandled + std::string("source source.ini line 6: the value column doc has the type "
                                "json, which fits no value type; accepted: real, double "
                                "precision, smallint, integer, bigint, numeric(p,0) with p <= "
                                "18, boolean, text, varchar, char, timestamp with time zone")},
      {"a refused login", head + "time unit = ms\nvalue = reading\n", tcp,
       "userName=" + server.user + "\r\npassWord=not-it\r\n",
       kUnhandled + std::string("login refused for user '") + server.user +
           "' (PostgreSQL server 127.0.0.1 port " + std::to_string(server.port) +
           "): password authentication failed for user \"" + server.user + "\""},
      {"a file that is not a database server", head + "time unit = ms\nvalue = reading\n",
       "plant.qva", "",
       kUnhandled +
           std::string("source source.ini: the tables a source description names are "
                       "read from a database server, and server names none; accepted: "
                       "postgresql://, postgres://, odbc:, sqlite:, influxdb://, influxdbs://")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "source.ini", c.description);
    const RunOutput run = RunQuorvel(dir.path(), c.server, "source=source.ini\r\n" + c.login,
                                     ExportCase{"", "", {"Flow"}});
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), c.last_line);
    // A mistake in the description alone is an "ERROR | source" line. Cases that need the
    // database, or that fail on the kind of server, carry the prefix of kUnhandled.
    const bool before_connecting = c.last_line.starts_with("ERROR | source");
    // Ties the two facts together: the "connecting" line must be missing for the first kind and
    // present for the second. A check that moved to the other side of the connection would fail
    // here.
    EXPECT_EQ(
        std::find(run.log.begin(), run.log.end(), "DEBUG | connecting to srv ") == run.log.end(),
        before_connecting);
    // The password of the refused login must not reach the log, in the error or anywhere else.
    EXPECT_EQ(ReadFile(dir / "quorvel.log").find("not-it"), std::string::npos);
  }
  // A description that is not there is reported by the path as run.ini gives it.
  const RunOutput missing = RunQuorvel(dir.path(), database.SocketUri(), "source=nowhere.ini\r\n",
                                       ExportCase{"", "", {"Flow"}});
  EXPECT_EQ(missing.log.back(), "ERROR | source nowhere.ini: the file does not exist");
}

// The server goes down in the middle of a tag: the run fails at once with
// the reason on one line, and the tag keeps the rows it got in its .part.
TEST(PlantTablesFaultTest, ServerStoppedInTheMiddleOfATagFailsTheRunAtOnce) {
  TempDir dir;
  // A private cluster, since the test takes it down.
  PrivateCluster cluster;
  const TestDatabase database(cluster.server());
  // generate_series includes both ends, so Big has 1,728,000 rows that fill 14 February 2018 at 50
  // ms steps, as in the MariaDB test.
  database.Execute(
      "CREATE TABLE readings (sensor text, t_ms bigint, reading double precision);"
      "INSERT INTO readings VALUES ('Small', 1518609600000, 1);"
      "INSERT INTO readings SELECT 'Big', 1518566400000 + g * 50, g FROM "
      "generate_series(0, 1727999) g;");
  WriteFile(dir / "source.ini",
            "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
            "value = reading\n");
  ServerStopperAtPartFile stopper(cluster, dir / "out", 1'000'000);
  const auto started = std::chrono::steady_clock::now();
  const RunOutput run = RunQuorvel(dir.path(), database.SocketUri(), "source=source.ini\r\n",
                                   ExportCase{"", "samplingMode=RawByTime\r\n", {"Small", "Big"}},
                                   "201802140000", "201802150000");
  stopper.Finish();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_FALSE(run.log.empty());
  // Built from the cluster's own host and port. The reason after it depends on how the connection
  // broke, so it just has to be there.
  const std::string prefix = kUnhandled + std::string("PostgreSQL server ") +
                             cluster.server().host + " port " +
                             std::to_string(cluster.server().port) + ": ";
  EXPECT_TRUE(run.log.back().starts_with(prefix) && run.log.back().size() > prefix.size())
      << run.log.back();
  ASSERT_EQ(run.files.size(), 2u);
  EXPECT_EQ(run.files.begin()->first, "Big.csv.part");
  EXPECT_GT(run.files.begin()->second.size(), 1'000'000u);
  EXPECT_EQ(std::next(run.files.begin())->first, "Small.csv");
}

// A SQLite file through its ODBC driver, which gives reals to 15 significant digits: the dry
// run warns of each REAL column read and names the route that reads them whole, which warns of
// none; info reads the file too.
TEST(PlantTablesCheckTest, ADryRunOnSqliteThroughOdbcWarnsOfEachRealColumn) {
  TempDir dir;
  // The value has 16 significant digits, one more than the ODBC driver gives. The primary key
  // starts with sensor and t_ms, so no index advice joins the warnings compared below.
  WriteSqlite(dir / "plant.db",
              "CREATE TABLE readings (sensor TEXT, t_ms INTEGER, reading REAL, PRIMARY KEY "
              "(sensor, t_ms)); INSERT INTO readings VALUES ('Flow', 1540598400000, "
              "3.141592653589793);");
  WriteFile(dir / "source.ini",
            "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
            "value = reading\n");
  std::filesystem::create_directory(dir / "out");
  // Runs --check against a server and returns its warnings. All of them are kept, so the
  // comparisons also fail on a warning nobody expected.
  const auto check = [&](const std::string& server) {
    WriteFile(dir / "run.ini", "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" + server +
                                   "\r\nsource=source.ini\r\n[Tags]\r\nnumberOfTags=1\r\n1 "
                                   "Tag=Flow\r\n");
    const ProgramResult result = RunProgram(
        {QUORVEL_BINARY, "--check", "run.ini", "201810270000", "201810290000"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    std::vector<std::string> warnings;
    std::istringstream report(result.standard_output);
    for (std::string line; std::getline(report, line);) {
      if (line.starts_with("warning: ")) warnings.push_back(line);
    }
    return warnings;
  };
  EXPECT_EQ(check("odbc:Driver={SQLite3};Database=" + (dir / "plant.db")),
            std::vector<std::string>{
                "warning: the SQLite ODBC driver gives 15 significant digits of column "
                "readings.reading; read the file with server=sqlite:" +
                (dir / "plant.db")});
  // The same file read by the SQLite library itself: no warning at all, as the digits come through
  // whole.
  EXPECT_EQ(check("sqlite:plant.db"), std::vector<std::string>{});
  const ProgramResult info =
      Tool({"info", "--source", "source.ini", "sqlite:plant.db", "--tags"}, dir.path());
  EXPECT_EQ(info.exit_status, 0) << info.standard_error;
  EXPECT_EQ(info.standard_output,
            "source:         source.ini\nserver:         sqlite:plant.db\nlayout:         rows\n"
            "tags:           1\n\nname  type    first                 last\n"
            "Flow  double  2018-10-27T00:00:00Z  2018-10-27T00:00:00Z\n");
}

// A dry run checks the source too: the layout, the number of tags, the
// time range of a few, and an index the windows would want, with the
// statement that makes it; quorvel-archive lists the tags.
TEST(PlantTablesCheckTest, ADryRunAndInfoShowTheTablesAndTheIndexTheyWant) {
  TempDir dir;
  TestDatabase database;
  database.Execute(
      "CREATE TABLE \"Read ings\" (sensor text, t_ms bigint, reading real);"
      "INSERT INTO \"Read ings\" VALUES ('Flow', 1540598400000, 1), ('Flow', 1540684800000, 2),"
      " ('Level', 1540598400000, 3);");
  // The table's name stands in the description without quotes, space and all; the quotes in the
  // advice are Quorvel's.
  WriteFile(dir / "source.ini",
            "[Samples]\ntable = Read ings\ntag = sensor\ntime = t_ms\ntime unit = ms\n"
            "value = reading\n");
  const std::string advice =
      "\"Read ings\" has no index that starts with its columns \"sensor\", \"t_ms\": a database "
      "administrator would run CREATE INDEX ON \"Read ings\" (\"sensor\", \"t_ms\")";
  WriteFile(dir / "run.ini",
            "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" + database.SocketUri() +
                "\r\nsource=source.ini\r\n[Tags]\r\nnumberOfTags=1\r\n1 "
                "Tag=flow\r\n");
  const ProgramResult check = RunProgram(
      {QUORVEL_BINARY, "--check", "run.ini", "201810270000", "201810290000"}, dir.path());
  EXPECT_EQ(check.exit_status, 0) << check.standard_output;
  std::vector<std::string> lines;
  std::istringstream report(check.standard_output);
  for (std::string line; std::getline(report, line);) lines.push_back(line);
  // Looks for a whole line, so an expected text inside a longer line does not count.
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("source     : source.ini"));
  EXPECT_TRUE(has("source     : layout rows, 2 tags"));
  EXPECT_TRUE(has("source tag : Flow (float) 2018-10-27T00:00:00Z to 2018-10-28T00:00:00Z"));
  EXPECT_TRUE(has("source tag : Level (float) 2018-10-27T00:00:00Z to 2018-10-27T00:00:00Z"));
  EXPECT_TRUE(has("warning: source source.ini: " + advice)) << check.standard_output;

  const ProgramResult info =
      Tool({"info", "--source", "source.ini", database.SocketUri(), "--tags"}, dir.path());
  EXPECT_EQ(info.exit_status, 0) << info.standard_error;
  EXPECT_EQ(info.standard_output,
            "source:         source.ini\nserver:         " + database.SocketUri() +
                "\nlayout:         rows\ntags:           2\nindex:          " + advice +
                "\n\nname   type   first                 last\n"
                "Flow   float  2018-10-27T00:00:00Z  2018-10-28T00:00:00Z\n"
                "Level  float  2018-10-27T00:00:00Z  2018-10-27T00:00:00Z\n");
  // The tags in the form of run.ini's [Tags] section, with the count and numbers from 1.
  const ProgramResult ini =
      Tool({"info", "--source", "source.ini", database.SocketUri(), "--format", "ini"}, dir.path());
  EXPECT_EQ(ini.standard_output, "[Tags]\nnumberOfTags=2\n1 Tag=Flow\n2 Tag=Level\n");
  database.Execute("CREATE INDEX ON \"Read ings\" (sensor, t_ms)");
  const ProgramResult indexed =
      Tool({"info", "--source", "source.ini", database.SocketUri()}, dir.path());
  EXPECT_EQ(indexed.standard_output.find("index:"), std::string::npos) << indexed.standard_output;
}

// The first and last times of --check and of info --source --tags: every
// stored row counts, a row at -infinity or infinity (or beyond the times a
// sample can have) is named as such, and a MariaDB time column is asked
// for its real range.
TEST(PlantTablesCheckTest, FirstAndLastTimesNameEveryStoredRow) {
  // Has no zone or unit; a case adds its zone at the end, in the same section.
  const std::string description =
      "[Samples]\ntable = r\ntag = sensor\ntime = at\nvalue = reading\n";
  const struct {
    const char* name;
    bool maria;
    const char* time_type;
    const char* time_zone;
    // The literals carry their own quotes, as they go into the INSERT unchanged.
    std::vector<std::pair<std::string, std::string>> rows;  // tag, time literal
    // Rows of the listing with its exact spacing. The first one must be Flow, because the check of
    // --check below takes its times from it.
    std::vector<std::string> expected;                      // name, type, first, last
  } kCases[] = {
      {"PostgreSQL, timestamptz",
       false,
       "timestamptz",
       "",
       {{"Flow", "'-infinity'"},
        {"Flow", "'2018-10-27 00:00+00'"},
        {"Flow", "'infinity'"},
        {"Level", "'2018-10-27 00:00+00'"},
        {"Level", "'10000-01-01 00:00+00'"},
        {"Speed", "'2018-10-27 00:00+00'"}},
       {"Flow   double  -infinity             infinity",
        "Level  double  2018-10-27T00:00:00Z  10000-01-01T00:00:00Z",
        "Speed  double  2018-10-27T00:00:00Z  2018-10-27T00:00:00Z"}},
      {"PostgreSQL, timestamp",
       false,
       "timestamp",
       "time zone = Europe/Berlin\n",
       {{"Flow", "'-infinity'"},
        {"Flow", "'2018-10-27 02:00'"},
        {"Flow", "'infinity'"},
        {"Level", "'2018-10-27 02:00'"},
        {"Level", "'10000-01-01 01:00'"}},
       {"Flow   double  -infinity             infinity",
        "Level  double  2018-10-27T00:00:00Z  10000-01-01T00:00:00Z"}},
      {"MariaDB, DATETIME",
       true,
       "DATETIME(6)",
       "time zone = UTC\n",
       {{"Flow", "'2018-10-27 00:00:00'"},
        {"Flow", "'2018-10-28 00:00:00.5'"},
        {"Level", "'1000-01-01 00:00:00'"},
        {"Level", "'9999-12-31 23:59:59.999999'"}},
       {"Flow   double  2018-10-27T00:00:00Z  2018-10-28T00:00:00.5Z",
        "Level  double  1000-01-01T00:00:00Z  9999-12-31T23:59:59.999999Z"}},
      {"MariaDB, TIMESTAMP",
       true,
       "TIMESTAMP(6) NULL",
       "",
       {{"Flow", "'2018-10-27 00:00:00'"}, {"Flow", "'2038-01-19 03:14:07'"}},
       {"Flow  double  2018-10-27T00:00:00Z  2038-01-19T03:14:07Z"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Just the one the case needs is created; both live until the end of the case, past the last
    // program that connects.
    std::optional<TestDatabase> pg;
    std::optional<test_support::MariaDbTestDatabase> maria;
    std::string insert = "INSERT INTO r VALUES ";
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      // Builds one statement with a row for each pair, such as ('Flow', 'infinity', 1), ('Level',
      // '2018-10-27 00:00+00', 1).
      insert += (i == 0 ? "('" : ", ('") + c.rows[i].first + "', " + c.rows[i].second + ", 1)";
    }
    const std::string create = "CREATE TABLE r (sensor VARCHAR(10), at " +
                               std::string(c.time_type) + ", reading DOUBLE PRECISION);";
    std::string server;
    if (c.maria) {
      maria.emplace();
      // The zone is set before the rows go in, so a TIMESTAMP literal means UTC and is listed with
      // the same digits.
      maria->Execute("SET time_zone = '+00:00';" + create + insert);
      server = "odbc:Driver={MariaDB Unicode};Socket=" + maria->server().socket +
               ";Database=" + maria->name() + ";UID=root";
    } else {
      pg.emplace();
      pg->Execute(create + insert);
      server = pg->SocketUri();
    }
    WriteFile(dir / "source.ini", description + c.time_zone);
    const ProgramResult info =
        Tool({"info", "--source", "source.ini", server, "--tags"}, dir.path());
    EXPECT_EQ(info.exit_status, 0) << info.standard_error;
    std::string table;
    for (const std::string& line : c.expected) table += line + "\n";
    // The listing's heading, found with the line break before it so that "name " elsewhere does
    // not match.
    const std::size_t header = info.standard_output.find("\nname ");
    ASSERT_NE(header, std::string::npos) << info.standard_output;
    // The search starts one past the heading's own leading line break and so finds the end of the
    // heading. What follows must be exactly the expected rows, with nothing after them.
    EXPECT_EQ(info.standard_output.substr(info.standard_output.find('\n', header + 1) + 1), table);
    WriteFile(dir / "run.ini", "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=" + server +
                                   "\r\nsource=source.ini\r\n[Tags]\r\nnumberOfTags=1\r\n1 "
                                   "Tag=Flow\r\n");
    const ProgramResult check = RunProgram(
        {QUORVEL_BINARY, "--check", "run.ini", "201810270000", "201810290000"}, dir.path());
    EXPECT_EQ(check.exit_status, 0) << check.standard_output;
    // Splitting at blanks is enough, as no time in the listing contains one: "Flow double
    // -infinity infinity" gives four fields.
    std::istringstream fields(c.expected.front());
    std::string name, type, first, last;
    fields >> name >> type >> first >> last;
    const std::string line = "source tag : Flow (double) " + first + " to " + last + "\n";
    EXPECT_NE(check.standard_output.find(line), std::string::npos) << line << check.standard_output;
  }
}

// A table rewritten (ALTER TABLE ... TYPE) or truncated while the run
// reads it: the statement that waited for it runs in a snapshot from
// before, which sees it empty without an error. The run ends with an ERROR
// naming the table, not with a tag that looks absent or without samples.
TEST(PlantTablesFaultTest, ATableRewrittenDuringTheRunFailsTheRun) {
  const std::string rows_in_row =
      "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\nvalue = reading\n";
  const std::string tag_table =
      "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = ms\nvalue = reading\n"
      "[Tags]\ntable = tags\nkey = id\nname = name\n";
  struct Case {
    const char* what;
    std::string description;
    std::string change;
    // The files left at the end, by name. With the lookup or the window of A failing, B is never
    // reached and no finished file is there.
    std::vector<std::string> files;
  };
  const Case kCases[] = {
      {"ALTER TABLE ... TYPE, seen by the tag's lookup",
       rows_in_row,
       "ALTER TABLE readings ALTER COLUMN reading TYPE numeric",
       {"A.csv.part"}},
      {"TRUNCATE, seen by the tag's lookup", rows_in_row, "TRUNCATE readings", {}},
      {"ALTER TABLE ... TYPE, seen by the tag's window",
       tag_table,
       "ALTER TABLE readings ALTER COLUMN reading TYPE numeric",
       {"A.csv.part"}},
  };
  // Runs each case through libpq and through psqlodbc. The pairs point into kCases, which outlives
  // the loop.
  for (const auto& [c, odbc] : [&] {
         std::vector<std::pair<const Case*, bool>> runs;
         for (const Case& c : kCases) {
           runs.emplace_back(&c, false);
           runs.emplace_back(&c, true);
         }
         return runs;
       }()) {
    SCOPED_TRACE(std::string(c->what) + (odbc ? ", through psqlodbc" : ", through libpq"));
    TempDir dir;
    const TestDatabase database;
    // With a [Tags] section the sensor column holds ids, without one it holds names; the table and
    // its rows are built to suit.
    const bool keyed = c->description.find("[Tags]") != std::string::npos;
    database.Execute(std::string("CREATE TABLE tags (id integer, name text);"
                                 "INSERT INTO tags VALUES (1, 'A'), (2, 'B');") +
                     "CREATE TABLE readings (sensor " + (keyed ? "integer" : "text") +
                     ", t_ms bigint, reading double precision);"
                     "INSERT INTO readings VALUES (" +
                     (keyed ? "1" : "'A'") + ", 1518609600000, 1), (" + (keyed ? "2" : "'B'") +
                     ", 1518609600000, 2);");
    WriteFile(dir / "source.ini", c->description);
    // The change holds its lock until the run waits for the table.
    test_support::HeldSession changer(database.server(), database.name());
    // The transaction is left open. ALTER TABLE and TRUNCATE take a lock that keeps readers out,
    // so this must happen before the run starts, or the run could read the table first.
    changer.QueryValue("BEGIN; " + c->change);
    // The commit needs a thread of its own, as RunQuorvel blocks until the program ends, and the
    // program is waiting for this very lock.
    std::thread commit([&] {
      // At most 3000 waits of 10 ms, about half a minute. If nobody ever waits for the lock it
      // commits all the same, so the run is not left hanging.
      for (int i = 0; i < 3000; ++i) {
        // A lock on readings that is not granted is the run's statement in the queue. Its snapshot
        // then dates from before the commit, the situation under test.
        if (database.QueryValue("SELECT count(*) FROM pg_catalog.pg_locks WHERE NOT granted AND "
                                "relation = 'readings'::regclass") != "0") {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      changer.QueryValue("COMMIT");
    });
    const std::string server =
        odbc ? "odbc:Driver={PostgreSQL Unicode};Servername=" + database.server().host +
                   ";Port=" + std::to_string(database.server().port) +
                   ";Database=" + database.name() + ";UID=" + database.server().user
             : database.SocketUri();
    const RunOutput run = RunQuorvel(dir.path(), server, "source=source.ini\r\n",
                                     ExportCase{"", "samplingMode=RawByTime\r\n", {"A", "B"}},
                                     "201802140000", "201802150000");
    // Joined before the first ASSERT, since an early return with the thread still joinable would
    // end the whole test program.
    commit.join();
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(),
              kUnhandled + std::string("source source.ini: the table readings was rewritten or "
                                       "truncated during the run (ALTER TABLE ... TYPE, "
                                       "TRUNCATE), which hides its rows from reads that began "
                                       "before, without an error; run again"));
    std::vector<std::string> files;
    for (const auto& [name, text] : run.files) files.push_back(name);
    EXPECT_EQ(files, c->files);
  }
}

// Integer times read in the wrong unit find no sample in any window, as an
// empty archive would: --check warns, naming the unit and the column, and
// the rest of its report's warnings and its verdict stay as they were.
TEST(PlantTablesCheckTest, IntegerTimesOfAnotherUnitAreWarnedOnSqliteAndPostgres) {
  TempDir dir;
  TestDatabase database;
  // One script for both engines. The index starts with the tag and the time, so no index advice
  // adds to the warnings counted below.
  const std::string table =
      "CREATE TABLE readings (sensor text, t_ms bigint, reading real);"
      "CREATE INDEX readings_sensor_t_ms ON readings (sensor, t_ms);"
      "INSERT INTO readings VALUES ('Flow', 1540598400000, 1), ('Flow', 1540684800000, 2);";
  database.Execute(table);
  WriteSqlite(dir / "plant.db", table);
  // SQLite's ODBC driver also gets the warning of its 15 digits.
  const struct {
    const char* name;
    std::string server;
    // Warnings the engine gives whatever the unit; they come before the one about the times.
    std::vector<std::string> warnings;
  } kEngines[] = {{"SQLite through ODBC",
                   "odbc:Driver={SQLite3};Database=" + (dir / "plant.db"),
                   {"warning: the SQLite ODBC driver gives 15 significant digits of column "
                    "readings.reading; read the file with server=sqlite:" +
                    (dir / "plant.db")}},
                  {"SQLite", "sqlite:plant.db", {}},
                  {"PostgreSQL", database.SocketUri(), {}}};
  // The stored times are milliseconds, so ms is right. Read as seconds, 1540598400000 lands in the
  // year 50789; read as microseconds it is 1,540,598.4 seconds, in January 1970. Both are far from
  // the windows asked for.
  const struct {
    const char* unit;
    std::string warning;  // "": none
  } kUnits[] = {
      {"ms", ""},
      {"s",
       "warning: tag Flow's times run from 50789-08-15T00:00:00Z to 50792-05-11T00:00:00Z: is "
       "'time unit = s' right for column t_ms?"},
      {"us",
       "warning: tag Flow's times run from 1970-01-18T19:56:38.4Z to 1970-01-18T19:58:04.8Z: is "
       "'time unit = us' right for column t_ms?"},
  };
  // Keeps the warnings in the order of the report, which the comparison below relies on.
  const auto warnings = [](const std::string& report) {
    std::vector<std::string> found;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("warning: ")) found.push_back(line);
    }
    return found;
  };
  for (const auto& engine : kEngines) {
    WriteFile(dir / "run.ini", "[Historian]\r\nserver=" + engine.server +
                                   "\r\nsource=source.ini\r\n[Tags]\r\nnumberOfTags=1\r\n1 "
                                   "Tag=Flow\r\n");
    for (const auto& c : kUnits) {
      SCOPED_TRACE(std::string(engine.name) + ", time unit " + c.unit);
      WriteFile(dir / "source.ini",
                "[Samples]\ntable = readings\ntag = sensor\ntime = t_ms\ntime unit = " +
                    std::string(c.unit) + "\nvalue = reading\n");
      const ProgramResult check = RunProgram(
          {QUORVEL_BINARY, "--check", "run.ini", "201810270000", "201810290000"}, dir.path());
      EXPECT_EQ(check.exit_status, 0) << check.standard_output;
      std::vector<std::string> expected = engine.warnings;
      if (!c.warning.empty()) expected.push_back(c.warning);
      EXPECT_EQ(warnings(check.standard_output), expected) << check.standard_output;
      // The verdict counts the warnings and stays clean otherwise. SQLite through ODBC with the
      // unit s has two; a single one is still written as "1 warnings".
      EXPECT_TRUE(check.standard_output.ends_with(
          expected.empty() ? std::string("check: tonight's run would start cleanly\n")
                           : "check: tonight's run would start cleanly, with " +
                                 std::to_string(expected.size()) + " warnings\n"))
          << check.standard_output;
    }
  }
}

#ifdef QUORVEL_TESTS_INFLUXDB
// The samples on an InfluxDB server, as a collector writes them through
// /write: in each layout (E1 with its quality, E2 with its quality, E3
// without one), nanosecond times.
std::string InfluxLines(const std::vector<Sample>& samples) {
  std::string lines;
  for (const Sample& s : samples) {
    // Three zeros turn microseconds into nanoseconds without arithmetic. The leading blank
    // separates the measurement and its tags from the fields.
    const std::string rest = " value=" + Real(s.value) +
                             ",quality=" + test_support::LineString(s.quality) + " " +
                             std::to_string(s.utc_us) + "000\n";
    // One sample, three lines: the measurement process with the tag's name as a tag value, a
    // measurement named after the tag, and a field of line3 named after it. Flow and Level at the
    // same time merge into one point of line3.
    lines += "process,tag=" + s.tag + rest;
    lines += s.tag + rest;
    lines += "line3 " + s.tag + "=" + Real(s.value) + " " + std::to_string(s.utc_us) + "000\n";
  }
  return lines;
}

// The login both runs are given, so that their user lines match (an
// archive file without login users takes any).
std::string InfluxLogin(const test_support::InfluxServer& server) {
  // Ends with a line break, like other [Historian] lines, since more settings follow.
  return "userName=" + server.user + "\r\npassWord=" + server.password + "\r\n";
}

TEST(PlantTablesExportTest, EveryInfluxDbLayoutExportsByteForByteWhatTheArchiveFileDoes) {
  TempDir dir;
  std::vector<Sample> samples = Samples(false);
  FillArchive("text.qva", dir.path(), samples);
  // E3 keeps no quality: every sample is good.
  for (Sample& s : samples) s.quality = "Good NonSpecific";
  FillArchive("good.qva", dir.path(), samples);
  const test_support::InfluxTestDatabase database;
  // All three layouts are in one database, under different measurements, so only source.ini
  // changes between them.
  database.Write(InfluxLines(Samples(false)));
  const std::string login = InfluxLogin(database.server());
  const struct {
    const char* name;
    const char* description;
    const char* archive;
  } kLayouts[] = {
      {"E1",
       "[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\nfield = value\n"
       "quality = quality\n",
       "text.qva"},
      {"E2", "[Samples]\nlayout = influx\nfield = value\nquality = quality\n", "text.qva"},
      {"E3", "[Samples]\nlayout = influx\nmeasurement = line3\nfields are tags = true\n",
       "good.qva"},
  };
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    WriteFile(dir / "source.ini", layout.description);
    for (const ExportCase& c : ComparisonCases()) {
      SCOPED_TRACE(c.name);
      // The archive gets the login as well, to make the user line of both logs the same.
      const RunOutput file = RunQuorvel(dir.path(), layout.archive, login, c);
      const RunOutput influx =
          RunQuorvel(dir.path(), database.Uri(), "source=source.ini\r\n" + login, c);
      EXPECT_EQ(file.exit_status, 0);
      EXPECT_EQ(influx.exit_status, 0) << (influx.log.empty() ? "" : influx.log.back());
      EXPECT_EQ(influx.log, file.log);
      EXPECT_EQ(influx.files, file.files);
      EXPECT_EQ(influx.files.size(), c.tags.size());
      // The log is that of the InfluxDB run, the later of the two, which had the password in its
      // settings.
      EXPECT_EQ(ReadFile(dir / "quorvel.log").find(database.server().password), std::string::npos);
    }
  }
}

// The server goes down in the middle of a tag: the run fails at once with
// the reason on one line, the tag's rows kept in its .part.
TEST(PlantTablesFaultTest, InfluxDbStoppedInTheMiddleOfATagFailsTheRunAtOnce) {
  TempDir dir;
  test_support::PrivateInfluxServer server;
  const test_support::InfluxTestDatabase database(server.server());
  std::string lines = "process,tag=Small value=1 1518609600000000000\n";
  // 400,000 points, 100 ms apart, from midnight to 11:06:39.9 UTC on 14 February 2018. Six zeros
  // make nanoseconds of the milliseconds.
  for (int i = 0; i < 400'000; ++i) {
    lines += "process,tag=Big value=" + std::to_string(i) + " " +
             std::to_string(1518566400000LL + i * 100) + "000000\n";
  }
  database.Write(lines);
  WriteFile(dir / "source.ini",
            "[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\n");
  // SIGKILL ends the server without a shutdown, so the connection breaks in the middle of an
  // answer.
  ServerStopperAtPartFile stopper([&server] { server.Signal(SIGKILL); }, dir / "out", 1'000'000);
  const auto started = std::chrono::steady_clock::now();
  const RunOutput run =
      RunQuorvel(dir.path(), database.Uri(), "source=source.ini\r\n" + InfluxLogin(server.server()),
                 ExportCase{"", "samplingMode=RawByTime\r\n", {"Small", "Big"}}, "201802140000",
                 "201802150000");
  stopper.Finish();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_FALSE(run.log.empty());
  const std::string prefix = kUnhandled + std::string("InfluxDB server 127.0.0.1 port ") +
                             std::to_string(server.server().port) + ": ";
  EXPECT_TRUE(run.log.back().starts_with(prefix) && run.log.back().size() > prefix.size())
      << run.log.back();
  // As in the other stop tests, the unfinished Big sorts before the finished Small, and both must
  // be there.
  ASSERT_EQ(run.files.size(), 2u);
  EXPECT_EQ(run.files.begin()->first, "Big.csv.part");
  EXPECT_GT(run.files.begin()->second.size(), 1'000'000u);
  EXPECT_EQ(std::next(run.files.begin())->first, "Small.csv");
}
#endif

}  // namespace
}  // namespace quorvel::e2e
