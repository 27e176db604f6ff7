/*
 * Runs one set of behaviour checks against any sample store: the contract of a recordset, the
 * query language, time zones and daylight saving, and the conversion of values and qualities. A
 * test fills the store through AddTag and AddSample, opens a session on it, and compares the rows
 * of a query with expected texts made by DescribeValue. What a store can hold differs, so
 * expectations come from keeps() and Holds() where the stores may disagree. The tests are
 * parameterized and run only where a test program instantiates them. Samples go in before the
 * session is opened, and the environment is shared by the test and the session.
 */
#include "src/historian/backend/testing/provider_suite.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/platform/error.h"
#include "src/time/testing/archive_time.h"

namespace quorvel {

using test_support::UtcMicros;

void PrintTo(const ProviderParam& param, std::ostream* out) { *out << param.name; }
void PrintTo(const RecordsetSourceParam& param, std::ostream* out) { *out << param.name; }

// Replaces the fixture's session. The new one is opened before the old one is destroyed, because
// the right side of the assignment runs first. The reference is good until the next call or until
// a test resets session_.
ProviderSession& ProviderTest::Open() {
  session_ = store_->Open(env_);
  return *session_;
}

// Needs an open session. TagName has to be the last condition, since all the text after it is
// taken as the tag's name; options and the window therefore go in front. The recordset is read to
// its end and destroyed before the texts are returned.
std::vector<std::string> ProviderTest::Query(const std::string& conditions,
                                             const std::string& columns) {
  std::unique_ptr<Recordset> rows =
      session_->Execute("SELECT " + columns + " FROM ihRawData WHERE " + conditions);
  return ReadAllRows(*rows);
}

// Stored times count microseconds from the Unix epoch and Timestamp counts from another one, so
// the constant is added before the value is described. No time zone or daylight saving is applied:
// this is the text for a query without those options.
std::string ProviderTest::TimeText(std::int64_t utc_us) {
  return DescribeValue(Value(Timestamp{utc_us + kUnixEpochMicros}));
}

// Describes an integer as a tag of the store's own integer type gives it back: 5 is "int64 5" for
// a store of 64-bit integers and "int32 5" for others. In the second case the value is narrowed,
// so callers must pass one that fits 32 bits.
std::string ProviderTest::IntegerText(std::int64_t value) {
  if (store().keeps().integer_type == ValueType::kInt64) return DescribeValue(Value(value));
  return DescribeValue(Value(static_cast<std::int32_t>(value)));
}

// An integer quality comes back in the smallest of two types that holds it: 192 is "int32 192",
// while 1 << 40 is "int64 1099511627776". Both limits of the 32-bit range still count as int32.
std::string ProviderTest::QualityText(const StoredQuality& quality) {
  if (const auto* text = std::get_if<std::string_view>(&quality)) {
    return DescribeValue(Value(*text));
  }
  const std::int64_t number = std::get<std::int64_t>(quality);
  if (number >= std::numeric_limits<std::int32_t>::min() &&
      number <= std::numeric_limits<std::int32_t>::max()) {
    return DescribeValue(Value(static_cast<std::int32_t>(number)));
  }
  return DescribeValue(Value(number));
}

// Flow is the tag under test. Before and After are added on either side of it and have samples at
// the same hours, with values from 100 and from 200, so a pass that strays into another tag shows
// up at once by its values. Their hours run to 30, which is 06:00 on 15 February.
void ProviderQueryTest::SetUp() {
  ProviderTest::SetUp();
  const std::int64_t before = store().AddTag("Before", ValueType::kDouble);
  const std::int64_t flow = store().AddTag("Flow", ValueType::kDouble);
  const std::int64_t after = store().AddTag("After", ValueType::kDouble);
  for (int hour = 0; hour <= 30; hour += 3) {
    store().AddSample(before, UtcMicros(2018, 2, 14, hour), 100.0 + hour);
    store().AddSample(after, UtcMicros(2018, 2, 14, hour), 200.0 + hour);
  }
  // Values 1 to 5 lie six hours apart from 14 February 00:00; the fifth, at hour 24, falls exactly
  // on 15 February 00:00, the inclusive end of the day that many queries ask for.
  for (int i = 0; i < 5; ++i) store().AddSample(flow, UtcMicros(2018, 2, 14, 6 * i), i + 1.0);
  // The sixth sample is one step of the store's clock after midnight, the nearest time it can tell
  // apart. A window ending at midnight must leave it out. It is also the one Flow sample with the
  // bad quality.
  store().AddSample(flow, UtcMicros(2018, 2, 15) + store().keeps().time_step_us, 6.0,
                    store().keeps().bad);
  Open();
}

namespace {

// Lets the contract tests, which know only samples and recordsets, run against a real store: the
// samples go into a tag T and come back through an ordinary query.
class StoreSource final : public RecordsetSource {
 public:
  explicit StoreSource(SampleStoreFactory make_store) : make_store_(std::move(make_store)) {}

  std::unique_ptr<Recordset> Make(const std::vector<ContractSample>& samples) override {
    // Equal samples reuse the last store and session, so passes made one after another also test
    // that a session can be used again. The check for no sessions is needed because a first call
    // with no samples would equal the still empty last_samples_ and find no session to use.
    if (sessions_.empty() || samples != last_samples_) Store(samples);
    return sessions_.back()->Execute(
        "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE Direction = 'Forward' AND "
        "TimeStamp BETWEEN '1900-01-01' AND '2100-01-01' AND TagName = T");
  }

