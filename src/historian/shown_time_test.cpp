/*
 * Runs ShownTimeConverter against a fake host that keeps Berlin's 2018 switches. One test looks up
 * chosen shown times around both switches, another goes the opposite way, from UTC through
 * ShownClock and back through the converter. The last checks the offsets as text, which depend on
 * the bias alone.
 */
#include "src/historian/shown_time.h"

#include <gtest/gtest.h>

#include "src/platform/testing/fake_env.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

// Daylight saving time as Europe/Berlin kept it in 2018: from 25 March
// 01:00 UTC to 28 October 01:00 UTC.
constexpr std::int64_t kSpring = 1521939600;
// The end is exclusive: at 01:00:00 UTC on 28 October standard time is already in force.
constexpr std::int64_t kAutumn = 1540688400;

bool Summer2018(std::int64_t utc_seconds) {
  return utc_seconds >= kSpring && utc_seconds < kAutumn;
}

// The shown times in the table carry no zone, and their value is passed to Instants as
// microseconds since 1970, as if they were UTC.
std::int64_t At(const char* iso) { return ParseIsoTimeAndZone(iso).micros; }

TEST(ShownTimeTest, FindsTheInstantsOfAShownTime) {
  FakeEnv env;
  env.SetDaylightSaving(Summer2018);
  // A null `first` or `second` is not compared. The bias and the host's rules are independent:
  // with bias 0 Berlin's autumn switch at 01:00 UTC repeats the hour from 01:00 to 02:00, not the
  // one from 02:00, so 02:30 has a single instant there.
  const struct {
    int bias;
    bool daylight_saving;
    const char* shown;
    int count;
    const char* first;
    const char* second;
  } cases[] = {
      {-60, false, "2018-10-28T02:30:00", 1, "2018-10-28T01:30:00Z", nullptr},
      {-60, false, "2018-07-01T12:00:00", 1, "2018-07-01T11:00:00Z", nullptr},
      {-60, true, "2018-07-01T12:00:00", 1, "2018-07-01T10:00:00Z", nullptr},
      {-60, true, "2018-01-15T12:00:00", 1, "2018-01-15T11:00:00Z", nullptr},
      {-60, true, "2018-10-28T01:59:59", 1, "2018-10-27T23:59:59Z", nullptr},
      {-60, true, "2018-10-28T02:00:00", 2, "2018-10-28T00:00:00Z", "2018-10-28T01:00:00Z"},
      {-60, true, "2018-10-28T02:59:59", 2, "2018-10-28T00:59:59Z", "2018-10-28T01:59:59Z"},
      {-60, true, "2018-10-28T03:00:00", 1, "2018-10-28T02:00:00Z", nullptr},
      {-60, true, "2018-03-25T01:59:59", 1, "2018-03-25T00:59:59Z", nullptr},
      {-60, true, "2018-03-25T02:00:00", 0, nullptr, nullptr},
      {-60, true, "2018-03-25T02:59:59", 0, nullptr, nullptr},
      {-60, true, "2018-03-25T03:00:00", 1, "2018-03-25T01:00:00Z", nullptr},
      {0, true, "2018-10-28T01:30:00", 2, "2018-10-28T00:30:00Z", "2018-10-28T01:30:00Z"},
      {0, true, "2018-10-28T02:30:00", 1, "2018-10-28T02:30:00Z", nullptr},
      {300, false, "2018-10-28T02:30:00", 1, "2018-10-28T07:30:00Z", nullptr},
  };
  for (const auto& c : cases) {
    ShownTimeConverter converter(env, c.bias, c.daylight_saving);
    const ShownInstants instants = converter.Instants(At(c.shown));
    EXPECT_EQ(instants.count, c.count) << c.shown << " bias " << c.bias;
    if (c.first != nullptr) {
      EXPECT_EQ(FormatIsoTime(instants.first_us), c.first) << c.shown;
    }
    if (c.second != nullptr) {
      EXPECT_EQ(FormatIsoTime(instants.second_us), c.second) << c.shown;
    }
  }
}

// The archive asks the zone per quarter hour of UTC, and a zone may switch
// on any of them: every instant must be among those found for its shown
// time, whatever the switch.
TEST(ShownTimeTest, EveryInstantIsFoundFromTheTimeTheArchiveShowsForIt) {
  // The shift is in seconds and moves both switches to a later quarter of the hour, for example to
  // 01:15 UTC for 900.
  for (const std::int64_t shift : {0, 15 * 60, 30 * 60, 45 * 60}) {
    FakeEnv env;
    env.SetDaylightSaving([shift](std::int64_t seconds) {
      return seconds >= kSpring + shift && seconds < kAutumn + shift;
    });
    // 210 minutes adds a zone whose offset is not a whole number of hours.
    for (const int bias : {-60, 0, 210}) {
      ShownTimeConverter converter(env, bias, true);
      // The clock has a cache of its own, so the converter's answers do not come from questions
      // this clock has already asked.
      DstCache cache(env);
      ShownClock clock(bias, &cache);
      for (const std::int64_t change : {kSpring, kAutumn}) {
        // Three hours on each side cover the repeated or skipped hour for either candidate. A step
        // of 7 seconds does not divide a quarter hour, so the samples fall at varying places
        // within the quarters.
        for (std::int64_t s = change - 3 * 3600; s < change + 3 * 3600; s += 7) {
          const std::int64_t utc_us = (s + shift) * kMicrosPerSecond;
          // ShownFromUtc counts micros from the epoch of Timestamp, Instants from 1970; the
          // constant is the distance between them.
          const std::int64_t shown_us = clock.ShownFromUtc(utc_us).micros - kUnixEpochMicros;
          const ShownInstants found = converter.Instants(shown_us);
          // In the repeated hour the original may be the earlier or the later instant, so either
          // place will do. The count is tested too, because unused fields hold 0, which is itself
          // a time. ASSERT ends the test at the first miss instead of reporting thousands of
          // samples.
          ASSERT_TRUE((found.count >= 1 && found.first_us == utc_us) ||
                      (found.count == 2 && found.second_us == utc_us))
              << FormatIsoTime(utc_us) << " bias " << bias << " shift " << shift;
        }
      }
    }
  }
}

TEST(ShownTimeTest, OffsetsOfTheTwoInstants) {
  FakeEnv env;
  // The cases cover a change of hour with odd minutes (330 + 60 = 390 minutes, "+06:30") and a
  // zero offset, which is written with a plus sign.
  const struct {
    int bias;
    const char* first;
    const char* second;
  } cases[] = {{-60, "+02:00", "+01:00"},
               {0, "+01:00", "+00:00"},
               {300, "-04:00", "-05:00"},
               {-330, "+06:30", "+05:30"},
               {60, "+00:00", "-01:00"}};
  for (const auto& c : cases) {
    // No daylight-saving rule is set on `env`, as Offset computes from the bias and asks the host
    // nothing.
    const ShownTimeConverter converter(env, c.bias, true);
    EXPECT_EQ(converter.Offset(true), c.first) << c.bias;
    EXPECT_EQ(converter.Offset(false), c.second) << c.bias;
  }
}

}  // namespace
}  // namespace quorvel
