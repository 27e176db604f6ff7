/*
 * Checks how a plant's own tables are read through a source description, against a real PostgreSQL
 * database and, for the collations, through psqlodbc too. A test makes its tables with SQL, opens
 * a session on a description written as INI text, and compares rows, errors, reports or warnings
 * with exact text. The last tests leave the database out and check the reading of time zone files
 * and the conversion between local time and UTC. The Berlin tests copy or read the host's own zone
 * file, so they need one at /usr/share/zoneinfo.
 */
#include "src/historian/tables/tables_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/tables/testing/open_tables.h"
#include "src/historian/tables/zone_rules.h"
#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using Rows = std::vector<std::string>;

// Both ends belong to the window: a sample at 2018-02-15 00:00:00 is still returned, one a second
// later is not. Tests that pass no window of their own need their samples on this day.
constexpr char kWindow[] = "TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00'";

// A database of the test cluster with a plant's tables, and sessions that
// read them as a description says.
class TablesTest : public ::testing::Test {
 protected:
  // Runs on the fixture's own connection, not on a session's, so it can create and fill what a
  // session only reads. It has to run before Open, which checks the described tables and columns
  // against the catalog.
  void Tables(const std::string& sql) { database_.Execute(sql); }

  std::unique_ptr<ProviderSession> Open(const std::string& description) {
    return test_support::OpenPgTables(env_, database_, description);
  }

  // The same through psqlodbc.
  std::unique_ptr<ProviderSession> OpenOdbc(const std::string& description) {
    // Stored under its full path but named source.ini in the target; messages carry the name as
    // the target gives it.
    env_.AddFile("/work/source.ini", description);
    // The user goes into the target and not into the connection string: ConnectOdbc adds the login
    // itself and refuses a string that ends up giving the user twice.
    ConnectionTarget target{
        "odbc:Driver={PostgreSQL Unicode};Servername=" + database_.server().host +
            ";Port=" + std::to_string(database_.server().port) + ";Database=" + database_.name(),
        database_.server().user, ""};
    target.source = "source.ini";
    // The opener is a temporary, which is fine because the session keeps its reference to env_ and
    // not to the opener.
    return MakeOdbcTablesOpener(env_)(target);
  }

  // Opens the description for its error alone. A description that opens after all gives "no
  // error", which then shows up as the actual value in the failed comparison.
  std::string OpenError(const std::string& description) {
    try {
      Open(description);
    } catch (const Error& e) {
      return e.description();
    }
    return "no error";
  }

  // Builds the query text a client would send and returns one string for each row, its columns
  // joined by " | " and each value preceded by its type, as in "time 2018-02-14 00:00:00 | double
  // 1 | int32 192". The tag is put in without quotes, as it stands.
  Rows Query(ProviderSession& session, const std::string& tag,
             const std::string& columns = "TimeStamp, Value, Quality",
             const std::string& window = kWindow) {
    std::unique_ptr<Recordset> rows =
        session.Execute("SELECT " + columns + " FROM ihRawData WHERE Direction = 'Forward' AND " +
                        window + " AND TagName = " + tag);
    return ReadAllRows(*rows);
  }

  // Sessions hold a reference to this environment. The tests keep them in local variables, so they
  // are gone before the fixture's members are.
  FakeEnv env_;
  test_support::TestDatabase database_;
};

// Every SQL type a value column may have gives its value type; the values
// come as an archive's do.
TEST_F(TablesTest, AValueColumnsSqlTypeGivesItsTagsValueType) {
  // The literals sit at the edges of their types. Eighteen digits are the most that fit int64
  // whatever their value, as its maximum is 9223372036854775807, so numeric(18,0) is taken. The
  // char(4) case keeps the blanks PostgreSQL pads with, and the last case shows that a NULL comes
  // as a null value, not as a missing row.
  const struct {
    const char* sql_type;
    const char* literal;
    const char* expected;
  } kCases[] = {
      {"real", "1.5", "float 1.5"},
      {"double precision", "0.1", "double 0.1"},
      {"smallint", "-32768", "int16 -32768"},
      {"integer", "2147483647", "int32 2147483647"},
      {"bigint", "-9223372036854775808", "int64 -9223372036854775808"},
      {"numeric(18,0)", "999999999999999999", "int64 999999999999999999"},
      {"boolean", "true", "true"},
      {"text", "'caf\xc3\xa9'", "text 'caf\xc3\xa9'"},
      {"varchar(8)", "'open'", "text 'open'"},
      {"char(4)", "'ab'", "text 'ab  '"},
      {"timestamptz", "'2018-01-01 00:00:00.000001+00'", "time 2018-01-01 00:00:00.000001"},
      {"double precision", "NULL", "null"},
  };
  // Each case has a table of its own because the value type follows from the column's declared
  // type, not from the values in it.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const std::string table = "t" + std::to_string(i);
    Tables("CREATE TABLE " + table + " (tag text, ts timestamptz, v " + kCases[i].sql_type +
           "); INSERT INTO " + table + " VALUES ('T', '2018-02-14 06:00:00+00', " +
           kCases[i].literal + ");");
  }
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].sql_type);
    const auto session =
        Open("[Samples]\ntable=t" + std::to_string(i) + "\ntag=tag\ntime=ts\nvalue=v\n");
    // The descriptions name no quality column, and such a source gives every sample the text 'Good
    // NonSpecific'.
    EXPECT_EQ(Query(*session, "T", "Value, Quality"),
              Rows{std::string(kCases[i].expected) + " | text 'Good NonSpecific'"});
  }
}