 private:
  void Store(const std::vector<ContractSample>& samples) {
    last_samples_ = samples;
    // Other samples get a new store instead of changing the old one. Earlier stores and sessions
    // are kept, so a recordset handed out before still has what it reads from.
    stores_.push_back(make_store_());
    SampleStore& store = *stores_.back();
    const std::int64_t tag = store.AddTag("T", ValueType::kInt32);
    for (const ContractSample& s : samples) {
      // The value is handed over as a 64-bit integer, but the tag's type decides what comes back,
      // which is why the contract tests expect an int32.
      store.AddSample(tag, s.utc_us, std::int64_t{s.value}, std::string_view(s.quality));
    }
    sessions_.push_back(store.Open(env_));
  }

  SampleStoreFactory make_store_;
  std::vector<ContractSample> last_samples_;
  // Declared before the sessions that were opened with it, so it is destroyed after them.
  FakeEnv env_;
  // Sessions are closed before their stores go.
  std::vector<std::unique_ptr<SampleStore>> stores_;
  std::vector<std::unique_ptr<ProviderSession>> sessions_;
};

}  // namespace

std::unique_ptr<RecordsetSource> MakeStoreSource(SampleStoreFactory make_store) {
  return std::make_unique<StoreSource>(std::move(make_store));
}

namespace {

using Rows = std::vector<std::string>;

// A window around every sample the tests store, for queries about all of a
// tag's samples: every query names its window.
constexpr char kAllTime[] = "TimeStamp BETWEEN '1900-01-01' AND '2100-01-01' AND ";

// The same shift of epoch as in TimeText, but giving a Timestamp to compare with a field directly
// instead of a text.
Timestamp Shown(std::int64_t utc_us) { return Timestamp{utc_us + kUnixEpochMicros}; }

// --- The recordset contract ---------------------------------------------------

TEST_P(RecordsetContractTest, StartsOnTheFirstRow) {
  const auto rows = source_->Make(samples_);
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->FieldCount(), 3u);
  EXPECT_EQ(rows->Field(0), Value(Shown(samples_[0].utc_us)));
  EXPECT_EQ(rows->Field(1), Value(std::int32_t{10}));
  EXPECT_EQ(rows->Field(2), Text("Good NonSpecific"));
}

TEST_P(RecordsetContractTest, AnEmptyResultStartsAtItsEnd) {
  // A result without rows still tells its three columns, so a caller can ask for the field count
  // before looking at Eof.
  const auto rows = source_->Make({});
  EXPECT_TRUE(rows->Eof());
  EXPECT_EQ(rows->FieldCount(), 3u);
}

TEST_P(RecordsetContractTest, MoveNextVisitsEveryRowInOrderThenEnds) {
  const auto rows = source_->Make(samples_);
  // The third row has two edge cases: a fraction of a second that must survive to the microsecond,
  // and an empty quality, which must come as an empty text and not as null.
  EXPECT_EQ(ReadAllRows(*rows), (std::vector<std::string>{
                                    "time 2018-02-14 00:00:00 | int32 10 | text 'Good NonSpecific'",
                                    "time 2018-02-14 00:00:01 | int32 -20 | text 'Bad'",
                                    "time 2018-02-14 00:00:02.000123 | int32 30 | text ''",
                                }));
  EXPECT_TRUE(rows->Eof());
}

TEST_P(RecordsetContractTest, FieldsStayValidUntilMoveNext) {
  const auto rows = source_->Make(samples_);
  // The reference and the view are taken first and checked only after the other two fields have
  // been read. A recordset that reuses one buffer for all fields would have overwritten them by
  // then.
  const Value& quality = rows->Field(2);
  const std::string_view text = std::get<std::string_view>(quality);
  EXPECT_EQ(rows->Field(0), Value(Shown(samples_[0].utc_us)));
  EXPECT_EQ(rows->Field(1), Value(std::int32_t{10}));
  EXPECT_EQ(text, "Good NonSpecific");
  // Asking for the same field again must give the same object, not a fresh copy elsewhere.
  EXPECT_EQ(&rows->Field(2), &quality);
  // From here on `quality` and `text` may refer to released storage, so the next check asks for
  // the field anew.
  rows->MoveNext();
  EXPECT_EQ(rows->Field(2), Text("Bad"));
}

TEST_P(RecordsetContractTest, CloseEndsThePassAndIsIdempotent) {
  const auto rows = source_->Make(samples_);
  rows->MoveNext();
  // Closed on the second of three rows: Eof must turn true although a row is still unread.
  rows->Close();
  EXPECT_TRUE(rows->Eof());
  rows->Close();
  EXPECT_TRUE(rows->Eof());
}

TEST_P(RecordsetContractTest, MisuseThrowsErrorInsteadOfCrashing) {
  const auto rows = source_->Make(samples_);
  // With three columns the indexes are 0 to 2, so 3 is the first one out of range; the recordset
  // is on a valid row here, which leaves the index as the cause.
  EXPECT_THROW(rows->Field(3), Error);
  // Reading to the end leaves no current row. Field and MoveNext must then throw, and Field must
  // still throw once the recordset is closed.
  ReadAllRows(*rows);
  EXPECT_THROW(rows->Field(0), Error);
  EXPECT_THROW(rows->MoveNext(), Error);
  rows->Close();
  EXPECT_THROW(rows->Field(0), Error);
}

TEST_P(RecordsetContractTest, APassLeftEarlyDoesNotDisturbTheNext) {
  {
    // This recordset is destroyed in the middle of its pass without a call of Close. The samples
    // do not change, so a source that keeps its session runs the next pass in the same one, and it
    // must start at the first row again.
    const auto rows = source_->Make(samples_);
    rows->MoveNext();
  }
  const auto rows = source_->Make(samples_);
  EXPECT_EQ(ReadAllRows(*rows).size(), 3u);
}

// --- Queries over the day of Flow ------------------------------------------------

constexpr char kDay[] =
    "TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00' AND TagName = Flow";

TEST_P(ProviderQueryTest, TheExportersQueryGivesTheNewestSamplesFirstWithBothEnds) {
  // The query keeps its uneven form on purpose: a mode spelt 'RawBynumber' and two blanks before
  // an AND must both be accepted. RowCount=0 sets no limit, and 100000 is far above the five
  // samples in the window, so nothing is cut off.
  const std::string good = QualityText(store().keeps().good);
  EXPECT_EQ(Query("RowCount=0 AND timezone=0 AND daylightsavingtime = false AND "
                  "samplingMode='RawBynumber' AND Direction = 'Backward'  AND numberOfSamples = "
                  "100000 AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00' "
                  "AND TagName = Flow"),
            (Rows{"time 2018-02-15 00:00:00 | double 5 | " + good,
                  "time 2018-02-14 18:00:00 | double 4 | " + good,
                  "time 2018-02-14 12:00:00 | double 3 | " + good,
                  "time 2018-02-14 06:00:00 | double 2 | " + good,
                  "time 2018-02-14 00:00:00 | double 1 | " + good}));
}

TEST_P(ProviderQueryTest, LimitsKeepTheNewestBackwardAndTheOldestForward) {
  // With RawByNumber both numberOfSamples and RowCount limit the rows and the smaller one wins: 3
  // with 1 gives one row, and so does 1 with 3. With RawByTime numberOfSamples is ignored: 1 with
  // RowCount=0 gives all five rows, and only RowCount=2 shortens the result. The rows kept are the
  // first ones in the direction asked for.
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
    // The options go in front of kDay because kDay ends with the tag's name, which would swallow
    // whatever came after it.
    EXPECT_EQ(Query(std::string(c.options) + " AND " + kDay, "TimeStamp, Value"), c.expected);
  }
}

