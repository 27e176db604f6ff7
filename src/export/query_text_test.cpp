/*
 * Compares the query texts with literal expectations, character for character, so a changed space
 * or quote fails here. The sample limit is tested through a base query built from options, which
 * takes the builder and the historian's parser together.
 */
#include "src/export/query_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The two spaces before the last AND belong to the text BuildBaseQuery makes.
constexpr const char* kDefaultBase =
    "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND timezone=0 AND "
    "daylightsavingtime = false AND samplingMode='RawBynumber' AND Direction = 'Backward'  AND "
    "numberOfSamples = 100000";

TEST(QueryTextTest, BaseQueryWithDefaults) { EXPECT_EQ(BuildBaseQuery({}), kDefaultBase); }

TEST(QueryTextTest, BaseQueryInsertsSettingsUnchanged) {
  QueryOptions options;
  options.timezone = "-60";
  options.daylight_saving_time = "true";
  options.sampling_mode = "RawByTime";
  options.direction = "Forward";
  // Not a number on purpose: the builder must pass it on and leave the rejection to the historian.
  options.number_of_samples = "abc";
  EXPECT_EQ(BuildBaseQuery(options),
            "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND timezone=-60 AND "
            "daylightsavingtime = true AND samplingMode='RawByTime' AND Direction = 'Forward'  AND "
            "numberOfSamples = abc");
}

TEST(QueryTextTest, WindowSampleLimitIsNumberOfSamplesWithRawByNumberOnly) {
  const struct {
    const char* sampling_mode;
    const char* number_of_samples;
    const char* direction;
    std::int64_t expected;
  } cases[] = {
      {"RawBynumber", "100000", "Backward", 100000},
      {"rawbynumber", "3", "Forward", 3},
      {"RawByNumber", "0", "Backward", 0},    // 0: no limit
      {"RawByTime", "3", "Backward", 0},      // all samples of the window
      {"RawByNumber", "abc", "Backward", 0},  // the historian rejects it
      {"RawByNumber", "3", "Sideways", 0},    // the historian rejects it
      {"RawByNumber", "-1", "Backward", 0},   // the historian rejects it
  };
  for (const auto& c : cases) {
    QueryOptions options;
    options.sampling_mode = c.sampling_mode;
    options.number_of_samples = c.number_of_samples;
    options.direction = c.direction;
    // The mode is matched without regard to case, as the first three rows show, and a rejected
    // query must come back as 0, not as an exception.
    EXPECT_EQ(WindowSampleLimit(BuildBaseQuery(options)), c.expected)
        << c.sampling_mode << " " << c.number_of_samples << " " << c.direction;
  }
}

TEST(QueryTextTest, LogFormHasATagPlaceholder) {
  EXPECT_EQ(QueryLogForm("BASE"), "BASE AND TagName = ? ");
}

TEST(QueryTextTest, WindowQueryEndsWithWindowAndTag) {
  EXPECT_EQ(WindowQuery(kDefaultBase, "2018-02-14 00:00:00", "2018-02-15 00:00:00", "T1"),
            std::string(kDefaultBase) +
                " AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00' AND "
                "TagName = T1");
  // An empty tag still gives a text, ending in the space after the equals sign.
  EXPECT_EQ(WindowQuery("B", "f", "t", ""), "B AND TimeStamp BETWEEN 'f' AND 't' AND TagName = ");
}

}  // namespace
}  // namespace quorvel
