#include "src/time/utc_time.h"

#include <gtest/gtest.h>

#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"

namespace quorvel {
namespace {

constexpr std::int64_t kMarch1 = 1709251200LL * kMicrosPerSecond;  // 2024-03-01T00:00:00Z

TEST(IsoTimeTest, ParsesTheAcceptedForms) {
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"2024-03-01T00:00:05Z", kMarch1 + 5 * kMicrosPerSecond},
      {"2024-03-01T00:00:05", kMarch1 + 5 * kMicrosPerSecond},  // no zone: UTC
      {"2024-03-01 00:00:05z", kMarch1 + 5 * kMicrosPerSecond},
      {"2024-03-01t00:00:05Z", kMarch1 + 5 * kMicrosPerSecond},
      {"2024-03-01T00:00:05.5Z", kMarch1 + 5'500'000},
      {"2024-03-01T00:00:05,25Z", kMarch1 + 5'250'000},
      {"2024-03-01T00:00:05.000001Z", kMarch1 + 5'000'001},
      {"2024-03-01T00:00:05.123456789Z", kMarch1 + 5'123'456},  // cut to microseconds
      {"2024-03-01T01:00:05+01:00", kMarch1 + 5 * kMicrosPerSecond},
      {"2024-03-01T01:00:05+0100", kMarch1 + 5 * kMicrosPerSecond},
      {"2024-03-01T01:00:05+01", kMarch1 + 5 * kMicrosPerSecond},
      {"2024-02-29T18:30:05-05:30", kMarch1 + 5 * kMicrosPerSecond},
      {"2024-03-01T00:07", kMarch1 + 7 * kMicrosPerMinute},
      {"2024-03-01", kMarch1},
      {"2024-03-01Z", kMarch1},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.75Z", -250'000},
      {"1899-12-30T00:00:00Z", -25569LL * kMicrosPerDay},
      {"2000-02-29T00:00:00Z", 951782400LL * kMicrosPerSecond},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIsoTime(c.text), c.expected) << c.text;
  }
}

TEST(IsoTimeTest, LeavesATimeWithoutZoneAsWritten) {
  const struct {
    const char* text;
    std::int64_t micros;
    bool has_zone;
  } cases[] = {
      {"2024-03-01T01:00:05", kMarch1 + kMicrosPerHour + 5 * kMicrosPerSecond, false},
      {"2024-03-01 01:00", kMarch1 + kMicrosPerHour, false},
      {"2024-03-01", kMarch1, false},
      {"2024-03-01T01:00:05Z", kMarch1 + kMicrosPerHour + 5 * kMicrosPerSecond, true},
      {"2024-03-01T01:00:05+01:00", kMarch1 + 5 * kMicrosPerSecond, true},
      {"2024-03-01Z", kMarch1, true},
  };
  for (const auto& c : cases) {
    const IsoTime time = ParseIsoTimeAndZone(c.text);
    EXPECT_EQ(time.micros, c.micros) << c.text;
    EXPECT_EQ(time.has_zone, c.has_zone) << c.text;
  }
}

TEST(IsoTimeTest, RefusesMalformedTimes) {
  const char* cases[] = {
      "",
      "2024-3-01T00:00:05Z",
      "2024-03-01T0:00:05Z",
      "2024-02-30T00:00:00Z",  // no such day
      "2023-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // not a leap year
      "2024-13-01T00:00:00Z",
      "2024-03-01T24:00:00Z",
      "2024-03-01T23:60:00Z",
      "2024-03-01T23:59:60Z",
      "2024-03-01T00:00:05.Z",
      "2024-03-01T00:00:05.1234567890Z",  // more than 9 fraction digits
      "2024-03-01T00:00:05+1:00",
      "2024-03-01T00:00:05+24:00",
      "2024-03-01T00:00:05 Z",
      "2024-03-01T00:00:05Zx",
      "2024-03-01T",
      "2024-03-01T00:00:05EST",
      "12.5",
  };
  for (const char* text : cases) {
    EXPECT_THROW(ParseIsoTime(text), Error) << text;
  }
}

TEST(IsoTimeTest, ErrorNamesTheTextAndTheForm) {
  EXPECT_EQ(test_support::ErrorOf([&] { ParseIsoTime("2024-02-30"); }),
            "'2024-02-30' is not an ISO 8601 time; write it as 2024-03-01T00:00:05Z, with an "
            "optional fraction of a second and a zone such as Z or +01:00 (without a zone: "
            "UTC, or shown time with --timezone or --daylight-saving)");
}

TEST(TimeArgumentTest, ReadsRelativeAndAbsoluteTimes) {
  const std::int64_t now = kMarch1 + 13 * kMicrosPerHour + 25 * kMicrosPerMinute + 7'123'456;
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"now", now},
      {"now-4d", now - 4 * kMicrosPerDay},
      {"now+90m", now + 90 * kMicrosPerMinute},
      {"now-1.5h", now - 90 * kMicrosPerMinute},
      {"now-30s", now - 30 * kMicrosPerSecond},
      {"now-2w", now - 14 * kMicrosPerDay},
      {"today", kMarch1},
      {"today-2d", kMarch1 - 2 * kMicrosPerDay},
      {"today+6h", kMarch1 + 6 * kMicrosPerHour},
      {"2024-03-01T00:00:05Z", kMarch1 + 5 * kMicrosPerSecond},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseTimeArgument(c.text, now), c.expected) << c.text;
  }
}

TEST(TimeArgumentTest, RefusesUnknownForms) {
  for (const char* text : {"Now", "now-", "now-4", "now4d", "now-4y", "now--4d", "now-d", "today-",
                           "yesterday", "now - 4d", "now-1e3d", "now-.5d", ""}) {
    EXPECT_THROW(ParseTimeArgument(text, kMarch1), Error) << text;
  }
}

TEST(FormatIsoTimeTest, WritesUtcWithFractionsOnlyWhenPresent) {
  const struct {
    std::int64_t micros;
    const char* expected;
  } cases[] = {
      {kMarch1 + 5 * kMicrosPerSecond, "2024-03-01T00:00:05Z"},
      {kMarch1 + 5'250'000, "2024-03-01T00:00:05.25Z"},
      {kMarch1 + 1, "2024-03-01T00:00:00.000001Z"},
      {-250'000, "1969-12-31T23:59:59.75Z"},
      {-25569LL * kMicrosPerDay, "1899-12-30T00:00:00Z"},
      {253402300799LL * kMicrosPerSecond, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatIsoTime(c.micros), c.expected) << c.micros;
    EXPECT_EQ(ParseIsoTime(c.expected), c.micros) << c.expected;
  }
}

}  // namespace
}  // namespace quorvel