TEST_P(ProviderQueryTest, WindowsIncludeBothEndsToTheMicrosecond) {
  EXPECT_EQ(Query("TimeStamp BETWEEN '2018-02-14 06:00:00' AND '2018-02-14 12:00:00' AND "
                  "TagName = Flow",
                  "TimeStamp, Value"),
            (Rows{"time 2018-02-14 06:00:00 | double 2", "time 2018-02-14 12:00:00 | double 3"}));
  // The window is one second long and starts on the fifth sample. The sixth follows by one time
  // step, so this expectation needs a store whose step is no longer than a second.
  EXPECT_EQ(
      Query("TimeStamp BETWEEN '2018-02-15 00:00:00' AND '2018-02-15 00:00:01' AND "
            "TagName = Flow",
            "TimeStamp, Value"),
      (Rows{"time 2018-02-15 00:00:00 | double 5",
            TimeText(UtcMicros(2018, 2, 15) + store().keeps().time_step_us) + " | double 6"}));
  // This window misses the samples at 06:00 and 12:00 by one second on each side.
  EXPECT_EQ(Query("TimeStamp BETWEEN '2018-02-14 06:00:01' AND '2018-02-14 11:59:59' AND "
                  "TagName = Flow"),
            Rows{});
  // A window that ends before it starts is a valid query without rows, not an error.
  EXPECT_EQ(Query("TimeStamp BETWEEN '2018-02-15 00:00:00' AND '2018-02-14 00:00:00' AND "
                  "TagName = Flow"),
            Rows{});
}

TEST_P(ProviderQueryTest, AQueryWithoutAWindowIsRefused) {
  try {
    Query("TagName = Flow", "Value");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.description()),
              "query: the condition TimeStamp BETWEEN 'a' AND 'b' is missing before TagName; "
              "every query names its window before its tag");
  }
  // The refused query leaves the session usable, and with a window the same tag gives all six
  // samples.
  EXPECT_EQ(Query(std::string(kAllTime) + "TagName = Flow", "Value").size(), 6u);
}

// The last two cases put the whole window before or after Flow's samples. Going forward from 13
// February, the first sample met is that of 14 February 00:00, which is already past the far end
// and must not be returned; going backward from 17 February, the same holds for the samples of 15
// February.
TEST_P(ProviderQueryTest, PassesStopAtTheWindowsFarEndAndStayInTheirTag) {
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
      {"Direction = 'Forward' AND " + std::string(kAllTime) + "TagName = Flow", "Value", all},
      {"Direction = 'Backward' AND " + std::string(kAllTime) + "TagName = Flow", "Value",
       Rows(all.rbegin(), all.rend())},
      {"Direction = 'Forward' AND TimeStamp BETWEEN '2018-02-13 00:00:00' AND "
       "'2018-02-13 23:59:59' AND TagName = Flow",
       "Value", Rows{}},
      {"Direction = 'Backward' AND TimeStamp BETWEEN '2018-02-16 00:00:00' AND "
       "'2018-02-17 00:00:00' AND TagName = Flow",
       "Value", Rows{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Query(c.conditions, c.columns), c.expected) << c.conditions;
  }
}

