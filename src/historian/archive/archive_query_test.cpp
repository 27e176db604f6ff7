/*
 * Runs raw-data queries against small archive files written for each test and compares the rows,
 * rendered as text, with literal expectations. The ArchiveQueryTest cases share the contents that
 * SetUp writes; the ArchiveTest cases further down write their own archive and then open a session
 * on it. A condition string goes through the session to a recordset, and its cells come back as a
 * type and a value joined by " | ". Daylight saving comes from a rule set on the fake host
 * environment, so the results don't depend on the machine's own zone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "historian/archive/archive_schema.h"
#include "historian/archive/archive_test_fixture.h"

namespace quorvel {
namespace {

using Rows = std::vector<std::string>;

// Both ends fall exactly on a sample, so this selects the values 1 to 5 and leaves out the 6 a
// microsecond later. Tests put their options in front of it, joined with AND.
constexpr char kDay[] =
    "TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00' AND TagName = Flow";

// The tag Flow (double) with samples every six hours from 14 February 2018
// 00:00 to 15 February 00:00 UTC, values 1 to 5, and one sample a
// microsecond after the last. The tags stored before and after it (Before,
// After) have samples of 100 and more over the same days.
class ArchiveQueryTest : public ArchiveTest {
 protected:
  // Writes the archive, closes the builder and then opens the session, in that order, so that the
  // session starts on a finished archive.
  void SetUp() override {
    ArchiveBuilder archive(path());
    // Flow is added between two other tags so that a pass running out of its own samples in either
    // direction would show up as values of 100 or more.
    const std::int64_t before = archive.AddTag("Before", "double");
    const std::int64_t flow = archive.AddTag("Flow", "double");
    const std::int64_t after = archive.AddTag("After", "double");
    // Hours above 23 carry into the next day: 30 is 15 February 06:00. The neighbours therefore
    // have samples beyond both the last Flow sample and the end of the day window.
    for (int hour = 0; hour <= 30; hour += 3) {
      archive.AddSample(before, UtcMicros(2018, 2, 14, hour), StoredValue::Real(100 + hour));
      archive.AddSample(after, UtcMicros(2018, 2, 14, hour), StoredValue::Real(200 + hour));
    }
    // The last round passes hour 24, which is 15 February 00:00, with the value 5.
    for (int i = 0; i < 5; ++i) {
      archive.AddSample(flow, UtcMicros(2018, 2, 14, 6 * i), StoredValue::Real(i + 1));
    }
    // This sample tests the upper end of a window to the microsecond. It is also the one Flow
    // sample with a quality of its own; the others take the builder's default, read back as 'Good
    // NonSpecific'.
    archive.AddSample(flow, UtcMicros(2018, 2, 15) + 1, StoredValue::Real(6),
                      StoredValue::Text("Bad"));
    archive.Close();
    session_ = Open();
  }

  // Leaves Quality out by default to keep the expected rows short. Tests about other columns name
  // them.
  Rows Run(const std::string& conditions, const std::string& columns = "TimeStamp, Value") {
    return Query(*session_, conditions, columns);
  }

  // Held by the fixture rather than by each test, so that a test can close or destroy it while a
  // recordset is still in use.
  std::unique_ptr<ProviderSession> session_;
};

// The irregular spelling is part of the test: 'RawBynumber' with a small n, two blanks before an
// AND, and equals signs with and without blanks must be read alike. RowCount=0 sets no limit, and
// 100000 is far above the five rows there are.
TEST_F(ArchiveQueryTest, TheExportersQueryGivesTheNewestSamplesFirstWithBothEnds) {
  EXPECT_EQ(Query(*session_,
                  "RowCount=0 AND timezone=0 AND daylightsavingtime = false AND "
                  "samplingMode='RawBynumber' AND Direction = 'Backward'  AND numberOfSamples = "
                  "100000 AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00' "
                  "AND TagName = Flow"),
            (Rows{"time 2018-02-15 00:00:00 | double 5 | text 'Good NonSpecific'",
                  "time 2018-02-14 18:00:00 | double 4 | text 'Good NonSpecific'",
                  "time 2018-02-14 12:00:00 | double 3 | text 'Good NonSpecific'",
                  "time 2018-02-14 06:00:00 | double 2 | text 'Good NonSpecific'",
                  "time 2018-02-14 00:00:00 | double 1 | text 'Good NonSpecific'"}));
}

// With RawByNumber the smaller of numberOfSamples and a non-zero RowCount applies: 3 and 1 give
// one row, and so do 1 and 3. With RawByTime numberOfSamples has no effect: 1 with RowCount=0
// still gives five rows, and 1 with RowCount=2 gives two. The direction decides from which end of
// the window the rows are counted.
TEST_F(ArchiveQueryTest, LimitsKeepTheNewestBackwardAndTheOldestForward) {
  const struct {
    const char* options;
    Rows expected;
  } kCases[] = {
      {"samplingMode='RawByNumber' AND Direction='Backward' AND numberOfSamples=2",
       {"time 2018-02-15 00:00:00 | double 5", "time 2018-02-14 18:00:00 | double 4"}},
      {"samplingMode='RawByNumber' AND Direction='Forward' AND numberOfSamples=2",
       {"time 2018-02-14 00:00:00 | double 1", "time 2018-02-14 06:00:00 | double 2"}},
      {"samplingMode='RawByNumber' AND Direction='Backward' AND numberOfSamples=3 AND RowCount=1",
       {"time 2018-02-15 00:00:00 | double 5"}},
      {"samplingMode='RawByNumber' AND Direction='Forward' AND numberOfSamples=1 AND RowCount=3",
       {"time 2018-02-14 00:00:00 | double 1"}},
      {"samplingMode='RawByTime' AND Direction='Forward' AND numberOfSamples=1 AND RowCount=0",
       {"time 2018-02-14 00:00:00 | double 1", "time 2018-02-14 06:00:00 | double 2",
        "time 2018-02-14 12:00:00 | double 3", "time 2018-02-14 18:00:00 | double 4",
        "time 2018-02-15 00:00:00 | double 5"}},
      {"samplingMode='RawByTime' AND Direction='Backward' AND numberOfSamples=1 AND RowCount=2",
       {"time 2018-02-15 00:00:00 | double 5", "time 2018-02-14 18:00:00 | double 4"}},
      {"samplingMode='RawByNumber' AND Direction='Forward' AND numberOfSamples=10",
       {"time 2018-02-14 00:00:00 | double 1", "time 2018-02-14 06:00:00 | double 2",
        "time 2018-02-14 12:00:00 | double 3", "time 2018-02-14 18:00:00 | double 4",
        "time 2018-02-15 00:00:00 | double 5"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(Run(std::string(c.options) + " AND " + kDay), c.expected);
  }
}

// Goes from windows that end exactly on samples to one that lies between two samples and one that
// is reversed.
TEST_F(ArchiveQueryTest, WindowsIncludeBothEndsToTheMicrosecond) {
  EXPECT_EQ(Run("TimeStamp BETWEEN '2018-02-14 06:00:00' AND '2018-02-14 12:00:00' AND "
                "TagName = Flow"),
            (Rows{"time 2018-02-14 06:00:00 | double 2", "time 2018-02-14 12:00:00 | double 3"}));
  // The end at 00:00:01 lets in the sample at 00:00:00.000001, which also shows that the fraction
  // is printed when it isn't zero.
  EXPECT_EQ(
      Run("TimeStamp BETWEEN '2018-02-15 00:00:00' AND '2018-02-15 00:00:01' AND "
          "TagName = Flow"),
      (Rows{"time 2018-02-15 00:00:00 | double 5", "time 2018-02-15 00:00:00.000001 | double 6"}));
  // One second inside the samples at 06:00 and 12:00 on either side, so nothing is left.
  EXPECT_EQ(Run("TimeStamp BETWEEN '2018-02-14 06:00:01' AND '2018-02-14 11:59:59' AND "
                "TagName = Flow"),
            Rows{});
  // A window whose start is after its end is an empty result, not an error: RunArchiveQuery
  // returns the recordset before starting it, and an unstarted recordset is already at its end.
  EXPECT_EQ(Run("TimeStamp BETWEEN '2018-02-15 00:00:00' AND '2018-02-14 00:00:00' AND "
                "TagName = Flow"),
            Rows{});
}

// Six rows include the one just after the day. The archive holds 28 samples in all, 11 for each
// neighbour, so a pass that left its tag would give more.
TEST_F(ArchiveQueryTest, WithoutATimeBoundEverySampleComes) {
  EXPECT_EQ(Run("TagName = Flow", "Value").size(), 6u);
}

// The cursor itself runs on past the far end, and Advance stops at the first row beyond it. In the
// last two cases that is the very first row: a forward pass over 13 February meets the sample of
// 14 February 00:00, and a backward pass from 17 February meets the one just after 15 February
// 00:00. Without a window the pass has to end with the tag's own samples.
TEST_F(ArchiveQueryTest, PassesStopAtTheWindowsFarEndAndStayInTheirTag) {
  const Rows middle = {"time 2018-02-14 06:00:00 | double 2",
                       "time 2018-02-14 12:00:00 | double 3"};
  const Rows all = {"double 1", "double 2", "double 3", "double 4", "double 5", "double 6"};
  const struct {
    std::string conditions;
    std::string columns;
    Rows expected;
  } cases[] = {
      {"Direction = 'Forward' AND TimeStamp BETWEEN '2018-02-14 05:00:00' AND "
       "'2018-02-14 13:00:00' AND TagName = Flow",
       "TimeStamp, Value", middle},
      {"Direction = 'Backward' AND TimeStamp BETWEEN '2018-02-14 05:00:00' AND "
       "'2018-02-14 13:00:00' AND TagName = Flow",
       "TimeStamp, Value", Rows(middle.rbegin(), middle.rend())},
      {"Direction = 'Forward' AND TagName = Flow", "Value", all},
      {"Direction = 'Backward' AND TagName = Flow", "Value", Rows(all.rbegin(), all.rend())},
      {"Direction = 'Forward' AND TimeStamp BETWEEN '2018-02-13 00:00:00' AND "
       "'2018-02-13 23:59:59' AND TagName = Flow",
       "Value", Rows{}},
      {"Direction = 'Backward' AND TimeStamp BETWEEN '2018-02-16 00:00:00' AND "
       "'2018-02-17 00:00:00' AND TagName = Flow",
       "Value", Rows{}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.conditions, c.columns), c.expected) << c.conditions;
}

// The window is given in shown time too, so the bias has to be added to its ends to get UTC and
// subtracted again from the times delivered.
TEST_F(ArchiveQueryTest, TimezoneBiasShiftsWindowAndTimes) {
  // Shown = UTC - bias: with 60 the UTC samples 06:00 and 12:00 show as
  // 05:00 and 11:00; with -90 the 00:00 sample shows as 01:30.
  EXPECT_EQ(Run("timezone = 60 AND TimeStamp BETWEEN '2018-02-14 05:00:00' AND "
                "'2018-02-14 11:00:00' AND TagName = Flow"),
            (Rows{"time 2018-02-14 05:00:00 | double 2", "time 2018-02-14 11:00:00 | double 3"}));
  // Shown 00:00 to 07:30 is 13 February 22:30 to 14 February 06:00 UTC, so the second sample lies
  // exactly on the upper end.
  EXPECT_EQ(Run("timezone = -90 AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND "
                "'2018-02-14 07:30:00' AND TagName = Flow"),
            (Rows{"time 2018-02-14 01:30:00 | double 1", "time 2018-02-14 07:30:00 | double 2"}));
}

// The name is matched without regard to case, but the TagName column gives the stored spelling:
// asking for fLOW returns 'Flow'.
TEST_F(ArchiveQueryTest, TagsMatchWithoutRegardToCaseAndUnknownTagsGiveNoRows) {
  EXPECT_EQ(Run("TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-14 00:00:00' AND "
                "TagName = fLOW",
                "TagName, Value"),
            Rows{"text 'Flow' | double 1"});
  EXPECT_EQ(Run("TagName = Pressure"), Rows{});
  // An empty name is not malformed; it is a tag that isn't found and gives no rows.
  EXPECT_EQ(Run("TagName = "), Rows{});
  // A trailing blank is not part of an unquoted name, and quotes around a name are optional.
  EXPECT_EQ(Run("TagName = Flow "), Run("TagName = 'Flow'"));
}

// Two outcomes are accepted for each attempt: the text is taken as the name of an unknown tag and
// gives no rows, or the query is rejected with an error whose description starts with "query: ".
// An error from further down, such as one from SQLite, would lack that prefix and fail the test.
TEST_F(ArchiveQueryTest, TagNamesCannotInjectSql) {
  const char* kAttempts[] = {
      "TagName = ' OR 1=1 --",          "TagName = ''' OR 1=1 --'",
      "TagName = Flow' OR '1'='1",      "TagName = 'Flow'' OR ''1''=''1'",
      "TagName = Flow; DROP TABLE tag", "TagName = x' UNION SELECT 1, 2, 3 --",
  };
  for (const char* attempt : kAttempts) {
    SCOPED_TRACE(attempt);
    try {
      EXPECT_EQ(Run(attempt), Rows{});
    } catch (const Error& e) {
      // A quote the query dialect cannot read is rejected as malformed.
      EXPECT_EQ(std::string(e.description()).rfind("query: ", 0), 0u) << e.description();
    }
  }
  // Run after the attempts to show that the tag and its six samples are still there.
  EXPECT_EQ(Run("TagName = Flow", "Value").size(), 6u);
}

// Uses the newest sample because its quality, 'Bad', differs from the default, so the row can't be
// mistaken for one of the others.
TEST_F(ArchiveQueryTest, ColumnsComeInTheOrderNamed) {
  EXPECT_EQ(Run("Direction = 'Backward' AND RowCount = 1 AND TagName = Flow",
                "Quality, TagName, TimeStamp, Value"),
            Rows{"text 'Bad' | text 'Flow' | time 2018-02-15 00:00:00.000001 | double 6"});
}

// The tag exists, so the error can come only from the direction.
TEST_F(ArchiveQueryTest, MalformedQueriesAreRejectedBeforeReading) {
  try {
    Run("Direction = 'Sideways' AND TagName = Flow");
    // FAIL records the failure and returns without throwing an Error, so the handler below isn't
    // entered by mistake.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.description()),
              "query: Direction 'Sideways' is not Backward or Forward");
  }
}

// The same query text is executed again while the first pass is partly read. If both passes
// stepped one shared statement, the second would disturb the position of the first.
TEST_F(ArchiveQueryTest, PassesOfTheSameShapeCanRunSideBySide) {
  const std::string query = std::string("SELECT Value FROM ihRawData WHERE ") + kDay;
  std::unique_ptr<Recordset> first = session_->Execute(query);
  // A recordset already stands on its first row when Execute returns, so this moves to the value
  // 2. That is where the first pass must go on after the second has been read to its end.
  first->MoveNext();
  std::unique_ptr<Recordset> second = session_->Execute(query);
  EXPECT_EQ(ReadAllRows(*second),
            (Rows{"double 1", "double 2", "double 3", "double 4", "double 5"}));
  EXPECT_EQ(ReadAllRows(*first), (Rows{"double 2", "double 3", "double 4", "double 5"}));
  // The statements went back to the cache and serve the next pass.
  std::unique_ptr<Recordset> third = session_->Execute(query);
  EXPECT_EQ(ReadAllRows(*third).size(), 5u);
}

// The first row is loaded during Execute, but the other four are read after the session is gone.
// What the pass reads from must therefore stay alive for as long as the recordset does, not just
// the session.
TEST_F(ArchiveQueryTest, ARecordsetOutlivingItsSessionStaysReadable) {
  std::unique_ptr<Recordset> rows =
      session_->Execute(std::string("SELECT Value FROM ihRawData WHERE ") + kDay);
  session_->Close();
  session_.reset();
  EXPECT_EQ(ReadAllRows(*rows).size(), 5u);
}

// The error has to come from Execute itself, not from a later read of the recordset.
TEST_F(ArchiveQueryTest, AClosedSessionRefusesQueries) {
  session_->Close();
  EXPECT_THROW(session_->Execute(std::string("SELECT Value FROM ihRawData WHERE ") + kDay), Error);
}

// --- Daylight saving ---------------------------------------------------------

// A host zone whose daylight-saving time starts at `start_us` UTC and ends
// at `end_us`.
void SetDaylightSaving(FakeEnv& env, std::int64_t start_us, std::int64_t end_us) {
  // The bounds are captured by value because the rule is called long after this function has
  // returned. The start belongs to daylight saving and the end doesn't: at exactly `end_us` the
  // rule answers false.
  env.SetDaylightSaving([=](std::int64_t utc_seconds) {
    const std::int64_t utc_us = utc_seconds * kMicrosPerSecond;
    return utc_us >= start_us && utc_us < end_us;
  });
}

TEST_F(ArchiveQueryTest, DaylightSavingAddsTheHostsHourWhereItIsInForce) {
  // SetUp has already opened the session, so the rule must also reach a session that was open
  // before it was set.
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  // 12:00 and 18:00 UTC show an hour later; 15 February 00:00 UTC shows as
  // 01:00 and leaves the day.
  EXPECT_EQ(Run(std::string("daylightsavingtime = true AND Direction = 'Forward' AND ") + kDay),
            (Rows{"time 2018-02-14 00:00:00 | double 1", "time 2018-02-14 06:00:00 | double 2",
                  "time 2018-02-14 13:00:00 | double 3", "time 2018-02-14 19:00:00 | double 4"}));
  // Without the option the host's rule does not matter.
  EXPECT_EQ(
      Run(std::string("daylightsavingtime = false AND Direction = 'Forward' AND ") + kDay).size(),
      5u);
}

// The sample at 12:00 UTC shows as 13:00 and belongs in the window, although 12:00 is before the
// window's start. The UTC range therefore has to begin an hour earlier, at 11:30, and rows are
// then checked again by their shown time.
TEST_F(ArchiveQueryTest, DaylightSavingWindowReachesAnHourBackInUtc) {
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  EXPECT_EQ(Run("daylightsavingtime = true AND TimeStamp BETWEEN '2018-02-14 12:30:00' AND "
                "'2018-02-14 13:00:00' AND TagName = Flow"),
            Rows{"time 2018-02-14 13:00:00 | double 3"});
}

// Going backward, the first row read is 15 February 00:00 UTC, which shows as 01:00 and is
// dropped. It must not use up the limit of 1: Advance counts a row only after the window check, so
// the sample shown at 19:00 is still delivered.
TEST_F(ArchiveQueryTest, DaylightSavingLimitCountsOnlyRowsInTheWindow) {
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  EXPECT_EQ(Run(std::string("daylightsavingtime = true AND samplingMode = 'RawByNumber' AND "
                            "numberOfSamples = 1 AND Direction = 'Backward' AND ") +
                kDay),
            Rows{"time 2018-02-14 19:00:00 | double 4"});
}

// The bias takes an hour off and daylight saving puts it back, so 12:00 and 18:00 UTC show
// unchanged. The rule is asked about the UTC moment: asked about the biased 11:00, it would not
// yet be in force and the first row would be lost.
TEST_F(ArchiveQueryTest, DaylightSavingAppliesToTheBiasedTime) {
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  EXPECT_EQ(Run("timezone = 60 AND daylightsavingtime = true AND TimeStamp BETWEEN "
                "'2018-02-14 12:00:00' AND '2018-02-14 18:00:00' AND TagName = Flow"),
            (Rows{"time 2018-02-14 12:00:00 | double 3", "time 2018-02-14 18:00:00 | double 4"}));
}

// When daylight saving ends the shown clock goes back: the samples of the
// repeated hour come in the order they were taken.
TEST_F(ArchiveTest, RepeatedHourAtTheEndOfDaylightSavingKeepsTimeOrder) {
  // The three samples are at 00:30, 01:15 and 02:30 UTC. The first still gets the extra hour and
  // shows as 01:30, the second shows as 01:15 and the third as 02:30, outside the window. Shown
  // times can thus run backward within a forward pass, which is why the pass ends by UTC time and
  // not by the first shown time outside the window.
  const std::int64_t end = UtcMicros(2018, 10, 28, 1);
  {
    // The inner block destroys the builder before Open is called, in place of an explicit Close.
    ArchiveBuilder archive(path());
    const std::int64_t tag = archive.AddTag("T", "int32");
    archive.AddSample(tag, end - 30 * 60 * kMicrosPerSecond, StoredValue::Integer(1));
    archive.AddSample(tag, end + 15 * 60 * kMicrosPerSecond, StoredValue::Integer(2));
    archive.AddSample(tag, end + 90 * 60 * kMicrosPerSecond, StoredValue::Integer(3));
  }
  SetDaylightSaving(env_, 0, end);
  const auto session = Open();
  EXPECT_EQ(Query(*session,
                  "daylightsavingtime = true AND Direction = 'Forward' AND TimeStamp BETWEEN "
                  "'2018-10-28 01:00:00' AND '2018-10-28 01:59:59' AND TagName = T",
                  "TimeStamp, Value"),
            (Rows{"time 2018-10-28 01:30:00 | int32 1", "time 2018-10-28 01:15:00 | int32 2"}));
}

// --- Values --------------------------------------------------------------------

TEST_F(ArchiveTest, ValuesComeAsTheTagsTypeAndMisfitsAsErrorValues) {
  // Serves both as the time of each sample and as the base of the datetime values.
  const std::int64_t moment = UtcMicros(2018, 3, 5, 7, 9, 3);
  // Integers are accepted for float and double, but a real is not accepted for an integer type,
  // even 1.0, and text is not parsed as a number, truth value or date. Out-of-range values become
  // error values instead of being cut: 32768 for int16, 1e300 for float, 2 for bool. Negative
  // infinity passes as a float, and a stored null stays null whatever the type.
  const struct {
    const char* type;
    StoredValue stored;
    // A std::string rather than a C string, because one expectation contains a zero byte: "text
    // 'a\0b'" is built with its length of 10, so that nothing after the zero is lost.
    std::string expected;
  } kCases[] = {
      {"float", StoredValue::Real(1.5), "float 1.5"},
      {"float", StoredValue::Real(0.1), "float 0.1"},
      {"float", StoredValue::Integer(3), "float 3"},
      {"float", StoredValue::Real(1e300), "error 13"},
      {"float", StoredValue::Real(-std::numeric_limits<double>::infinity()), "float -inf"},
      {"float", StoredValue::Text("1.5"), "error 13"},
      {"double", StoredValue::Real(0.1), "double 0.1"},
      {"double", StoredValue::Integer(-2), "double -2"},
      {"double", StoredValue::Blob("\x01\x02"), "error 13"},
      {"int16", StoredValue::Integer(-32768), "int16 -32768"},
      {"int16", StoredValue::Integer(32767), "int16 32767"},
      {"int16", StoredValue::Integer(32768), "error 13"},
      {"int16", StoredValue::Real(1.0), "error 13"},
      {"int32", StoredValue::Integer(-2147483648LL), "int32 -2147483648"},
      {"int32", StoredValue::Integer(2147483648LL), "error 13"},
      {"int64", StoredValue::Integer(std::numeric_limits<std::int64_t>::max()),
       "int64 9223372036854775807"},
      {"int64", StoredValue::Text("12"), "error 13"},
      {"bool", StoredValue::Integer(0), "false"},
      {"bool", StoredValue::Integer(1), "true"},
      {"bool", StoredValue::Integer(2), "error 13"},
      {"bool", StoredValue::Text("true"), "error 13"},
      {"text", StoredValue::Text("open"), "text 'open'"},
      {"text", StoredValue::Text(""), "text ''"},
      {"text", StoredValue::Text(std::string("a\0b", 3)), std::string("text 'a\0b'", 10)},
      {"text", StoredValue::Integer(5), "error 13"},
      {"text", StoredValue::Blob("open"), "error 13"},
      {"datetime", StoredValue::Integer(moment), "time 2018-03-05 07:09:03"},
      {"datetime", StoredValue::Integer(moment + 250), "time 2018-03-05 07:09:03.000250"},
      {"datetime", StoredValue::Integer(std::numeric_limits<std::int64_t>::max()), "error 13"},
      {"datetime", StoredValue::Real(1.0), "error 13"},
      {"datetime", StoredValue::Text("2018-03-05"), "error 13"},
      {"float", StoredValue::Null(), "null"},
      {"text", StoredValue::Null(), "null"},
      {"datetime", StoredValue::Null(), "null"},
  };
  {
    ArchiveBuilder archive(path());
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      // Gives each case a tag of its own, as the type belongs to the tag. The index in the name
      // leads the later query back to its case, and the single sample means exactly one row.
      const std::int64_t tag = archive.AddTag("t" + std::to_string(i), kCases[i].type);
      archive.AddSample(tag, moment, kCases[i].stored);
    }
  }
  const auto session = Open();
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(std::string(kCases[i].type) + " -> " + kCases[i].expected);
    EXPECT_EQ(Query(*session, "TagName = t" + std::to_string(i), "Value"),
              Rows{kCases[i].expected});
  }
}

// A datetime value is converted by the rule in force at its own moment, not at the sample's. The
// bias of -60 adds an hour to both; the July sample gets another for daylight saving, so 12:00
// shows as 14:00, while 1 January 00:00 shows as 01:00. The recordset keeps a separate clock for
// each of the two.
TEST_F(ArchiveTest, DatetimeValuesAreInShownTime) {
  {
    ArchiveBuilder archive(path());
    const std::int64_t tag = archive.AddTag("Changed", "datetime");
    archive.AddSample(tag, UtcMicros(2018, 7, 1, 12), StoredValue::Integer(UtcMicros(2018, 1, 1)));
  }
  // The rule is asked in seconds, so the boundary is brought down from microseconds.
  env_.SetDaylightSaving([](std::int64_t utc_seconds) {
    return utc_seconds >= UtcMicros(2018, 3, 25) / kMicrosPerSecond;
  });
  const auto session = Open();
  // The sample time falls in daylight saving, the value does not.
  EXPECT_EQ(Query(*session, "timezone = -60 AND daylightsavingtime = true AND TagName = Changed",
                  "TimeStamp, Value"),
            Rows{"time 2018-07-01 14:00:00 | time 2018-01-01 01:00:00"});
}

// Quality doesn't follow the tag's type. Text stays text, an integer comes as int32 if it fits and
// otherwise as int64, as with 2 to the power of 40, and null stays null. Reals and blobs become
// error values.
TEST_F(ArchiveTest, QualityComesAsStored) {
  const struct {
    StoredValue stored;
    const char* expected;
  } kCases[] = {
      {StoredValue::Text("Bad SensorFailure"), "text 'Bad SensorFailure'"},
      {StoredValue::Integer(192), "int32 192"},
      {StoredValue::Integer(-1), "int32 -1"},
      {StoredValue::Integer(std::int64_t{1} << 40), "int64 1099511627776"},
      {StoredValue::Null(), "null"},
      {StoredValue::Real(1.5), "error 13"},
      {StoredValue::Blob("x"), "error 13"},
  };
  {
    // The format asks for a quality on every sample; an archive written
    // by other means may still lack one.
    std::string schema(kArchiveSchemaSql);
    // 17 is the length of the text searched for, its two blanks included. If the schema's spelling
    // changes, find returns npos and replace throws std::out_of_range, so the test can't go on
    // with the constraint still in place.
    schema.replace(schema.find("quality  NOT NULL"), 17, "quality");
    ArchiveBuilder archive(path(), schema);
    const std::int64_t tag = archive.AddTag("Q", "int32");
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      // The index is also the sample time in microseconds, so a forward pass returns the rows in
      // the order of the cases.
      archive.AddSample(tag, static_cast<std::int64_t>(i), StoredValue::Integer(0),
                        kCases[i].stored);
    }
  }
  const auto session = Open();
  const Rows rows = Query(*session, "Direction = 'Forward' AND TagName = Q", "Quality");
  // ASSERT stops the test here if the count differs, because the loop below indexes `rows` by
  // case.
  ASSERT_EQ(rows.size(), std::size(kCases));
  for (std::size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(rows[i], kCases[i].expected);
}

TEST_F(ArchiveTest, UnknownValueTypeIsAnErrorNamingTheTag) {
  {
    ArchiveBuilder archive(path());
    // Must come before the tag is added: it stops SQLite from enforcing CHECK constraints on this
    // connection, so that a type outside the known ones can be stored.
    archive.Exec("PRAGMA ignore_check_constraints = ON");
    archive.AddSample(archive.AddTag("Odd", "complex"), 0, StoredValue::Real(1));
  }
  // Opened outside the try block: an archive with such a tag still opens, and the error is
  // expected from the query that asks for the tag.
  const auto session = Open();
  try {
    // Asks for "odd" while the message must name 'Odd', the spelling stored in the archive.
    Query(*session, "TagName = odd");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.description()),
              "archive " + path() +
                  ": tag 'Odd' has the value type 'complex', which is not one of float, double, "
                  "int16, int32, int64, bool, text and datetime");
  }
}

}  // namespace
}  // namespace quorvel
