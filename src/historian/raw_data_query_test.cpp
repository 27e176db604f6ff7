/*
 * Checks the raw-data query parser, the renderer and the effective row limit against tables of
 * texts and expected results. Accepted texts are judged by comparing whole queries: a case starts
 * from the shared base query, changes the fields its text should set, and expects equality with
 * the parsed result. Refused texts are judged by the exact error message. The base query, the
 * shared select prefix and the shared window text describe the same columns and times, so a change
 * to one must be made in the others too. The renderer is tested both through the parser, as a
 * round trip, and against one fixed text.
 */
#include "src/historian/raw_data_query.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"

namespace quorvel {
namespace {

// The time of day defaults to midnight, which is also what a bound written as a bare date must
// parse to. The last field of CivilTime is always 0 here, since the dialect has no fractions of a
// second.
Timestamp At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return TimestampFromCivil(CivilTime{year, month, day, hour, minute, second, 0});
}

// The query every case starts from: SELECT TimeStamp, Value, Quality, the
// defaults of every option, the window of kWindow and the tag T1.
RawDataQuery BaseQuery() {
  // Options not set below keep the struct's own defaults, so these tests also pin those defaults:
  // a condition left out of a text must parse to the same value.
  RawDataQuery query;
  // Three values fill an array of four; the last slot becomes kTimeStamp, the enumerator with
  // value 0. Only column_count tells that slot from a column that was asked for.
  query.column_storage = {RawDataColumn::kTimeStamp, RawDataColumn::kValue,
                          RawDataColumn::kQuality};
  query.column_count = 3;
  // These two bounds must stay equal to the dates in kWindow, or nearly every accepted case fails.
  query.time_from = At(2018, 2, 14);
  query.time_to = At(2018, 2, 15);
  query.tag_name = "T1";
  return query;
}

// The window every query needs, ahead of its tag.
const std::string kWindow = "TimeStamp BETWEEN '2018-02-14' AND '2018-02-15' AND ";

// The spelling is uneven on purpose of the test: 'RawBynumber' has a small n, some '=' have no
// blanks around them, and two blanks stand before one AND. The parser has to take all of it as it
// is.
constexpr char kExporterQuery[] =
    "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND timezone=0 AND "
    "daylightsavingtime = false AND samplingMode='RawBynumber' AND Direction = 'Backward'  AND "
    "numberOfSamples = 100000 AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND "
    "'2018-02-15 00:00:00' AND TagName = T1";

TEST(ParseRawDataQueryTest, ReadsTheExportersQuery) {
  const RawDataQuery query = ParseRawDataQuery(kExporterQuery);
  RawDataQuery expected = BaseQuery();
  expected.number_of_samples = 100000;
  expected.sampling_mode = SamplingMode::kRawByNumber;
  expected.direction = Direction::kBackward;
  // The same instants as in BaseQuery, but this text spells out 00:00:00 where kWindow gives bare
  // dates; both forms must give equal bounds.
  expected.time_from = At(2018, 2, 14);
  expected.time_to = At(2018, 2, 15);
  EXPECT_EQ(query, expected);
  // RowCount is 0, which means no limit, so numberOfSamples alone decides under RawByNumber. A
  // plain minimum of the two would give 0.
  EXPECT_EQ(query.EffectiveLimit(), 100000);
}

// One accepted text with its expected effect. The text holds only the conditions, as the test puts
// kSelect in front of it.
struct ValidCase {
  std::string text;
  std::function<void(RawDataQuery&)> change;  // applied to BaseQuery()
};

// Ends in WHERE and a blank, so a case can begin directly with its first condition. The columns
// and their order must match BaseQuery.
const std::string kSelect = "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE ";

TEST(ParseRawDataQueryTest, ReadsEveryConditionInAnyCaseAndSpacing) {
  const std::string w = kWindow;
  // Blanks in the name cases count exactly. "TagName =  T1  " has two blanks after '=': the first
  // separates, the second belongs to the name, giving " T1  ". Both "TagName =" and "TagName = "
  // give an empty name. The timezone cases change the bias alone, so the parser must leave the
  // bounds in shown time and not shift them. The smallest bias is written as -2147483647 - 1
  // because 2147483648 does not fit a 32-bit int.
  const ValidCase kCases[] = {
      {w + "TagName = T1", [](RawDataQuery&) {}},
      {w + "TagName = A/B:C*?|", [](RawDataQuery& q) { q.tag_name = "A/B:C*?|"; }},
      {w + "TagName = Unit 1 AND Flow", [](RawDataQuery& q) { q.tag_name = "Unit 1 AND Flow"; }},
      {w + "TagName = O'Brien", [](RawDataQuery& q) { q.tag_name = "O'Brien"; }},
      // The name is everything after the one blank that follows '=': no
      // apostrophe quotes it and no blank is trimmed.
      {w + "TagName = 'T1'", [](RawDataQuery& q) { q.tag_name = "'T1'"; }},
      {w + "TagName = 'O''Brien' AND RowCount = 7",
       [](RawDataQuery& q) { q.tag_name = "'O''Brien' AND RowCount = 7"; }},
      {w + "TagName = 'unclosed", [](RawDataQuery& q) { q.tag_name = "'unclosed"; }},
      {w + "TagName = ' OR 1=1 --'", [](RawDataQuery& q) { q.tag_name = "' OR 1=1 --'"; }},
      {w + "TagName = ", [](RawDataQuery& q) { q.tag_name = ""; }},
      {w + "TagName =", [](RawDataQuery& q) { q.tag_name = ""; }},
      {w + "TagName = ''", [](RawDataQuery& q) { q.tag_name = "''"; }},
      {w + "TagName =  T1  ", [](RawDataQuery& q) { q.tag_name = " T1  "; }},
      {w + "TagName = T1\r\n", [](RawDataQuery& q) { q.tag_name = "T1\r\n"; }},
      {w + "tagname   = T1", [](RawDataQuery&) {}},
      {w + "TagName= T1", [](RawDataQuery&) {}},
      {w + "TagName = T1 AND TimeStamp BETWEEN '2018-01-01' AND '2018-01-02'",
       [](RawDataQuery& q) {
         // The second window is part of the name, so it neither replaces the first one nor counts
         // as a window given twice.
         q.tag_name = "T1 AND TimeStamp BETWEEN '2018-01-01' AND '2018-01-02'";
       }},
      {"ROWCOUNT = 12 AND " + w + "TagName = T1", [](RawDataQuery& q) { q.row_count = 12; }},
      {"numberofsamples=5 AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.number_of_samples = 5; }},
      {"SamplingMode = 'RAWBYNUMBER' AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.sampling_mode = SamplingMode::kRawByNumber; }},
      {"samplingMode='rawbytime' AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.sampling_mode = SamplingMode::kRawByTime; }},
      {"direction = 'backward' AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.direction = Direction::kBackward; }},
      {w + "Direction='Forward' AND TagName = T1",
       [](RawDataQuery& q) { q.direction = Direction::kForward; }},
      {"timezone = -60 AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.timezone_bias_minutes = -60; }},
      {"TimeZone=+330 AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.timezone_bias_minutes = 330; }},
      {"timezone = -2147483648 AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.timezone_bias_minutes = -2147483647 - 1; }},
      {"DaylightSavingTime = TRUE AND " + w + "TagName = T1",
       [](RawDataQuery& q) { q.daylight_saving = true; }},
      {"daylightsavingtime=False AND " + w + "TagName = T1", [](RawDataQuery&) {}},
      {"TimeStamp between '2018-03-05 07:09:03' and '2018-3-5 7:10' AND TagName = T1",
       [](RawDataQuery& q) {
         // Month, day and hour may have one digit, and seconds left out count as 0: '2018-3-5
         // 7:10' is 07:10:00, 57 seconds after the first bound.
         q.time_from = At(2018, 3, 5, 7, 9, 3);
         q.time_to = At(2018, 3, 5, 7, 10);
       }},
      {"TimeStamp BETWEEN '2016-02-29' AND '10000-01-01 00:00:00' AND TagName = T1",
       [](RawDataQuery& q) {
         // 2016 is a leap year, so 29 February must be accepted; the other bound shows that a year
         // may have five digits.
         q.time_from = At(2016, 2, 29);
         q.time_to = At(10000, 1, 1);
       }},
      {"TimeStamp BETWEEN '2018-02-15 00:00:00' AND '2018-02-14 00:00:00' AND TagName = T1",
       [](RawDataQuery& q) {
         // A window whose start lies after its end is kept as written: the parser neither swaps
         // the bounds nor refuses the query.
         q.time_from = At(2018, 2, 15);
         q.time_to = At(2018, 2, 14);
       }},
      {"\tRowCount\t=\t3\nAND\n" + w + "TagName = T1", [](RawDataQuery& q) { q.row_count = 3; }},
  };
  for (const ValidCase& c : kCases) {
    const std::string text = kSelect + c.text;
    SCOPED_TRACE(text);
    // Built anew for each case, so that one case's change cannot leak into the next.
    RawDataQuery expected = BaseQuery();
    c.change(expected);
    EXPECT_EQ(ParseRawDataQuery(text), expected);
  }
}

TEST(ParseRawDataQueryTest, ReturnsColumnsInTheOrderNamed) {
  const RawDataQuery query = ParseRawDataQuery(
      "select tagname,QUALITY , value FROM IHRAWDATA where " + kWindow + "TagName = T1");
  // A span has no ==, so the columns are copied into a vector. The span points into the query's
  // own array, which is why the query is kept in a named variable rather than read from a
  // temporary.
  const std::vector<RawDataColumn> columns(query.columns().begin(), query.columns().end());
  EXPECT_EQ(columns, (std::vector<RawDataColumn>{RawDataColumn::kTagName, RawDataColumn::kQuality,
                                                 RawDataColumn::kValue}));
}

// Covers 0 on either side, both orders of size, and RawByTime, where numberOfSamples must not
// count: 7 and 5 give 5 by number but 7 by time.
TEST(RawDataQueryTest, EffectiveLimitTakesTheSmallerNonZeroLimit) {
  const struct {
    std::int64_t row_count;
    std::int64_t number_of_samples;
    SamplingMode mode;
    std::int64_t expected;
  } kCases[] = {
      {0, 0, SamplingMode::kRawByNumber, 0}, {0, 5, SamplingMode::kRawByNumber, 5},
      {7, 0, SamplingMode::kRawByNumber, 7}, {7, 5, SamplingMode::kRawByNumber, 5},
      {3, 5, SamplingMode::kRawByNumber, 3}, {0, 5, SamplingMode::kRawByTime, 0},
      {7, 5, SamplingMode::kRawByTime, 7},
  };
  for (const auto& c : kCases) {
    // No window or tag is set; the limit has to follow from the three fields below alone.
    RawDataQuery query;
    query.row_count = c.row_count;
    query.number_of_samples = c.number_of_samples;
    query.sampling_mode = c.mode;
    EXPECT_EQ(query.EffectiveLimit(), c.expected) << c.row_count << " " << c.number_of_samples;
  }
}

TEST(ParseRawDataQueryTest, RejectsMalformedQueriesNamingTheWrongPart) {
  const std::string w = kWindow;
  // Many texts lack a window and still expect another message, because the earlier fault is
  // reported first. A missing window is noticed on reaching TagName; if the text ends without a
  // tag, the missing tag is reported. Messages use the dialect's spelling, so "Value, value"
  // reports Value. Twenty nines exceed 64 bits and are "too large", while a timezone of
  // 2147483648, one above the 32-bit maximum, gets the same message as text that is no number.
  // Doubled apostrophes in a message come from quoting a piece that has its own.
  const struct {
    std::string text;
    const char* message;
  } kCases[] = {
      {"", "query: must start with SELECT, found the end of the query"},
      {"DELETE FROM tag", "query: must start with SELECT, found 'DELETE'"},
      {"SELECT FROM ihRawData WHERE TagName = T1", "query: expected a column name before FROM"},
      {"SELECT Value, FROM ihRawData WHERE TagName = T1",
       "query: expected a column name before FROM"},
      {"SELECT * FROM ihRawData WHERE TagName = T1",
       "query: the column '*' is not TimeStamp, Value, Quality or TagName"},
      {"SELECT Value, Price FROM ihRawData WHERE TagName = T1",
       "query: the column 'Price' is not TimeStamp, Value, Quality or TagName"},
      {"SELECT Value, value FROM ihRawData WHERE TagName = T1",
       "query: the column Value is named twice"},
      {"SELECT Value Quality FROM ihRawData WHERE TagName = T1",
       "query: expected ',' or FROM after the column list, found 'Quality'"},
      {"SELECT Value FROM ihComments WHERE TagName = T1",
       "query: the table 'ihComments' is not ihRawData"},
      {"SELECT Value FROM ihRawData",
       "query: expected WHERE after FROM ihRawData, found the end of the query"},
      {"SELECT Value FROM ihRawData WHERE",
       "query: expected a condition, found the end of the query"},
      {"SELECT Value FROM ihRawData WHERE RowCount = 0",
       "query: the condition TagName = name is missing; every query names its tag"},
      {"SELECT Value FROM ihRawData WHERE RowCount = 0 OR TagName = T1",
       "query: expected AND between conditions, found 'OR'"},
      {"SELECT Value FROM ihRawData WHERE RowCount = 0 AND AND TagName = T1",
       "query: unknown condition 'AND'; allowed are RowCount, numberOfSamples, samplingMode, "
       "Direction, timezone, daylightsavingtime, TimeStamp BETWEEN and TagName"},
      {"SELECT Value FROM ihRawData WHERE Quality = 'Good' AND TagName = T1",
       "query: unknown condition 'Quality'; allowed are RowCount, numberOfSamples, samplingMode, "
       "Direction, timezone, daylightsavingtime, TimeStamp BETWEEN and TagName"},
      {"SELECT Value FROM ihRawData WHERE RowCount 5 AND TagName = T1",
       "query: expected '=' after RowCount, found '5'"},
      {"SELECT Value FROM ihRawData WHERE numberOfSamples = abc AND TagName = T1",
       "query: numberOfSamples must be a whole number of 0 or more, found 'abc'"},
      {"SELECT Value FROM ihRawData WHERE numberOfSamples = -1 AND TagName = T1",
       "query: numberOfSamples must be a whole number of 0 or more, found '-1'"},
      {"SELECT Value FROM ihRawData WHERE numberOfSamples = 1e5 AND TagName = T1",
       "query: numberOfSamples must be a whole number of 0 or more, found '1e5'"},
      {"SELECT Value FROM ihRawData WHERE numberOfSamples = AND TagName = T1",
       "query: numberOfSamples must be a whole number of 0 or more, found 'AND'"},
      {"SELECT Value FROM ihRawData WHERE RowCount = 99999999999999999999 AND TagName = T1",
       "query: RowCount '99999999999999999999' is too large"},
      {"SELECT Value FROM ihRawData WHERE RowCount = 1 AND rowcount = 2 AND TagName = T1",
       "query: RowCount is given twice"},
      {"SELECT Value FROM ihRawData WHERE samplingMode='Nonsense' AND TagName = T1",
       "query: samplingMode 'Nonsense' is not RawByNumber or RawByTime"},
      {"SELECT Value FROM ihRawData WHERE samplingMode=RawByNumber AND TagName = T1",
       "query: samplingMode must be 'RawByNumber' or 'RawByTime' in apostrophes, found "
       "'RawByNumber'"},
      {"SELECT Value FROM ihRawData WHERE Direction = 'Sideways' AND TagName = T1",
       "query: Direction 'Sideways' is not Backward or Forward"},
      {"SELECT Value FROM ihRawData WHERE Direction = 'Backward AND TagName = T1",
       "query: the quote opening ''Backward AND TagName = T1' is not closed"},
      {"SELECT Value FROM ihRawData WHERE timezone = 1.5 AND TagName = T1",
       "query: timezone must be a whole number of minutes, found '1.5'"},
      {"SELECT Value FROM ihRawData WHERE timezone = - AND TagName = T1",
       "query: timezone must be a whole number of minutes, found '-'"},
      {"SELECT Value FROM ihRawData WHERE timezone = 2147483648 AND TagName = T1",
       "query: timezone must be a whole number of minutes, found '2147483648'"},
      {"SELECT Value FROM ihRawData WHERE timezone = 99999999999 AND TagName = T1",
       "query: timezone must be a whole number of minutes, found '99999999999'"},
      // Regression: the digits of a bias were added up before they were checked.
      {"SELECT Value FROM ihRawData WHERE timezone = !!!!!!!!!!!!!!!!!!!!!!!!!!!!!! AND TagName = "
       "T1",
       "query: timezone must be a whole number of minutes, found '!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!'"},
      {"SELECT Value FROM ihRawData WHERE daylightsavingtime = yes AND TagName = T1",
       "query: daylightsavingtime must be true or false, found 'yes'"},
      {"SELECT Value FROM ihRawData WHERE daylightsavingtime = 'true' AND TagName = T1",
       "query: daylightsavingtime must be true or false, found ''true''"},
      {"SELECT Value FROM ihRawData WHERE TimeStamp = '2018-02-14' AND TagName = T1",
       "query: expected BETWEEN after TimeStamp, found '='"},
      {"SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN 2018-02-14 AND '2018-02-15' AND "
       "TagName = T1",
       "query: a TimeStamp bound must be 'yyyy-mm-dd hh:mm:ss' in apostrophes, found "
       "'2018-02-14'"},
      {"SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN '2018-02-14' '2018-02-15' AND "
       "TagName = T1",
       "query: expected AND between the two TimeStamp bounds, found ''2018-02-15''"},
      {"SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN '2018-02-30 00:00:00' AND "
       "'2018-03-01' AND TagName = T1",
       "query: the TimeStamp bound '2018-02-30 00:00:00' is not a valid date-time of the form "
       "yyyy-mm-dd hh:mm:ss"},
      {"SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN '2018-02-14' AND '2018-02-15 24:00:00' "
       "AND TagName = T1",
       "query: the TimeStamp bound '2018-02-15 24:00:00' is not a valid date-time of the form "
       "yyyy-mm-dd hh:mm:ss"},
      {"SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN '14.02.2018' AND '2018-02-15' "
       "AND TagName = T1",
       "query: the TimeStamp bound '14.02.2018' is not a valid date-time of the form "
       "yyyy-mm-dd hh:mm:ss"},
      {"SELECT Value FROM ihRawData WHERE TimeStamp BETWEEN '2018-02-14 00:00:00.5' AND "
       "'2018-02-15' AND TagName = T1",
       "query: the TimeStamp bound '2018-02-14 00:00:00.5' is not a valid date-time of the form "
       "yyyy-mm-dd hh:mm:ss"},
      {"SELECT Value FROM ihRawData WHERE " + w +
           "TimeStamp BETWEEN '2018-01-01' AND "
           "'2018-01-02' AND TagName = T1",
       "query: TimeStamp BETWEEN is given twice"},
      {"SELECT Value FROM ihRawData WHERE " + w + "TagName =T1",
       "query: expected one blank after 'TagName =', then the name"},
      {"SELECT Value FROM ihRawData WHERE " + w + "TagName =\tT1",
       "query: expected one blank after 'TagName =', then the name"},
      {"SELECT Value FROM ihRawData WHERE " + w + "RowCount = 0",
       "query: the condition TagName = name is missing; every query names its tag"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The whole message is compared, so any rewording in the parser has to be repeated in this
    // table.
    EXPECT_EQ(test_support::ErrorOf([&] { ParseRawDataQuery(c.text); }), c.message);
  }
}

// Regression: a setting pasted into the query could add a TagName of its
// own, which then took the rest of the text, window and all, and the query
// ran for all time or for no tag at all.
TEST(ParseRawDataQueryTest, AQueryWithoutItsWindowBeforeTheTagIsRefused) {
  // One message serves all the cases, whatever conditions stand before the tag.
  const std::string missing =
      "query: the condition TimeStamp BETWEEN 'a' AND 'b' is missing before TagName; every query "
      "names its window before its tag";
  // In the last text the first TagName would take everything after it as its name, including the
  // window. With no window read by then, the query must be refused; the accepted case with a
  // window on both sides of TagName is the counterpart.
  const std::string kCases[] = {
      "SELECT Value FROM ihRawData WHERE TagName = T1",
      "SELECT Value FROM ihRawData WHERE RowCount = 0 AND TagName = T1",
      "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND numberOfSamples = 5 "
      "AND TagName = U110.STATUS AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND "
      "'2018-02-15 00:00:00' AND TagName = T1",
  };
  for (const std::string& text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(test_support::ErrorOf([&] { ParseRawDataQuery(text); }), missing);
  }
}

TEST(ParseRawDataQueryTest, ErrorsQuoteAtMostAShortPieceOfTheQuery) {
  // The trailing x makes the value no number at all, so the expected complaint is about its form
  // and not its size. Of its 501 characters the message may show 40, followed by "...".
  const std::string text = "SELECT Value FROM ihRawData WHERE RowCount = " + std::string(500, '9') +
                           "x AND " + kWindow + "TagName = T1";
  EXPECT_EQ(test_support::ErrorOf([&] { ParseRawDataQuery(text); }),
            "query: RowCount must be a whole number of 0 or more, found '" + std::string(40, '9') +
                "...'");
}

TEST(RenderRawDataQueryTest, ParsesBackToTheSameQuery) {
  std::vector<RawDataQuery> queries;
  queries.push_back(ParseRawDataQuery(kExporterQuery));
  RawDataQuery odd = BaseQuery();
  odd.column_storage = {RawDataColumn::kTagName, RawDataColumn::kValue};
  odd.column_count = 2;
  // Holds what could end or split a name: blanks at both ends, apostrophes, AND, a second TagName
  // and a window. It survives because the renderer writes the name last and unquoted, and the
  // parser takes the rest of the text.
  odd.tag_name = " 'it's ' OR 1=1 -- AND TagName = x AND TimeStamp BETWEEN '1' AND '2' ";
  odd.row_count = 3;
  // The sampling mode is still RawByTime, so this number limits nothing, yet it must be written
  // out and read back.
  odd.number_of_samples = 9;
  odd.timezone_bias_minutes = -90;
  odd.daylight_saving = true;
  // Years of three and five digits have to survive the trip through text as well.
  odd.time_from = At(999, 1, 2, 3, 4, 5);
  odd.time_to = At(10000, 12, 31, 23, 59, 59);
  queries.push_back(odd);
  RawDataQuery plain = BaseQuery();
  // With an empty name the text ends right after the tag condition's '=' or its blank, which the
  // parser must read as an empty name and not as a missing tag.
  plain.tag_name = "";
  queries.push_back(plain);
  for (const RawDataQuery& query : queries) {
    const std::string text = RenderRawDataQuery(query);
    SCOPED_TRACE(text);
    // Holds only for queries with a window, which BaseQuery provides; the parser refuses a text
    // without one.
    EXPECT_EQ(ParseRawDataQuery(text), query);
  }
}

// Pins the canonical form: defaults such as RowCount = 0 are written too, option words get their
// standard case, and the order is fixed. The timezone condition, second in the exporter's text,
// comes fifth here.
TEST(RenderRawDataQueryTest, WritesEveryCondition) {
  EXPECT_EQ(RenderRawDataQuery(ParseRawDataQuery(kExporterQuery)),
            "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount = 0 AND "
            "numberOfSamples = 100000 AND samplingMode = 'RawByNumber' AND Direction = 'Backward' "
            "AND timezone = 0 AND daylightsavingtime = false AND TimeStamp BETWEEN "
            "'2018-02-14 00:00:00' AND '2018-02-15 00:00:00' AND TagName = T1");
}

}  // namespace
}  // namespace quorvel