TEST_P(ProviderQueryTest, TimezoneBiasShiftsWindowAndTimes) {
  // Shown = UTC - bias: with 60 the UTC samples 06:00 and 12:00 show as
  // 05:00 and 11:00; with -90 the 00:00 sample shows as 01:30.
  EXPECT_EQ(Query("timezone = 60 AND TimeStamp BETWEEN '2018-02-14 05:00:00' AND "
                  "'2018-02-14 11:00:00' AND TagName = Flow",
                  "TimeStamp, Value"),
            (Rows{"time 2018-02-14 05:00:00 | double 2", "time 2018-02-14 11:00:00 | double 3"}));
  // The window is in shown time and is moved to UTC by adding the bias: 00:00 to 07:30 less 90
  // minutes is 22:30 on 13 February to 06:00 UTC. That holds the samples of 00:00 and 06:00, which
  // are then shown 90 minutes later.
  EXPECT_EQ(Query("timezone = -90 AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND "
                  "'2018-02-14 07:30:00' AND TagName = Flow",
                  "TimeStamp, Value"),
            (Rows{"time 2018-02-14 01:30:00 | double 1", "time 2018-02-14 07:30:00 | double 2"}));
}

TEST_P(ProviderQueryTest, TagsMatchWithoutRegardToCaseAndUnknownTagsGiveNoRows) {
  // Both ends are the same moment, so the window holds exactly one sample. The TagName column
  // gives the name as it was stored, 'Flow', not as the query spelt it.
  EXPECT_EQ(Query("TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-14 00:00:00' AND "
                  "TagName = fLOW",
                  "TagName, Value"),
            Rows{"text 'Flow' | double 1"});
  const std::string all = kAllTime;
  EXPECT_EQ(Query(all + "TagName = Pressure"), Rows{});
  // An empty name is treated like any unknown tag: no rows and no error.
  EXPECT_EQ(Query(all + "TagName = "), Rows{});
}

// Regression: a name that starts with an apostrophe was read as a quoted
// name, and a name with blanks at its ends was trimmed, so such a tag got
// the samples of another tag. Every name is looked up as written.
TEST_P(ProviderValueTest, TagNamesWithApostrophesOrBlanksAreLookedUpAsWritten) {
  // Names with blanks at their ends, which quorvel-archive refuses to make,
  // are exported end to end.
  const char* kNames[] = {
      "Flow", "'Flow'", "'unclosed", "O'Brien", "'O''Brien'", "Unit 1 AND TagName = Flow", "''"};
  // All tags get their one sample at the same moment, and its value is the tag's index. Time
  // cannot tell the tags apart, so a name resolved to the wrong tag is seen in the value.
  const std::int64_t moment = UtcMicros(2018, 2, 14, 6);
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    store().AddSample(store().AddTag(kNames[i], store().keeps().integer_type), moment,
                      static_cast<std::int64_t>(i));
  }
  Open();
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    SCOPED_TRACE(kNames[i]);
    // The name goes into the query without quotes or escapes. For "Unit 1 AND TagName = Flow" this
    // shows that the first TagName takes the rest of the text, the second one included.
    EXPECT_EQ(Query(std::string(kAllTime) + "TagName = " + kNames[i], "TagName, Value"),
              Rows{"text '" + std::string(kNames[i]) + "' | " +
                   IntegerText(static_cast<std::int64_t>(i))});
  }
  EXPECT_EQ(Query(std::string(kAllTime) + "TagName = 'Pressure'"), Rows{});
}

TEST_P(ProviderQueryTest, ARecordsetTellsWhetherTheArchiveHoldsItsTag) {
  const std::string quiet = "TimeStamp BETWEEN '2018-03-01 00:00:00' AND '2018-03-02 00:00:00'";
  const std::string busy = "TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00'";
  // The cases run in this order in one session, and the order matters: "the hinted query" repeats
  // the hint of the case just before it, so its answer may come from work done ahead and must
  // still know that the tag is held.
  const struct {
    const char* name;
    std::string conditions;
    std::string hint;  // empty: no hint
    TagPresence expected;
  } kCases[] = {
      {"held, with rows", busy + " AND TagName = Flow", "", TagPresence::kHeld},
      {"held, in another case", busy + " AND TagName = fLOW", "", TagPresence::kHeld},
      {"held, no rows in the window", quiet + " AND TagName = Flow", "", TagPresence::kHeld},
      {"not held", busy + " AND TagName = Pressure", "", TagPresence::kNotHeld},
      {"an empty name", busy + " AND TagName = ", "", TagPresence::kNotHeld},
      {"held, with a hint", busy + " AND TagName = Flow", quiet + " AND TagName = Flow",
       TagPresence::kHeld},
      {"the hinted query", quiet + " AND TagName = Flow", "", TagPresence::kHeld},
      {"not held, with a hint", busy + " AND TagName = Pressure", quiet + " AND TagName = Pressure",
       TagPresence::kNotHeld},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string query = "SELECT TimeStamp, Value FROM ihRawData WHERE " + c.conditions;
    const std::string hint = "SELECT TimeStamp, Value FROM ihRawData WHERE " + c.hint;
    // ExecuteThen runs the first query and names the one expected next; the hint must not change
    // what the recordset says about its own tag.
    std::unique_ptr<Recordset> rows =
        c.hint.empty() ? session_->Execute(query) : session_->ExecuteThen(query, hint);
    // Asked before any row is read and again after the recordset is read and closed. The answer
    // must be known from the start and must outlast the pass.
    EXPECT_EQ(rows->tag_presence(), c.expected);
    ReadAllRows(*rows);
    rows->Close();
    EXPECT_EQ(rows->tag_presence(), c.expected);
  }
}

