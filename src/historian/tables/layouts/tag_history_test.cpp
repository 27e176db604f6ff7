// The tag history layout against tables written as the SCADA platform
// writes them: a tag table, a table of partitions and a data table for
// each month (and driver).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/tables/tables_provider.h"
#include "src/historian/tables/testing/open_tables.h"
#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using Rows = std::vector<std::string>;

// Appended to a CREATE TABLE and a name. The key allows one row for a tag id and time in a table,
// so two samples of id 4 at the same time need two tables, as the 13:00 ones in SetUp have.
constexpr char kDataColumns[] =
    " (tagid integer, intvalue bigint, floatvalue double precision, stringvalue varchar(255), "
    "datevalue timestamp, dataintegrity integer, t_stamp bigint, PRIMARY KEY (tagid, t_stamp))";

// Feb and March 2018 of driver 1, March of driver 2; the tag Flow was
// retired on 2018-03-01 06:00 and added again (id 4) at 12:00.
constexpr char kTables[] = R"sql(
CREATE TABLE sqlth_te (id serial PRIMARY KEY, tagpath varchar(255), scid integer,
  datatype integer, querymode integer, created bigint, retired bigint);
CREATE TABLE sqlth_partitions (pname varchar(255), drvid integer, start_time bigint,
  end_time bigint, blocksize integer, flags integer);
INSERT INTO sqlth_te (id, tagpath, scid, datatype, querymode, created, retired) VALUES
  (1, 'line/flow', 1, 1, 3, 1517443200000, 1519884000000),
  (2, 'line/count', 1, 0, 3, 1517443200000, NULL),
  (3, 'line/state', 1, 2, 3, 1517443200000, NULL),
  (4, 'line/Flow', 1, 1, 3, 1519905600000, NULL),
  (5, 'line/changed', 1, 3, 3, 1517443200000, NULL);
INSERT INTO sqlth_partitions VALUES
  ('sqlt_data_1_2018_02', 1, 1517443200000, 1519862400000, 86400000, 0),
  ('sqlt_data_1_2018_03', 1, 1519862400000, 1522540800000, 86400000, 0),
  ('sqlt_data_2_2018_03', 2, 1519862400000, 1522540800000, 86400000, 0),
  ('sqlt_data_1_2018_01', 1, 1514764800000, 1517443200000, 86400000, 0);
)sql";

// Fills a database with the tables above before each test and opens sessions on it. A test that
// adds or drops tables does so before it calls Open.
class TagHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.Execute(kTables);
    // The fourth partition listed in kTables, January 2018, gets no table here. It ends on
    // 2018-02-01, before the window that Query asks for, and every session in these tests is
    // opened with that entry present or with the whole partition table dropped.
    for (const char* table :
         {"sqlt_data_1_2018_02", "sqlt_data_1_2018_03", "sqlt_data_2_2018_03"}) {
      database_.Execute(std::string("CREATE TABLE ") + table + kDataColumns);
    }
    // 2018-02-28 23:00, 2018-03-01 01:00 and 07:00 (id 1, after it was
    // retired), 13:00 (id 4).
    database_.Execute(
        "INSERT INTO sqlt_data_1_2018_02 (tagid, floatvalue, dataintegrity, t_stamp) VALUES "
        "(1, 1.5, 192, 1519858800000);"
        "INSERT INTO sqlt_data_1_2018_03 (tagid, floatvalue, dataintegrity, t_stamp) VALUES "
        "(1, 2.5, 192, 1519866000000), (1, 9.5, 192, 1519887600000), "
        "(4, 3.5, 0, 1519909200000);"
        "INSERT INTO sqlt_data_1_2018_03 (tagid, intvalue, dataintegrity, t_stamp) VALUES "
        "(2, -7, 192, 1519866000123);"
        "INSERT INTO sqlt_data_1_2018_03 (tagid, stringvalue, dataintegrity, t_stamp) VALUES "
        "(3, 'open', 192, 1519866000000);"
        "INSERT INTO sqlt_data_1_2018_03 (tagid, datevalue, dataintegrity, t_stamp) VALUES "
        "(5, '2018-01-01 12:00:00.5', 192, 1519866000000);"
        "INSERT INTO sqlt_data_2_2018_03 (tagid, floatvalue, dataintegrity, t_stamp) VALUES "
        "(4, 42, 192, 1519909200000);");
  }

  // The session works on the fixture's own env_ and database_, so it must not outlive the test.
  std::unique_ptr<ProviderSession> Open(const std::string& description) {
    return test_support::OpenPgTables(env_, database_, description);
  }

  // The window runs from 2018-02-28 to 2018-03-02 and so crosses the end of the February partition
  // at 2018-03-01 00:00. A query for a tag in both months has to join rows of several tables.
  static Rows Query(ProviderSession& session, const std::string& direction, const std::string& tag,
                    const std::string& columns = "TimeStamp, Value, Quality") {
    std::unique_ptr<Recordset> rows = session.Execute(
        "SELECT " + columns + " FROM ihRawData WHERE Direction = '" + direction +
        "' AND TimeStamp BETWEEN '2018-02-28 00:00:00' AND '2018-03-02 00:00:00' AND TagName = " +
        tag);
    return ReadAllRows(*rows);
  }

  FakeEnv env_;
  test_support::TestDatabase database_;
};

