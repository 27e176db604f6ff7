#include "src/historian/shown_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

constexpr std::int64_t kQuarterUs = 15 * kMicrosPerMinute;

TEST(ShownClockTest, QuarterOfRoundsDown) {
  EXPECT_EQ(ShownClock::QuarterOf(0), 0);
  EXPECT_EQ(ShownClock::QuarterOf(kQuarterUs - 1), 0);
  EXPECT_EQ(ShownClock::QuarterOf(kQuarterUs), 1);
  EXPECT_EQ(ShownClock::QuarterOf(-1), -1);
  EXPECT_EQ(ShownClock::QuarterOf(-kQuarterUs), -1);
  EXPECT_EQ(ShownClock::QuarterOf(-kQuarterUs - 1), -2);
}

// Newfoundland leaves daylight saving at 05:30 UTC: the half hour after
// 05:00 UTC still has it, the half hour after 05:30 does not.
TEST(ShownClockTest, FollowsSwitchesOnTheQuarterHour) {
  FakeEnv env;
  const std::int64_t switch_us = 5 * kMicrosPerHour + 30 * kMicrosPerMinute;
  env.SetDaylightSaving([&](std::int64_t s) { return s * kMicrosPerSecond < switch_us; });
  DstCache cache(env);
  ShownClock clock(0, &cache);
  EXPECT_EQ(clock.ShownFromUtc(switch_us - 1).micros,
            kUnixEpochMicros + switch_us - 1 + kMicrosPerHour);
  EXPECT_EQ(clock.ShownFromUtc(switch_us).micros, kUnixEpochMicros + switch_us);
}

TEST(ShownClockTest, AsksTheHostOncePerQuarterHour) {
  FakeEnv env;
  std::vector<std::int64_t> asked;
  env.SetDaylightSaving([&](std::int64_t s) {
    asked.push_back(s);
    return false;
  });
  DstCache cache(env);
  ShownClock first(0, &cache);
  for (std::int64_t t = 0; t < 2 * kQuarterUs; t += kMicrosPerSecond) first.ShownFromUtc(t);
  ShownClock second(60, &cache);
  second.ShownFromUtc(kQuarterUs + 5);
  EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 900}));
}

TEST(ShownClockTest, CoverIsExactWithoutDaylightSavingAndAnHourWiderWithIt) {
  const Timestamp from{kUnixEpochMicros + 10 * kMicrosPerHour};
  const Timestamp to{kUnixEpochMicros + 20 * kMicrosPerHour};
  const ShownClock plain(-60, nullptr);
  EXPECT_TRUE(plain.exact());
  EXPECT_EQ(plain.Cover(from, to).first_us, 9 * kMicrosPerHour);
  EXPECT_EQ(plain.Cover(from, to).last_us, 19 * kMicrosPerHour);
  FakeEnv env;
  DstCache cache(env);
  const ShownClock dst(-60, &cache);
  EXPECT_FALSE(dst.exact());
  EXPECT_EQ(dst.Cover(from, to).first_us, 8 * kMicrosPerHour);
  EXPECT_EQ(dst.Cover(from, to).last_us, 19 * kMicrosPerHour);
  // Extreme bounds neither overflow nor leave the range of archive times.
  const UtcRange widest = dst.Cover(Timestamp{INT64_MIN}, Timestamp{INT64_MAX});
  EXPECT_EQ(widest.first_us, -kMaxArchiveTimeUs);
  EXPECT_GT(widest.last_us, kMaxArchiveTimeUs / 2);
  EXPECT_LE(widest.last_us, kMaxArchiveTimeUs);
}

}  // namespace
}  // namespace quorvel