TEST_P(ProviderQueryTest, TagNamesCannotInjectSql) {
  // Each attempt is one long tag name that the store does not hold. Had any part of it been run as
  // a condition, an always-true test or a UNION would have brought rows.
  const char* kAttempts[] = {
      "TagName = ' OR 1=1 --",          "TagName = ''' OR 1=1 --'",
      "TagName = Flow' OR '1'='1",      "TagName = 'Flow'' OR ''1''=''1'",
      "TagName = Flow; DROP TABLE tag", "TagName = x' UNION SELECT 1, 2, 3 --",
  };
  for (const char* attempt : kAttempts) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(Query(kAllTime + std::string(attempt)), Rows{});
  }
  // All six samples of Flow are still there, so none of the attempts changed the store.
  EXPECT_EQ(Query(std::string(kAllTime) + "TagName = Flow", "Value").size(), 6u);
}

TEST_P(ProviderQueryTest, ColumnsComeInTheOrderNamed) {
  // Going backward with RowCount = 1 picks the sixth sample, the newest, whose quality differs
  // from the others. The columns are named out of their usual order, so a recordset with fixed
  // positions would fail.
  EXPECT_EQ(Query("Direction = 'Backward' AND RowCount = 1 AND " + std::string(kAllTime) +
                      "TagName = Flow",
                  "Quality, TagName, TimeStamp, Value"),
            Rows{QualityText(store().keeps().bad) + " | text 'Flow' | " +
                 TimeText(UtcMicros(2018, 2, 15) + store().keeps().time_step_us) + " | double 6"});
}

TEST_P(ProviderQueryTest, MalformedQueriesAreRejectedBeforeReading) {
  try {
    // The query has no window either, but the error expected is that of Direction, which comes
    // first in the text.
    Query("Direction = 'Sideways' AND TagName = Flow");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.description()),
              "query: Direction 'Sideways' is not Backward or Forward");
  }
}

TEST_P(ProviderQueryTest, PassesOfTheSameShapeCanRunSideBySide) {
  const std::string query = std::string("SELECT Value FROM ihRawData WHERE ") + kDay;
  std::unique_ptr<Recordset> first = session_->Execute(query);
  // Leaves the first pass in the middle, on value 2, before a second one with the same text
  // begins. If both shared one cursor, the second would not start at value 1 or the first would
  // lose its place.
  first->MoveNext();
  std::unique_ptr<Recordset> second = session_->Execute(query);
  EXPECT_EQ(ReadAllRows(*second),
            (Rows{"double 1", "double 2", "double 3", "double 4", "double 5"}));
  EXPECT_EQ(ReadAllRows(*first), (Rows{"double 2", "double 3", "double 4", "double 5"}));
  // The session serves the next pass as well after both.
  std::unique_ptr<Recordset> third = session_->Execute(query);
  EXPECT_EQ(ReadAllRows(*third).size(), 5u);
}