TEST_F(TablesTest, TypesThatFitNoValueTypeAndMissingNamesAreRefusedByName) {
  // The columns differ in one respect each: numeric(10,2) has decimals, numeric(19,0) can exceed
  // int64, ms is a time only with a unit, and local is one only with a zone. Column q can hold a
  // value but not a quality, since real is accepted for the one and not for the other.
  Tables(
      "CREATE TABLE s (tag text, ts timestamptz, ms bigint, local timestamp, amount numeric(10,2), "
      "doc json, raw bytea, wide numeric(19,0), q real);");
  const std::string head = "[Samples]\ntable=s\ntag=tag\n";
  // The cases with S and Ms show that names are looked up as written. An unquoted SQL identifier
  // would be folded to lower case and find s and ms; a name in a description does not.
  const struct {
    std::string description;
    std::string message;
  } kCases[] = {
      {head + "time=ts\nvalue=amount\n",
       "source source.ini line 5: the value column amount has the type numeric(10,2), which fits "
       "no value type; accepted: real, double precision, smallint, integer, bigint, numeric(p,0) "
       "with p <= 18, boolean, text, varchar, char, timestamp with time zone"},
      {head + "time=ts\nvalue=doc\n",
       "source source.ini line 5: the value column doc has the type json, which fits no value "
       "type; accepted: real, double precision, smallint, integer, bigint, numeric(p,0) with p "
       "<= 18, boolean, text, varchar, char, timestamp with time zone"},
      {head + "time=ts\nvalue=raw\n",
       "source source.ini line 5: the value column raw has the type bytea, which fits no value "
       "type; accepted: real, double precision, smallint, integer, bigint, numeric(p,0) with p "
       "<= 18, boolean, text, varchar, char, timestamp with time zone"},
      {head + "time=ts\nvalue=wide\n",
       "source source.ini line 5: the value column wide has the type numeric(19,0), which fits "
       "no value type; accepted: real, double precision, smallint, integer, bigint, numeric(p,0) "
       "with p <= 18, boolean, text, varchar, char, timestamp with time zone"},
      {head + "time=ts\nvalue=ms\nquality=q\n",
       "source source.ini line 6: the quality column q has the type real, which fits no value "
       "type; accepted: smallint, integer, bigint, numeric(p,0) with p <= 18, text, varchar, "
       "char"},
      {head + "time=ms\nvalue=ms\n",
       "source source.ini line 4: the time column ms is an integer (bigint) and needs its unit; "
       "accepted: time unit = s, ms or us"},
      {head + "time=local\nvalue=ms\n",
       "source source.ini line 4: the time column local is a time stamp without time zone and "
       "needs its zone; accepted: time zone = an IANA name (Europe/Berlin) or UTC"},
      {head + "time=ts\ntime unit=ms\nvalue=ms\n",
       "source source.ini line 5: the time column ts (timestamp with time zone) holds instants "
       "and takes neither a time unit nor a time zone; accepted: neither key"},
      {head + "time=doc\nvalue=ms\n",
       "source source.ini line 4: the time column doc has the type json, which holds no time; "
       "accepted: timestamp with time zone, timestamp without time zone (with a time zone), "
       "smallint, integer or bigint (with a time unit)"},
      {"[Samples]\ntable=missing.s\ntag=tag\ntime=ts\nvalue=ms\n",
       "source source.ini line 2: table or column missing.s does not exist in the database"},
      {"[Samples]\ntable=S\ntag=tag\ntime=ts\nvalue=ms\n",
       "source source.ini line 2: table or column S does not exist in the database"},
      {head + "time=ts\nvalue=Ms\n",
       "source source.ini line 5: table or column s.Ms does not exist in the database"},
      {"[Samples]\ntable=s\ntag=tag\ntime=ts\nvalue=ms\n[Tags]\ntable=tags\nkey=id\nname=name\n",
       "source source.ini line 7: table or column tags does not exist in the database"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(OpenError(c.description), c.message);
  }
}

// The same integers are read twice, as seconds and as milliseconds, to show that the unit alone
// decides which instants they stand for. 1518566400 is 2018-02-14 00:00:00 in seconds; in
// milliseconds it is 1518566.4 seconds, which is 17 days and 13:49:26.4 after the start of 1970.
TEST_F(TablesTest, IntegerTimesCountTheirUnitAndQualitiesComeAsStored) {
  Tables(
      "CREATE TABLE r (sensor varchar(20), t bigint, reading double precision, code integer);"
      "INSERT INTO r VALUES ('Flow', 1518566400, 1, 192), ('flow', 1518588000, 2, NULL),"
      " ('Other', 1518588000, 9, 0), ('Flow', 1518652800, 3, -1), ('Flow', 1518652801, 4, 5);");
  const std::string head = "[Samples]\ntable=r\ntag=sensor\ntime=t\nvalue=reading\n";
  // Of the four rows spelled Flow or flow, two come back: 1518566400 and 1518652800 lie on the two
  // ends of the window. 1518652801 is one second past it, and 1518588000 lies inside but is
  // spelled flow.
  const auto seconds = Open(head + "time unit=s\nquality=code\n");
  // The name as written is found; rows of other spellings are not its.
  EXPECT_EQ(Query(*seconds, "Flow"), (Rows{"time 2018-02-14 00:00:00 | double 1 | int32 192",
                                           "time 2018-02-15 00:00:00 | double 3 | int32 -1"}));
  // A spelling that differs in ASCII case only is found when the name as
  // written is not.
  EXPECT_EQ(Query(*seconds, "FLOW", "TagName, Value"),
            (Rows{"text 'Flow' | double 1", "text 'Flow' | double 3"}));
  // A tag the table does not hold is an empty result, not an error.
  EXPECT_EQ(Query(*seconds, "Pressure"), Rows{});
  // Without a quality key the code column is not used and the quality is the default text. The
  // flow row would fall at 13:49:48, inside this window, and is still left out.
  const auto millis = Open(head + "time unit=ms\n");
  EXPECT_EQ(Query(*millis, "Flow", "TimeStamp, Value, Quality",
                  "TimeStamp BETWEEN '1970-01-18 13:00:00' AND '1970-01-18 14:00:00'"),
            (Rows{"time 1970-01-18 13:49:26.400000 | double 1 | text 'Good NonSpecific'",
                  "time 1970-01-18 13:50:52.800000 | double 3 | text 'Good NonSpecific'",
                  "time 1970-01-18 13:50:52.801000 | double 4 | text 'Good NonSpecific'"}));
}

// Times of the wrong unit look like an empty archive to a run (its windows
// find nothing); a dry run warns of the tags whose times lie before 1980 or
// more than a day after its own time.
TEST_F(TablesTest, ADryRunWarnsOfTimesNoPlantsHistoryHas) {
  // The latest time that passes is 36 hours after this, 2018-03-03 00:00: a day, and 12 hours for
  // a host clock behind UTC. Soon, at 2018-03-02 11:00, passes; Late, at 2018-03-03 12:00, does
  // not.
  env_.SetNow({2018, 3, 1, 12, 0, 0, 0});
  // The whole list of warnings is compared below, and SetupWarnings puts index advice into the
  // same list, so each table gets an index on its tag and time. A dry run reads the time ranges of
  // the first three tags only; a fourth tag in z could push one of these out.
  Tables(
      "CREATE TABLE r (sensor text, t bigint, reading real);"
      "CREATE INDEX ON r (sensor, t);"
      "INSERT INTO r VALUES ('Flow', 1518566400000, 1), ('Flow', 1518652800000, 2);"
      "CREATE TABLE z (sensor text, at timestamptz, reading real);"
      "CREATE INDEX ON z (sensor, at);"
      "INSERT INTO z VALUES ('Old', '1975-06-01 00:00+00', 1), ('Old', '2018-02-14 00:00+00', 2),"
      " ('Soon', '2018-03-02 11:00+00', 3), ('Late', '2018-03-03 12:00+00', 4);");
  const std::string integer = "[Samples]\ntable=r\ntag=sensor\ntime=t\nvalue=reading\n";
  const std::string stamp = "[Samples]\ntable=z\ntag=sensor\ntime=at\nvalue=reading\n";
  // One end out of bounds is enough: Old is warned of for its sample of 1975 although its last one
  // is plausible. The question about the time unit is added only where the description gives a
  // unit, so the time stamp case ends after the range.
  const struct {
    const char* name;
    std::string description;
    std::vector<std::string> warnings;
  } kCases[] = {
      {"the right unit", integer + "time unit=ms\n", {}},
      {"seconds on a column of milliseconds",
       integer + "time unit=s\n",
       {"tag Flow's times run from 50091-06-15T00:00:00Z to 50094-03-11T00:00:00Z: is 'time unit "
        "= s' right for column t?"}},
      {"microseconds on a column of milliseconds",
       integer + "time unit=us\n",
       {"tag Flow's times run from 1970-01-18T13:49:26.4Z to 1970-01-18T13:50:52.8Z: is 'time "
        "unit = us' right for column t?"}},
      {"time stamps before 1980 and more than a day ahead",
       stamp,
       {"tag Late's times run from 2018-03-03T12:00:00Z to 2018-03-03T12:00:00Z",
        "tag Old's times run from 1975-06-01T00:00:00Z to 2018-02-14T00:00:00Z"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<ProviderSession> session = Open(c.description);
    EXPECT_EQ(session->SetupWarnings(), c.warnings);
    session->Close();
  }
}

// Samples of equal time need a fixed order, or repeated reads could differ. The rows are inserted
// as 3, 1, 2 so that the order of insertion, 30, 10, 20, cannot pass for the key's order, 10, 20,
// 30; row 4 has the highest key but the earliest time and so comes first.
TEST_F(TablesTest, RowsOfOneTimeComeInTheTablesKeyOrder) {
  Tables(
      "CREATE TABLE h (seq integer PRIMARY KEY, tag text, ts timestamptz, v integer);"
      "INSERT INTO h VALUES (3, 'T', '2018-02-14 06:00+00', 30), (1, 'T', '2018-02-14 06:00+00', "
      "10), (2, 'T', '2018-02-14 06:00+00', 20), (4, 'T', '2018-02-14 05:00+00', 40);");
  const auto session = Open("[Samples]\ntable=h\ntag=tag\ntime=ts\nvalue=v\n");
  EXPECT_EQ(Query(*session, "T", "Value"), (Rows{"int32 40", "int32 10", "int32 20", "int32 30"}));
  // Backward is the exact mirror of forward: the key order within one time is reversed along with
  // the times.
  std::unique_ptr<Recordset> backward = session->Execute(
      std::string("SELECT Value FROM ihRawData WHERE Direction = 'Backward' AND ") + kWindow +
      " AND TagName = T");
  EXPECT_EQ(ReadAllRows(*backward), (Rows{"int32 30", "int32 20", "int32 10", "int32 40"}));
}

// Collations that take Mühle for Muhle and MUHLE (ICU's nondeterministic
// ones at level 1 and 2) mix no tags: names compare bytewise, by the ASCII
// case rule of each layout, on libpq and through psqlodbc alike. Layout A's
// keys are texts of the same collation; layout D's rows of one path in
// ASCII case are one tag, as the platform has it.
TEST_F(TablesTest, NondeterministicCollationsMixNoTags) {
  Tables(
      "CREATE COLLATION level1 (provider = icu, locale = 'und-u-ks-level1', deterministic = "
      "false);"
      "CREATE COLLATION level2 (provider = icu, locale = 'und-u-ks-level2', deterministic = "
      "false);");
  // The name is spelled out in UTF-8 bytes because the comparisons are bytewise. The escape ends
  // before the h, which is no hexadecimal digit.
  const std::string mill = "M\xc3\xbchle";
  // Each spelling has one sample with a value of its own, so a value in a result tells which
  // spelling it was read from.
  const std::string values = "VALUES ('" + mill +
                             "', '2018-02-14 06:00+00', 1), ('Muhle', '2018-02-14 07:00+00', 2),"
                             " ('MUHLE', '2018-02-14 08:00+00', 3)";
  for (const char* collation : {"level1", "level2", "C"}) {
    // The collation needs its schema's name because the search path is switched to the new schema
    // before the tables are made, and level1 and level2 live in public. The conversion to
    // std::string makes the comparison one of text and not of pointers.
    const std::string c = std::string(" COLLATE ") +
                          (collation == std::string("C") ? "pg_catalog" : "public") + ".\"" +
                          collation + "\"";
    // The quotes keep the capital C, which PostgreSQL would otherwise fold to c; the descriptions
    // below name the schema as C.
    const std::string schema = std::string("\"") + collation + "\"";
    // Each schema gets the same data in three layouts: b with names in its rows, a with keys into
    // tags, and the sqlth_ tables with numbered paths. The last join compares under COLLATE "C" on
    // purpose: under level1 the three spellings are equal, and three paths would match three names
    // each, giving nine rows instead of three. The times in data are in milliseconds and lie
    // within the range of the one partition.
    Tables("CREATE SCHEMA " + schema + "; SET search_path = " + schema + ";" +
           "CREATE TABLE b (sensor text" + c +
           ", ts timestamptz, v double precision);"
           "CREATE INDEX ON b (sensor, ts); INSERT INTO b " +
           values + ";" + "CREATE TABLE tags (id text" + c + ", name varchar(20)" + c +
           ");"
           "CREATE TABLE a (tag_id text" +
           c +
           ", ts timestamptz, v double precision);"
           "CREATE INDEX ON a (tag_id, ts); INSERT INTO a " +
           values + ";" +
           "INSERT INTO tags SELECT tag_id, tag_id FROM a;"
           "CREATE TABLE sqlth_te (id integer, tagpath varchar(255)" +
           c +
           ", datatype integer, created bigint, retired bigint);"
           "CREATE TABLE sqlth_partitions (pname varchar(255), drvid integer, start_time bigint,"
           " end_time bigint);"
           "INSERT INTO sqlth_partitions VALUES ('data', 1, 0, 1600000000000);"
           "CREATE TABLE data (tagid integer, intvalue bigint, floatvalue double precision,"
           " stringvalue text, datevalue timestamp, dataintegrity integer, t_stamp bigint);"
           "INSERT INTO sqlth_te SELECT row_number() OVER (ORDER BY ts), tag_id, 1, 0, NULL FROM a;"
           "INSERT INTO data SELECT e.id, NULL, a.v, NULL, NULL, 192,"
           " (extract(epoch FROM a.ts) * 1000)::bigint FROM a JOIN sqlth_te e ON e.tagpath = "
           "a.tag_id COLLATE \"C\";");
  }
  // The three functions name the schema in the description itself, so a session does not depend on
  // the search path that was set while the tables were made.
  const auto rows = [](const std::string& schema) {
    return "[Samples]\ntable=" + schema + ".b\ntag=sensor\ntime=ts\nvalue=v\n";
  };
  const auto keyed = [](const std::string& schema) {
    return "[Samples]\ntable=" + schema +
           ".a\ntag=tag_id\ntime=ts\nvalue=v\n[Tags]\ntable=" + schema +
           ".tags\nkey=id\nname=name\n";
  };
  const auto history = [](const std::string& schema) {
    return "[Samples]\nlayout=tag history\nschema=" + schema + "\n";
  };
  // The layouts differ on purpose for names that are equal in ASCII case. In rows, the spelling as
  // written wins, so Muhle gives 2; in a tag table the group is one tag, so Muhle gives the 3 of
  // MUHLE; in the tag history both paths are read together, in order of time, giving 2 and 3.
  const struct {
    std::function<std::string(const std::string&)> layout;
    std::string tag;
    Rows values;
  } kCases[] = {
      {rows, mill, {"double 1"}},
      {rows, "Muhle", {"double 2"}},
      {rows, "muhle", {"double 3"}},  // the first of MUHLE, Muhle bytewise
      {rows, "M\xc3\x9cHLE", {}},     // ü and Ü are no ASCII case pair
      {keyed, mill, {"double 1"}},
      {keyed, "Muhle", {"double 3"}},  // one tag in a tag table: the first bytewise
      {keyed, "M\xc3\x9cHLE", {}},
      {history, mill, {"double 1"}},
      {history, "muhle", {"double 2", "double 3"}},
      {history, "M\xc3\x9cHLE", {}},
  };
  // Three collations, two drivers and ten cases make 60 sessions, so the trace names the driver,
  // the tag and the description. The C collation is the control: the results have to be the same
  // under all three.
  for (const char* collation : {"level1", "level2", "C"}) {
    for (const bool odbc : {false, true}) {
      for (const auto& c : kCases) {
        const std::string description = c.layout(collation);
        SCOPED_TRACE(std::string(odbc ? "odbc " : "libpq ") + c.tag + "\n" + description);
        const auto session = odbc ? OpenOdbc(description) : Open(description);
        EXPECT_EQ(Query(*session, c.tag, "Value"), c.values);
      }
    }
  }
}

// Names in columns or in a tag table that differ in ASCII case only are one
// tag, read from the first bytewise whichever is asked for; a check counts
// them once and names them.
TEST_F(TablesTest, CaseOnlyDuplicatesAreOneTagReadFromTheFirstBytewise) {
  // The quotes around flow and Flow keep them two columns; unquoted, both would be flow and the
  // table could not be made. Capitals come before small letters bytewise, so Flow precedes flow,
  // and FIC101 precedes Fic101 and fic101.
  Tables(
      "CREATE TABLE w (at timestamptz, \"flow\" real, \"Flow\" real, \"Level\" real);"
      "INSERT INTO w VALUES ('2018-02-14 06:00+00', 2, 1, 3);"
      "CREATE TABLE tags (id integer, name text);"
      "INSERT INTO tags VALUES (1, 'fic101'), (2, 'FIC101'), (3, 'Fic101'), (4, 'Level');"
      "CREATE TABLE s (tag_id integer, ts timestamptz, v real);"
      "INSERT INTO s VALUES (1, '2018-02-14 06:00+00', 1), (2, '2018-02-14 06:00+00', 2),"
      " (3, '2018-02-14 06:00+00', 3), (4, '2018-02-14 06:00+00', 4);");
  const std::string wide = "[Samples]\nlayout=wide\ntable=w\ntime=at\n";
  const std::string keyed =
      "[Samples]\ntable=s\ntag=tag_id\ntime=ts\nvalue=v\n[Tags]\ntable=tags\nkey=id\nname=name\n";
  // Even a name that exists exactly as asked is read from the first of its group: flow gives the 1
  // of Flow, and Fic101, which has key 3, gives the 2 of FIC101. The TagName column returns the
  // name read from, not the one asked for.
  const struct {
    std::string description;
    std::string tag;
    Rows values;
  } kCases[] = {
      {wide, "Flow", {"text 'Flow' | float 1"}},
      {wide, "flow", {"text 'Flow' | float 1"}},
      {wide, "FLOW", {"text 'Flow' | float 1"}},
      {keyed, "fic101", {"text 'FIC101' | float 2"}},
      {keyed, "Fic101", {"text 'FIC101' | float 2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag + "\n" + c.description);
    EXPECT_EQ(Query(*Open(c.description), c.tag, "TagName, Value"), c.values);
  }
  // Both sources hold a group of equal names and Level, hence 2 tags, although w has three value
  // columns and tags has four rows.
  const struct {
    std::string description;
    std::string count;
    std::string warning;
  } kChecks[] = {
      {wide, "source     : layout wide, 2 tags",
       "source source.ini: the tag names Flow and flow differ in ASCII case only: they are one "
       "tag, read from Flow"},
      {keyed, "source     : layout rows, 2 tags",
       "source source.ini: the tag names FIC101, Fic101 and fic101 differ in ASCII case only: "
       "they are one tag, read from FIC101"},
  };
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.description);
    const auto session = Open(c.description);
    const std::vector<std::string> report = session->SetupReport();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.front(), c.count);
    const std::vector<std::string> warnings = session->SetupWarnings();
    // The warning is looked for in the list and not compared with all of it: these tables have no
    // index, and advice about that may stand beside it.
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end())
        << ::testing::PrintToString(warnings);
  }
}

// A time without a zone in Europe/Berlin: the repeated autumn hour is read
// as its first instant, the skipped spring hour with the offset before the
// change.
TEST_F(TablesTest, TimesWithoutAZoneAreReadInTheirZone) {
  // The sessions read zone files through the fake environment, so the host's file is copied into
  // it under the same path.
  const std::unique_ptr<Env> host = MakeHostEnv("tables_test");
  env_.AddFile("/usr/share/zoneinfo/Europe/Berlin",
               host->ReadFile("/usr/share/zoneinfo/Europe/Berlin"));
  Tables(
      "CREATE TABLE w (tag text, at timestamp, v integer);"
      "INSERT INTO w VALUES ('T', '2018-10-28 01:30', 1), ('T', '2018-10-28 02:30', 2),"
      " ('T', '2018-10-28 03:30', 3), ('T', '2018-03-25 02:30', 4), ('T', '2018-07-01 12:00', 5);");
  const auto session =
      Open("[Samples]\ntable=w\ntag=tag\ntime=at\nvalue=v\ntime zone=Europe/Berlin\n");
  // Berlin is two hours ahead of UTC until the change and one hour after it. So 01:30 is 23:30 of
  // the day before, 02:30 is taken in its first pass as 00:30, and 03:30 is 02:30; the hour
  // between the last two is the one repeated.
  EXPECT_EQ(Query(*session, "T", "TimeStamp, Value",
                  "TimeStamp BETWEEN '2018-10-27 22:00:00' AND '2018-10-28 04:00:00'"),
            (Rows{"time 2018-10-27 23:30:00 | int32 1", "time 2018-10-28 00:30:00 | int32 2",
                  "time 2018-10-28 02:30:00 | int32 3"}));
  // 02:30 did not exist on that day. With the winter offset of one hour it becomes 01:30 UTC,
  // which is half an hour after the change; the July sample takes the summer offset, two hours.
  EXPECT_EQ(Query(*session, "T", "TimeStamp, Value",
                  "TimeStamp BETWEEN '2018-03-25 00:00:00' AND '2018-07-02 00:00:00'"),
            (Rows{"time 2018-03-25 01:30:00 | int32 4", "time 2018-07-01 10:00:00 | int32 5"}));
  // An unknown zone is refused on opening, with the line of its key, and not at the first query.
  EXPECT_EQ(OpenError("[Samples]\ntable=w\ntag=tag\ntime=at\nvalue=v\ntime zone=Mars/Olympus\n"),
            "source source.ini line 6: unknown time zone 'Mars/Olympus'; accepted: an IANA name "
            "(Europe/Berlin) or UTC");
  // The test adds no zone file for UTC. The same noon that was 10:00 in Berlin's zone is now
  // 12:00.
  const auto utc = Open("[Samples]\ntable=w\ntag=tag\ntime=at\nvalue=v\ntime zone=UTC\n");
  EXPECT_EQ(Query(*utc, "T", "TimeStamp, Value",
                  "TimeStamp BETWEEN '2018-07-01 00:00:00' AND '2018-07-02 00:00:00'"),
            Rows{"time 2018-07-01 12:00:00 | int32 5"});
}

// Quorvel only reads: a login that may only SELECT the described tables
// reads them, and the session leaves nothing behind in the database.
TEST_F(TablesTest, ALoginThatMayOnlySelectTheTablesIsEnough) {
  // The login gets USAGE on the one schema and SELECT on the two tables, and public is closed to
  // it. Should a session come to need anything more, such as a table of its own, this is the test
  // that fails.
  Tables(
      "CREATE SCHEMA history;"
      "CREATE TABLE history.tags (id integer PRIMARY KEY, name text);"
      "CREATE TABLE history.samples (tag_id integer, ts timestamptz, value real, status text,"
      " PRIMARY KEY (tag_id, ts));"
      "INSERT INTO history.tags VALUES (1, 'Flow');"
      "INSERT INTO history.samples VALUES (1, '2018-02-14 06:00+00', 1.5, 'Good');"
      "DROP ROLE IF EXISTS plant_reader; CREATE ROLE plant_reader LOGIN;"
      "REVOKE ALL ON SCHEMA public FROM PUBLIC;"
      "GRANT USAGE ON SCHEMA history TO plant_reader;"
      "GRANT SELECT ON history.tags, history.samples TO plant_reader;");
  // Counts the relations outside the system's two schemas. Temporary tables would be counted too,
  // as they live in schemas of their own.
  const std::string before = database_.QueryValue(
      "SELECT count(*) FROM pg_catalog.pg_class WHERE relnamespace <> "
      "'pg_catalog'::regnamespace AND relnamespace <> 'information_schema'::regnamespace");
  // The target is built by hand because the fixture's Open takes a description only, and this
  // session has to log in as plant_reader.
  env_.AddFile("/work/source.ini",
               "[Samples]\ntable=history.samples\ntag=tag_id\ntime=ts\nvalue=value\n"
               "quality=status\n[Tags]\ntable=history.tags\nkey=id\nname=name\n");
  PostgresOptions options;
  options.connect_wait_seconds = 0;
  ConnectionTarget target{database_.SocketUri(), "plant_reader", ""};
  target.source = "source.ini";
  const auto session = MakeTablesOpener(env_, options)(target);
  EXPECT_EQ(Query(*session, "FLOW", "TagName, Value, Quality"),
            Rows{"text 'Flow' | float 1.5 | text 'Good'"});
  session->Close();
  EXPECT_EQ(
      database_.QueryValue(
          "SELECT count(*) FROM pg_catalog.pg_class WHERE relnamespace <> "
          "'pg_catalog'::regnamespace AND relnamespace <> 'information_schema'::regnamespace"),
      before);
  // A role belongs to the whole cluster and outlives this database, so the test removes it. DROP
  // OWNED comes first because it takes back the grants, and PostgreSQL refuses to drop a role that
  // still holds some.
  database_.Execute("DROP OWNED BY plant_reader; DROP ROLE plant_reader;");
}

// Both changes happen at 01:00 UTC. In autumn the clock goes from 03:00 back to 02:00, so local
// times from the change plus one hour up to the change plus two occur twice; in spring it jumps
// from 02:00 to 03:00, and the same span does not occur at all.
TEST(ZoneRulesTest, ChangesOfBerlinReadLocalTimesByTheRuleBeforeTheChange) {
  const std::unique_ptr<Env> host = MakeHostEnv("tables_test");
  const std::optional<tables::ZoneRules> berlin =
      tables::ZoneRules::FromTzif(host->ReadFile("/usr/share/zoneinfo/Europe/Berlin"));
  ASSERT_TRUE(berlin.has_value());
  constexpr std::int64_t kHour = 3'600'000'000;
  const std::int64_t autumn_change = 1'540'688'400'000'000;  // 2018-10-28 01:00 UTC
  const std::int64_t spring_change = 1'521'939'600'000'000;  // 2018-03-25 01:00 UTC
  // A local time is written here as microseconds since 1970 as if the clock showed UTC. In the
  // repeated hour, 02:30 is the autumn change plus 1.5 hours; less the summer offset of two hours,
  // that is half an hour before the change.
  const struct {
    const char* what;
    std::int64_t local_us;
    std::int64_t utc_us;
  } kCases[] = {
      {"before the autumn hour", autumn_change + kHour - 1, autumn_change - kHour - 1},
      {"in the repeated hour: its first instant", autumn_change + kHour + kHour / 2,
       autumn_change - kHour / 2},
      {"after the repeated hour", autumn_change + 2 * kHour, autumn_change + kHour},
      {"in the skipped hour: the offset before", spring_change + kHour + kHour / 2,
       spring_change + kHour / 2},
      {"after the skipped hour", spring_change + 2 * kHour, spring_change},
      {"in winter", 0, -kHour},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(berlin->UtcFromLocal(c.local_us), c.utc_us);
  }
  // The other direction has no doubt in it: the last microsecond before the change still has two
  // hours added, the change itself only one. Local time thus steps back by an hour, the value
  // max_step_us gives.
  EXPECT_EQ(berlin->LocalFromUtc(autumn_change - 1), autumn_change + 2 * kHour - 1);
  EXPECT_EQ(berlin->LocalFromUtc(autumn_change), autumn_change + kHour);
  EXPECT_EQ(berlin->max_step_us(), kHour);
  EXPECT_FALSE(tables::ZoneRules::FromTzif("TZif2 but short").has_value());
}

// A version 1 zone file's header with these counts (isut, isstd, leap,
// time, type, chars), followed by `body`.
std::string TzifFile(const std::array<std::uint32_t, 6>& counts, std::string_view body) {
  // The header of a zone file is 44 bytes: the four letters, a version byte and 15 reserved bytes,
  // which are the 16 zeros, and then six counts of four bytes each. A zero version byte means
  // version 1.
  std::string bytes = "TZif";
  bytes.append(16, '\0');
  for (const std::uint32_t count : counts) {
    // The format stores numbers with the highest byte first, so 0x2AAAAAAB is written as 2A AA AA
    // AB whatever the host's own byte order.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(count >> shift);
  }
  bytes += body;
  return bytes;
}

// Regression: counts whose sizes overflowed 32 bits made a damaged zone
// file look long enough, and its offsets were read beyond its end.
TEST(ZoneRulesTest, ZoneFilesShorterThanTheirCountsAreRefused) {
  // A type takes 6 bytes, and 0x2AAAAAAB of them take 4294967298, which is 2 in 32 bits, just the
  // length of "ab". A version 1 time takes 4 bytes, and 0x40000000 of them wrap to 0. The third
  // case wraps nothing: two types need 12 bytes and there are 6.
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"types whose size wraps", TzifFile({0, 0, 0, 0, 0x2AAAAAAB, 0}, "ab")},
      {"times whose size wraps", TzifFile({0, 0, 0, 0x40000000, 1, 0}, std::string(6, '\0'))},
      {"more types than bytes", TzifFile({0, 0, 0, 0, 2, 0}, std::string(6, '\0'))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(tables::ZoneRules::FromTzif(c.bytes).has_value());
  }
  // The counterpart to the refusals: one type with its 6 bytes is accepted, so the cases above
  // fail for their counts and not for the header TzifFile writes.
  EXPECT_TRUE(
      tables::ZoneRules::FromTzif(TzifFile({0, 0, 0, 0, 1, 0}, std::string(6, '\0'))).has_value());
}

}  // namespace
}  // namespace quorvel
