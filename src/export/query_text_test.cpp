#include "export/query_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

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
  options.number_of_samples = "abc";
  EXPECT_EQ(BuildBaseQuery(options),
            "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND timezone=-60 AND "
            "daylightsavingtime = true AND samplingMode='RawByTime' AND Direction = 'Forward'  AND "
            "numberOfSamples = abc");
}

TEST(QueryTextTest, LogFormHasATagPlaceholder) {
  EXPECT_EQ(QueryLogForm("BASE"), "BASE AND TagName = ? ");
}

TEST(QueryTextTest, WindowQueryEndsWithWindowAndTag) {
  std::string query = "left over from the last window";
  BuildWindowQuery(query, kDefaultBase, "2018-02-14 00:00:00", "2018-02-15 00:00:00", "T1");
  EXPECT_EQ(query, std::string(kDefaultBase) +
                       " AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND '2018-02-15 00:00:00' AND "
                       "TagName = T1");
  BuildWindowQuery(query, "B", "f", "t", "");
  EXPECT_EQ(query, "B AND TimeStamp BETWEEN 'f' AND 't' AND TagName = ");
}

}  // namespace
}  // namespace quorvel