TEST_P(ProviderQueryTest, HintsOfTheNextQueryChangeNoAnswer) {
  const std::string late = "TimeStamp BETWEEN '2018-02-14 12:00:00' AND '2018-02-15 00:00:00'";
  const std::string early = "TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-14 12:00:00'";
  const auto query = [](const std::string& conditions) {
    return "SELECT Value FROM ihRawData WHERE " + conditions;
  };
  // The two windows share the moment 12:00 and both ends count, so value 3 belongs to both: `a`
  // gives 5, 4, 3 and `b` gives 3, 2, 1. Rows carried over from a hinted pass into the wrong
  // window would break one of these lists.
  const std::string a = query("Direction = 'Backward' AND " + late + " AND TagName = Flow");
  const std::string b = query("Direction = 'Backward' AND " + early + " AND TagName = Flow");
  // All steps run in order in one session, and a step often depends on the hint of the one before
  // it. The hints are followed, ignored, malformed, limited, for another tag or for an unknown
  // one; in each case the rows must be those the query gives alone. Putting a step elsewhere can
  // change what it tests.
  const struct {
    const char* name;
    std::string query;
    std::string hint;  // empty: run without one
    int rows_read;     // before the pass is closed; -1: all
    Rows expected;
  } steps[] = {
      {"a hint", a, b, -1, {"double 5", "double 4", "double 3"}},
      {"the hinted query, with a hint of its own", b, a, -1, {"double 3", "double 2", "double 1"}},
      {"another query than the hinted one", b, "", -1, {"double 3", "double 2", "double 1"}},
      {"a pass left early with a hint", a, b, 1, {"double 5"}},
      {"the hinted query after that", b, "", -1, {"double 3", "double 2", "double 1"}},
      {"a malformed hint",
       a,
       query("Direction = 'Sideways' AND TagName = Flow"),
       -1,
       {"double 5", "double 4", "double 3"}},
      {"a query that differs from the hint in its direction only",
       query("Direction = 'Forward' AND " + early + " AND TagName = Flow"),
       "",
       -1,
       {"double 1", "double 2", "double 3"}},
      {"a hint for another tag",
       a,
       query("Direction = 'Backward' AND " + early + " AND TagName = After"),
       -1,
       {"double 5", "double 4", "double 3"}},
      {"that tag's query",
       query("Direction = 'Backward' AND " + early + " AND TagName = After"),
       "",
       -1,
       {"double 212", "double 209", "double 206", "double 203", "double 200"}},
      {"limited queries with limited hints",
       query("RowCount = 1 AND Direction = 'Backward' AND " + late + " AND TagName = Flow"),
       query("RowCount = 1 AND Direction = 'Backward' AND " + early + " AND TagName = Flow"),
       -1,
       {"double 5"}},
      {"the limited hinted query",
       query("RowCount = 1 AND Direction = 'Backward' AND " + early + " AND TagName = Flow"),
       "",
       -1,
       {"double 3"}},
      {"a hint of a window that ends before it starts",
       a,
       query("TimeStamp BETWEEN '2018-02-15 00:00:00' AND '2018-02-14 00:00:00' AND TagName = "
             "Flow"),
       -1,
       {"double 5", "double 4", "double 3"}},
      {"that window",
       query("TimeStamp BETWEEN '2018-02-15 00:00:00' AND '2018-02-14 00:00:00' AND TagName = "
             "Flow"),
       "",
       -1,
       {}},
      {"a hint of an unknown tag",
       a,
       query("Direction = 'Backward' AND " + early + " AND TagName = Unknown"),
       -1,
       {"double 5", "double 4", "double 3"}},
      {"the last hint not followed", a, "", -1, {"double 5", "double 4", "double 3"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::unique_ptr<Recordset> rows = step.hint.empty()
                                          ? session_->Execute(step.query)
                                          : session_->ExecuteThen(step.query, step.hint);
    Rows read;
    if (step.rows_read < 0) {
      read = ReadAllRows(*rows);
    } else {
      // Value is the only column.
      for (int i = 0; i < step.rows_read && !rows->Eof(); ++i, rows->MoveNext()) {
        // With rows_read = 1 the first row is read and MoveNext has already gone to the second
        // when the loop ends, so the pass is closed with rows still unread.
        read.push_back(DescribeValue(rows->Field(0)));
      }
      rows->Close();
    }
    EXPECT_EQ(read, step.expected);
  }
  // A hinted query run while the pass that hinted it is still read.
  std::unique_ptr<Recordset> first = session_->ExecuteThen(a, b);
  // The first pass now stands on value 4 while the query it hinted at is run and read to its end.
  // Afterwards it must go on with 4 and 3.
  first->MoveNext();
  EXPECT_EQ(ReadAllRows(*session_->ExecuteThen(b, a)), (Rows{"double 3", "double 2", "double 1"}));
  EXPECT_EQ(ReadAllRows(*first), (Rows{"double 4", "double 3"}));
  // This query was itself the hint of the nested pass, which has ended by now.
  EXPECT_EQ(ReadAllRows(*session_->Execute(a)), (Rows{"double 5", "double 4", "double 3"}));
}

TEST_P(ProviderQueryTest, ARecordsetOutlivingItsSessionStaysReadable) {
  std::unique_ptr<Recordset> rows =
      session_->Execute(std::string("SELECT Value FROM ihRawData WHERE ") + kDay);
  // The session is closed and then destroyed before a row has been read. The recordset must hold
  // on to whatever it reads from; the store and the environment still exist.
  session_->Close();
  session_.reset();
  EXPECT_EQ(ReadAllRows(*rows).size(), 5u);
}

TEST_P(ProviderQueryTest, AClosedSessionRefusesQueries) {
  session_->Close();
  EXPECT_THROW(session_->Execute(std::string("SELECT Value FROM ihRawData WHERE ") + kDay), Error);
}

// --- Daylight saving -------------------------------------------------------------

// A host zone whose daylight-saving time starts at `start_us` UTC and ends
// at `end_us`.
void SetDaylightSaving(FakeEnv& env, std::int64_t start_us, std::int64_t end_us) {
  // The environment asks in seconds while the limits are in microseconds, hence the
  // multiplication. The start is in force and the end is not: with a start of 12:00 a sample taken
  // at exactly 12:00 gets the extra hour. The limits are captured by value because the rule is
  // called after this function has returned.
  env.SetDaylightSaving([=](std::int64_t utc_seconds) {
    const std::int64_t utc_us = utc_seconds * kMicrosPerSecond;
    return utc_us >= start_us && utc_us < end_us;
  });
}

TEST_P(ProviderQueryTest, DaylightSavingAddsTheHostsHourWhereItIsInForce) {
  // The session has been open since SetUp, so the rule has to be looked up when a query runs; one
  // remembered at opening would miss it.
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  // 12:00 and 18:00 UTC show an hour later; 15 February 00:00 UTC shows as
  // 01:00 and leaves the day.
  EXPECT_EQ(Query(std::string("daylightsavingtime = true AND Direction = 'Forward' AND ") + kDay,
                  "TimeStamp, Value"),
            (Rows{"time 2018-02-14 00:00:00 | double 1", "time 2018-02-14 06:00:00 | double 2",
                  "time 2018-02-14 13:00:00 | double 3", "time 2018-02-14 19:00:00 | double 4"}));
  // Without the option the host's rule does not matter.
  EXPECT_EQ(
      Query(std::string("daylightsavingtime = false AND Direction = 'Forward' AND ") + kDay).size(),
      5u);
}

TEST_P(ProviderQueryTest, DaylightSavingWindowReachesAnHourBackInUtc) {
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  // The sample taken at 12:00 UTC is shown as 13:00 and belongs in the window, yet it lies before
  // 12:30 UTC. A pass that used the window's start unchanged as UTC would never reach it.
  EXPECT_EQ(Query("daylightsavingtime = true AND TimeStamp BETWEEN '2018-02-14 12:30:00' AND "
                  "'2018-02-14 13:00:00' AND TagName = Flow",
                  "TimeStamp, Value"),
            Rows{"time 2018-02-14 13:00:00 | double 3"});
}

TEST_P(ProviderQueryTest, DaylightSavingLimitCountsOnlyRowsInTheWindow) {
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  // Going backward, the pass meets the sample of 15 February 00:00 UTC before that of 18:00. It is
  // shown as 01:00 and dropped; if it were counted against the limit of one, the result would be
  // empty.
  EXPECT_EQ(Query(std::string("daylightsavingtime = true AND samplingMode = 'RawByNumber' AND "
                              "numberOfSamples = 1 AND Direction = 'Backward' AND ") +
                      kDay,
                  "TimeStamp, Value"),
            Rows{"time 2018-02-14 19:00:00 | double 4"});
}

TEST_P(ProviderQueryTest, DaylightSavingLimitReachedWithAHintChangesNoAnswer) {
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  const auto query = [](const std::string& window) {
    return "SELECT TimeStamp, Value FROM ihRawData WHERE daylightsavingtime = true AND "
           "samplingMode = 'RawByNumber' AND numberOfSamples = 1 AND Direction = 'Backward' AND "
           "TimeStamp BETWEEN " +
           window + " AND TagName = Flow";
  };
  const std::string late = query("'2018-02-14 12:00:00' AND '2018-02-15 00:00:00'");
  const std::string early = query("'2018-02-14 00:00:00' AND '2018-02-14 12:00:00'");
  // The first pass stops at its limit, before the end of what the server
  // sends; the hinted pass comes after it.
  EXPECT_EQ(ReadAllRows(*session_->ExecuteThen(late, early)),
            Rows{"time 2018-02-14 19:00:00 | double 4"});
  // In the early window the sample of 12:00 UTC is shown as 13:00 and drops out, so the newest row
  // left is that of 06:00, which lies before the change and is shown unmoved.
  EXPECT_EQ(ReadAllRows(*session_->ExecuteThen(early, late)),
            Rows{"time 2018-02-14 06:00:00 | double 2"});
  EXPECT_EQ(ReadAllRows(*session_->Execute(late)), Rows{"time 2018-02-14 19:00:00 | double 4"});
}

TEST_P(ProviderQueryTest, DaylightSavingAppliesToTheBiasedTime) {
  SetDaylightSaving(env_, UtcMicros(2018, 2, 14, 12), UtcMicros(2019, 1, 1));
  // The sample of 12:00 UTC becomes 11:00 by the bias and 12:00 by the extra hour. Whether the
  // hour applies is decided by the UTC time: the biased 11:00 would lie before the start of
  // daylight saving. The sample of 15 February 00:00 UTC is shown at 00:00 and falls outside.
  EXPECT_EQ(Query("timezone = 60 AND daylightsavingtime = true AND TimeStamp BETWEEN "
                  "'2018-02-14 12:00:00' AND '2018-02-14 18:00:00' AND TagName = Flow",
                  "TimeStamp, Value"),
            (Rows{"time 2018-02-14 12:00:00 | double 3", "time 2018-02-14 18:00:00 | double 4"}));
}

// When daylight saving ends the shown clock goes back: the samples of the
// repeated hour come in the order they were taken.
TEST_P(ProviderValueTest, RepeatedHourAtTheEndOfDaylightSavingKeepsTimeOrder) {
  const std::int64_t end = UtcMicros(2018, 10, 28, 1);
  const std::int64_t tag = store().AddTag("T", store().keeps().integer_type);
  // Taken at 00:30 UTC, still in daylight saving, so it is shown as 01:30. The next one, at 01:15
  // UTC, is shown as 01:15 and must come second although its shown time is earlier. The third, at
  // 02:30 UTC, is past the window; sorting by shown time would swap the first two.
  store().AddSample(tag, end - 30 * kMicrosPerMinute, std::int64_t{1});
  store().AddSample(tag, end + 15 * kMicrosPerMinute, std::int64_t{2});
  store().AddSample(tag, end + 90 * kMicrosPerMinute, std::int64_t{3});
  SetDaylightSaving(env_, 0, end);
  Open();
  EXPECT_EQ(Query("daylightsavingtime = true AND Direction = 'Forward' AND TimeStamp BETWEEN "
                  "'2018-10-28 01:00:00' AND '2018-10-28 01:59:59' AND TagName = T",
                  "TimeStamp, Value"),
            (Rows{"time 2018-10-28 01:30:00 | " + IntegerText(1),
                  "time 2018-10-28 01:15:00 | " + IntegerText(2)}));
}

// --- Values ----------------------------------------------------------------------

TEST_P(ProviderValueTest, ValuesComeAsTheTagsTypeAndMisfitsAsErrorValues) {
  const std::int64_t moment = UtcMicros(2018, 3, 5, 7, 9, 3);
  constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();
  // A stored value that does not fit its tag comes as an error value in its row; the query itself
  // does not fail. Text is not parsed into numbers, and a real number is not taken for an integer
  // even when it is whole. A finite 1e300 is too large for a float, but an infinity passes. The
  // text with a zero byte has explicit lengths, 3 stored and 10 described, because a plain literal
  // would end at that byte.
  const struct {
    ValueType type;
    StoredValue stored;
    std::string expected;
  } kCases[] = {
      {ValueType::kFloat, 1.5, "float 1.5"},
      {ValueType::kFloat, 0.1, "float 0.1"},
      {ValueType::kFloat, std::int64_t{3}, "float 3"},
      {ValueType::kFloat, 1e300, "error 13"},
      {ValueType::kFloat, -std::numeric_limits<double>::infinity(), "float -inf"},
      {ValueType::kFloat, std::string_view("1.5"), "error 13"},
      {ValueType::kDouble, 0.1, "double 0.1"},
      {ValueType::kDouble, std::int64_t{-2}, "double -2"},
      {ValueType::kDouble, StoredBlob{"\x01\x02"}, "error 13"},
      {ValueType::kInt16, std::int64_t{-32768}, "int16 -32768"},
      {ValueType::kInt16, std::int64_t{32767}, "int16 32767"},
      {ValueType::kInt16, std::int64_t{32768}, "error 13"},
      {ValueType::kInt16, 1.0, "error 13"},
      {ValueType::kInt32, std::int64_t{-2147483648LL}, "int32 -2147483648"},
      {ValueType::kInt32, std::int64_t{2147483648LL}, "error 13"},
      {ValueType::kInt64, kMaxInt64, "int64 9223372036854775807"},
      {ValueType::kInt64, std::string_view("12"), "error 13"},
      {ValueType::kBool, std::int64_t{0}, "false"},
      {ValueType::kBool, std::int64_t{1}, "true"},
      {ValueType::kBool, std::int64_t{2}, "error 13"},
      {ValueType::kBool, std::string_view("true"), "error 13"},
      {ValueType::kText, std::string_view("open"), "text 'open'"},
      {ValueType::kText, std::string_view(""), "text ''"},
      {ValueType::kText, std::string_view("a\0b", 3), std::string("text 'a\0b'", 10)},
      {ValueType::kText, std::int64_t{5}, "error 13"},
      {ValueType::kText, StoredBlob{"open"}, "error 13"},
      {ValueType::kDateTime, moment, "time 2018-03-05 07:09:03"},
      {ValueType::kDateTime, moment + 250, "time 2018-03-05 07:09:03.000250"},
      {ValueType::kDateTime, kMaxInt64, "error 13"},
      {ValueType::kDateTime, 1.0, "error 13"},
      {ValueType::kDateTime, std::string_view("2018-03-05"), "error 13"},
      {ValueType::kFloat, StoredValue(), "null"},
      {ValueType::kText, StoredValue(), "null"},
      {ValueType::kDateTime, StoredValue(), "null"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // Some stores cannot hold a misfit at all, so such cases are left out. The reading loop
    // repeats this condition, and tags are named by the case's index, so both loops agree on which
    // tags exist.
    if (!store().Holds(kCases[i].stored, kCases[i].type)) continue;
    const std::int64_t tag = store().AddTag("t" + std::to_string(i), kCases[i].type);
    store().AddSample(tag, moment, kCases[i].stored);
  }
  Open();
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    if (!store().Holds(kCases[i].stored, kCases[i].type)) continue;
    SCOPED_TRACE(std::string(ValueTypeName(kCases[i].type)) + " -> " + kCases[i].expected);
    EXPECT_EQ(Query(kAllTime + ("TagName = t" + std::to_string(i)), "Value"),
              Rows{kCases[i].expected});
  }
}

TEST_P(ProviderValueTest, DatetimeValuesAreInShownTime) {
  if (!store().keeps().datetime_tags) GTEST_SKIP() << "the store holds no datetime tags";
  const std::int64_t tag = store().AddTag("Changed", ValueType::kDateTime);
  // The last argument is the tag's value, itself a time in UTC microseconds, not a quality.
  store().AddSample(tag, UtcMicros(2018, 7, 1, 12), UtcMicros(2018, 1, 1));
  // Daylight saving starts on 25 March. The sample of 1 July 12:00 gets an hour from the bias and
  // one from daylight saving, giving 14:00. The value, 1 January 00:00, gets the hour of the bias
  // alone, giving 01:00: the rule is applied to each time by its own date.
  env_.SetDaylightSaving([](std::int64_t utc_seconds) {
    return utc_seconds >= UtcMicros(2018, 3, 25) / kMicrosPerSecond;
  });
  Open();
  // The sample time falls in daylight saving, the value does not.
  EXPECT_EQ(Query("timezone = -60 AND daylightsavingtime = true AND " + std::string(kAllTime) +
                      "TagName = Changed",
                  "TimeStamp, Value"),
            Rows{"time 2018-07-01 14:00:00 | time 2018-01-01 01:00:00"});
}

// Qualities of the format's two kinds; the archive's own tests cover what
// other writers may have stored.
TEST_P(ProviderValueTest, QualityComesAsStored) {
  const struct {
    StoredQuality stored;
    const char* expected;
  } kCases[] = {
      {std::string_view("Bad SensorFailure"), "text 'Bad SensorFailure'"},
      {std::int64_t{192}, "int32 192"},
      {std::int64_t{-1}, "int32 -1"},
      {std::int64_t{1} << 40, "int64 1099511627776"},
  };
  const std::int64_t tag = store().AddTag("Q", store().keeps().integer_type);
  Rows expected;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    if (!store().Holds(kCases[i].stored)) continue;
    // Each quality gets its own time step, since a tag may not have two samples at one time. A
    // skipped case leaves a gap in time, which does no harm.
    store().AddSample(tag, static_cast<std::int64_t>(i) * store().keeps().time_step_us,
                      std::int64_t{0}, kCases[i].stored);
    // Expectations are collected only for the qualities that were stored. They rise in time with
    // the index, so the forward query returns them in this order.
    expected.push_back(kCases[i].expected);
  }
  Open();
  EXPECT_EQ(Query("Direction = 'Forward' AND " + std::string(kAllTime) + "TagName = Q", "Quality"),
            expected);
}

}  // namespace

// A test program that checks one recordset only (the fake's) runs the
// contract alone.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProviderQueryTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProviderValueTest);

}  // namespace quorvel