TEST_F(TagHistoryTest, AWindowReadsEveryPartitionAndEveryRowOfTheTagInOrder) {
  const auto session = Open("[Samples]\nlayout = tag history\n");
  // Ids 1 and 4 differ in ASCII case only and count as one tag. The first row is from February,
  // the second from March, both under id 1. The two at 13:00 are both of id 4, 3.5 from driver 1
  // and 42 from driver 2, so equal times keep a fixed order too.
  const Rows forward = {"time 2018-02-28 23:00:00 | double 1.5 | int32 192",
                        "time 2018-03-01 01:00:00 | double 2.5 | int32 192",
                        "time 2018-03-01 13:00:00 | double 3.5 | int32 0",
                        "time 2018-03-01 13:00:00 | double 42 | int32 192"};
  // The sample of id 1 after its retirement is no sample of the tag; the
  // newest row names it.
  EXPECT_EQ(Query(*session, "Forward", "LINE/FLOW"), forward);
  // Backward must be the exact reverse, the two rows of 13:00 included: 42 comes before 3.5.
  EXPECT_EQ(Query(*session, "Backward", "line/flow"), Rows(forward.rbegin(), forward.rend()));
  // Four rows with the same name, though two of them are stored under id 1, whose path is spelled
  // line/flow.
  EXPECT_EQ(Query(*session, "Forward", "line/flow", "TagName"), Rows(4, "text 'line/Flow'"));
  // The limit holds for the tag as a whole and not for each partition: the two newest rows lie in
  // two tables, and a limit applied to each table alone would give more than two.
  std::unique_ptr<Recordset> limited = session->Execute(
      "SELECT Value FROM ihRawData WHERE samplingMode = 'RawByNumber' AND numberOfSamples = 2 AND "
      "Direction = 'Backward' AND TimeStamp BETWEEN '2018-02-28 00:00:00' AND "
      "'2018-03-02 00:00:00' AND TagName = line/flow");
  EXPECT_EQ(ReadAllRows(*limited), (Rows{"double 42", "double 3.5"}));
}

// Datatype 0 is read from intvalue, 2 from stringvalue and 3 from datevalue; the window test
// covers datatype 1 and floatvalue.
TEST_F(TagHistoryTest, DatatypesGiveTheValueTypesAndUnknownTagsAreNotHeld) {
  const auto session = Open("[Samples]\nlayout = tag history\n");
  // t_stamp counts milliseconds: 1519866000123 is 01:00:00 and 123 ms, shown as .123000 in
  // microseconds.
  EXPECT_EQ(Query(*session, "Forward", "line/count"),
            Rows{"time 2018-03-01 01:00:00.123000 | int64 -7 | int32 192"});
  EXPECT_EQ(Query(*session, "Forward", "line/state", "Value"), Rows{"text 'open'"});
  // The value is a time of its own, in January and outside the window. Only t_stamp decides
  // whether the row is read.
  EXPECT_EQ(Query(*session, "Forward", "line/changed", "Value"),
            Rows{"time 2018-01-01 12:00:00.500000"});
  // Execute must return a recordset for a tag that no row names, and say so through its presence
  // instead of throwing.
  std::unique_ptr<Recordset> unknown = session->Execute(
      "SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN '2018-02-28 00:00:00' AND "
      "'2018-03-02 00:00:00' AND TagName = line/pressure");
  EXPECT_EQ(unknown->tag_presence(), TagPresence::kNotHeld);
}

// Of the four rows that the same window gives without a driver, the one from driver 2's table is
// left.
TEST_F(TagHistoryTest, ADriverReadsOnlyItsPartitions) {
  const auto session = Open("[Samples]\nlayout = tag history\ndriver = 2\n");
  EXPECT_EQ(Query(*session, "Forward", "line/flow", "Value"), Rows{"double 42"});
}

// Partition names come from the database: they are quoted too, and one
// that names no table (dropped by retention) is left out.
TEST_F(TagHistoryTest, PartitionNamesAreQuotedAndMissingOnesLeftOut) {
  // Within a quoted SQL identifier a quote is doubled, while the string put into sqlth_partitions
  // holds the plain name. Pasted without quoting, its semicolon would end the statement and its
  // dashes would turn the rest into a comment.
  database_.Execute(std::string("CREATE TABLE \"odd \"\"name\"\"; --\"") + kDataColumns +
                    ";"
                    "INSERT INTO \"odd \"\"name\"\"; --\" (tagid, floatvalue, dataintegrity, "
                    "t_stamp) VALUES (4, 5.5, 192, 1519912800000);"
                    "INSERT INTO sqlth_partitions VALUES ('odd \"name\"; --', 3, 1519862400000, "
                    "1522540800000, 0, 0), ('gone', 3, 1519862400000, 1522540800000, 0, 0);");
  // Driver 3 has two partitions over the same month. Both overlap the window, so the one called
  // gone would be read, and fail, if it weren't left out. The sample of id 4 is at 2018-03-01
  // 14:00.
  const auto session = Open("[Samples]\nlayout = tag history\ndriver = 3\n");
  EXPECT_EQ(Query(*session, "Forward", "line/flow", "Value"), Rows{"double 5.5"});
}

TEST_F(TagHistoryTest, MissingTablesAreNamed) {
  // sqlth_te stays, so the error has to name the one table that is gone.
  database_.Execute("DROP TABLE sqlth_partitions");
  try {
    // The error is due when the session opens, before any query; reaching the next line fails the
    // test.
    Open("[Samples]\nlayout = tag history\n");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.description()),
              "source source.ini: table or column sqlth_partitions does not exist in the database");
  }
}

}  // namespace
}  // namespace quorvel
