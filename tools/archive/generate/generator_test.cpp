/*
 * The checks climb from the random numbers through tag plans, signal kinds and sample times to
 * whole runs of Generate. The lower tests call the helpers and PlantSignal directly; those on
 * GenerateTest write archive files in a temporary directory and read them back with SQL. Gaps are
 * drawn by the signals, so sample counts are given as bounds or compared between runs, while tags,
 * steps and times are checked exactly. Fixed seeds make each run repeatable.
 */
#include "tools/archive/generate/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "src/historian/file_archive/write/archive_file.h"
#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/time/utc_time.h"
#include "tools/archive/generate/random.h"

namespace quorvel {
namespace {

using test_support::TempDir;

// Midnight UTC, so a whole multiple of every interval that divides a day; at 10 or 60 seconds the
// first sample falls exactly here.
constexpr std::int64_t kMarch1 = 1709251200LL * kMicrosPerSecond;  // 2024-03-01T00:00:00Z

TEST(RandomTest, FollowsTheReferenceAlgorithms) {
  // splitmix64 from 0 starts with this value in its published reference.
  std::uint64_t state = 0;
  EXPECT_EQ(SplitMix64(state), 0xE220A8397B1DCDAFULL);
  Random a(42);
  Random b(42);
  Random c(43);
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t x = a.Next();
    EXPECT_EQ(x, b.Next());
    EXPECT_NE(x, c.Next());
  }
}

TEST(RandomTest, DrawsStayInTheirRanges) {
  Random random(7);
  double sum = 0;
  double squares = 0;
  constexpr int kDraws = 100000;
  for (int i = 0; i < kDraws; ++i) {
    const double u = random.Uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const std::int64_t k = random.Between(-3, 3);
    ASSERT_GE(k, -3);
    ASSERT_LE(k, 3);
    const double n = random.Normal();
    ASSERT_LE(std::fabs(n), 3.5);
    sum += n;
    squares += n * n;
  }
  // Over 100000 draws the mean of a unit normal strays by about 0.003 and the mean square by about
  // 0.0045, so 0.02 leaves room for chance but not for a wrong scale.
  EXPECT_NEAR(sum / kDraws, 0.0, 0.02);
  EXPECT_NEAR(squares / kDraws, 1.0, 0.02);
}

TEST(PlanTagTest, NamesLikeInstrumentsAndNeverTwice) {
  EXPECT_EQ(PlanTag(0, SignalKind::kAnalog).name, "FIC101.PV");
  EXPECT_EQ(PlanTag(1, SignalKind::kValve).name, "PCV102.POS");
  EXPECT_EQ(PlanTag(3, SignalKind::kRunState).name, "M104.RUN");
  // The number is the index plus 101 up to 199 and then passes over 200: index 98 gives 199, index
  // 99 gives 201.
  EXPECT_EQ(PlanTag(98, SignalKind::kTotaliser).name, "FQ199.TOT");
  EXPECT_EQ(PlanTag(99, SignalKind::kStatus).name, "U201.STATUS");
  EXPECT_EQ(PlanTag(0, SignalKind::kAnalog).description, "Flow controller 101 (m3/h)");
  std::set<std::string> names;
  const std::vector<SignalKind>& mix = DefaultSignalMix();
  for (int i = 0; i < 3000; ++i) {
    // insert reports false for a name met twice. Generate looks tags up by name, so a repeated one
    // could let two signals write to the same tag.
    EXPECT_TRUE(names.insert(PlanTag(i, mix[static_cast<std::size_t>(i) % mix.size()]).name).second)
        << i;
  }
}

// "valve" names a kind of signal rather than a value type; its samples are stored as float.
TEST(SignalKindTest, TypesListNamesValueTypesAndValves) {
  const struct {
    const char* name;
    ValueType type;
  } cases[] = {
      {"float", ValueType::kFloat}, {"double", ValueType::kDouble},
      {"int16", ValueType::kInt16}, {"int32", ValueType::kInt32},
      {"int64", ValueType::kInt64}, {"bool", ValueType::kBool},
      {"text", ValueType::kText},   {"datetime", ValueType::kDateTime},
      {"valve", ValueType::kFloat},
  };
  for (const auto& c : cases) {
    const auto kind = SignalKindFromName(c.name);
    ASSERT_TRUE(kind) << c.name;
    EXPECT_EQ(ValueTypeOf(*kind), c.type) << c.name;
  }
  EXPECT_FALSE(SignalKindFromName("blob"));
  EXPECT_FALSE(SignalKindFromName(""));
}

// From 0 to 60 seconds by 10 gives 7 samples because both ends count; a start one microsecond
// later loses the first and gives 6. The third row has no multiple inside, yet the first time is
// still set, past the end. The row from -15 seconds shows that rounding goes up to -10, not down
// to -20.
TEST(SampleStepsTest, SamplesFallOnWholeMultiplesOfTheInterval) {
  const struct {
    std::int64_t from_us;
    std::int64_t to_us;
    std::int64_t interval_us;
    std::int64_t steps;
    std::int64_t first_us;
  } cases[] = {
      {kMarch1, kMarch1 + 60 * kMicrosPerSecond, 10 * kMicrosPerSecond, 7, kMarch1},
      {kMarch1 + 1, kMarch1 + 60 * kMicrosPerSecond, 10 * kMicrosPerSecond, 6,
       kMarch1 + 10 * kMicrosPerSecond},
      {kMarch1 + 1, kMarch1 + 9 * kMicrosPerSecond, 10 * kMicrosPerSecond, 0,
       kMarch1 + 10 * kMicrosPerSecond},
      {kMarch1, kMarch1, 10 * kMicrosPerSecond, 1, kMarch1},
      {-15 * kMicrosPerSecond, 0, 10 * kMicrosPerSecond, 2, -10 * kMicrosPerSecond},
      {kMarch1, kMarch1 + kMicrosPerSecond, 250'000, 5, kMarch1},
  };
  for (const auto& c : cases) {
    GenerateOptions options;
    options.from_us = c.from_us;
    options.to_us = c.to_us;
    options.interval_us = c.interval_us;
    std::int64_t first = 0;
    EXPECT_EQ(SampleSteps(options, first), c.steps) << c.from_us;
    EXPECT_EQ(first, c.first_us) << c.from_us;
  }
}

// Four days of one signal at ten seconds.
std::vector<SignalSample> FourDays(SignalKind kind, std::uint64_t seed, int index = 0) {
  constexpr std::int64_t kInterval = 10 * kMicrosPerSecond;
  PlantSignal signal(kind, seed, index, kInterval, kMarch1);
  std::vector<SignalSample> samples(4 * 8640);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // Steps are taken in order from the first without skipping, the way WriteTags drives a signal.
    signal.Next(kMarch1 + static_cast<std::int64_t>(k) * kInterval, samples[k]);
  }
  return samples;
}

TEST(PlantSignalTest, EveryKindBehavesLikeItsInstrument) {
  const std::set<std::string_view> words = {"RUNNING",  "STOPPING", "IDLE",
                                            "STARTING", "CLEANING", "FAULT"};
  const SignalKind kinds[] = {
      SignalKind::kAnalog,   SignalKind::kPreciseAnalog, SignalKind::kValve,
      SignalKind::kRunState, SignalKind::kTotaliser,     SignalKind::kCounter,
      SignalKind::kMode,     SignalKind::kStatus,        SignalKind::kEventTime};
  for (const SignalKind kind : kinds) {
    const std::vector<SignalSample> samples = FourDays(kind, 5, 1);
    std::size_t gaps = 0;
    std::size_t bad = 0;
    std::set<std::int64_t> distinct;
    // Holds monostate until the first good sample, when there is nothing to compare with. Gaps and
    // bad samples leave it alone, so a total must not fall across them either.
    StoredValue previous;
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const SignalSample& s = samples[k];
      if (!s.present) {
        ++gaps;
        continue;
      }
      if (s.quality != StoredQuality(kGoodQuality)) {
        ++bad;
        continue;
      }
      const StoredValue& v = s.value;
      switch (kind) {
        case SignalKind::kAnalog:  // index 1: a temperature, 15..350
          ASSERT_GE(std::get<double>(v), 15.0);
          ASSERT_LE(std::get<double>(v), 350.0);
          // The value travels as a double but must be exactly a float, so that storing it as one
          // loses nothing.
          ASSERT_EQ(std::get<double>(v), static_cast<float>(std::get<double>(v)));
          distinct.insert(static_cast<std::int64_t>(std::get<double>(v) * 10));
          break;
        case SignalKind::kPreciseAnalog:
          ASSERT_GE(std::get<double>(v), 0.0);
          ASSERT_LE(std::get<double>(v), 1000.0);
          distinct.insert(static_cast<std::int64_t>(std::get<double>(v)));
          break;
        case SignalKind::kValve:
          ASSERT_GE(std::get<double>(v), 0.0);
          ASSERT_LE(std::get<double>(v), 100.0);
          distinct.insert(static_cast<std::int64_t>(std::get<double>(v)));
          break;
        case SignalKind::kRunState:
        case SignalKind::kMode:
          ASSERT_GE(std::get<std::int64_t>(v), 0);
          ASSERT_LE(std::get<std::int64_t>(v), kind == SignalKind::kMode ? 2 : 1);
          distinct.insert(std::get<std::int64_t>(v));
          break;
        case SignalKind::kTotaliser:
        case SignalKind::kCounter:
          if (!std::holds_alternative<std::monostate>(previous)) {
            ASSERT_GE(std::get<std::int64_t>(v), std::get<std::int64_t>(previous)) << k;
          }
          previous = v;
          distinct.insert(std::get<std::int64_t>(v));
          break;
        case SignalKind::kStatus:
          ASSERT_EQ(words.count(std::get<std::string_view>(v)), 1u);
          // Only the word's length is recorded: a change from RUNNING (7) to IDLE (4) counts as
          // movement, one from STOPPING to STARTING (both 8) does not.
          distinct.insert(static_cast<std::int64_t>(std::get<std::string_view>(v).size()));
          break;
        case SignalKind::kEventTime:
          // An event time may equal the time of its sample but must not lie after it.
          ASSERT_LE(std::get<std::int64_t>(v),
                    kMarch1 + static_cast<std::int64_t>(k) * 10 * kMicrosPerSecond);
          distinct.insert(std::get<std::int64_t>(v));
          break;
      }
    }
    const int name = static_cast<int>(kind);
    // Gaps and bad samples must both occur, yet together stay under 5 percent: fewer than 1728 of
    // 34560.
    EXPECT_GT(gaps, 0u) << name;
    EXPECT_GT(bad, 0u) << name;
    EXPECT_LT(gaps + bad, samples.size() / 20) << name;
    EXPECT_GT(distinct.size(), 1u) << name;  // it moves
  }
}

TEST(PlantSignalTest, SameSeedSameSamplesOtherSeedOthers) {
  const std::vector<SignalSample> a = FourDays(SignalKind::kAnalog, 42);
  const std::vector<SignalSample> b = FourDays(SignalKind::kAnalog, 42);
  const std::vector<SignalSample> c = FourDays(SignalKind::kAnalog, 43);
  std::size_t differ = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].present, b[k].present);
    ASSERT_EQ(a[k].value, b[k].value);
    ASSERT_EQ(a[k].quality, b[k].quality);
    if (a[k].value != c[k].value) ++differ;
  }
  EXPECT_GT(differ, a.size() / 2);
}

class GenerateTest : public ::testing::Test {
 protected:
  std::unique_ptr<ArchiveFile> NewArchive(const std::string& name) {
    return ArchiveFile::Create(*env_, dir_ / name);
  }
  static std::int64_t Count(ArchiveFile& archive, const std::string& sql) {
    return archive.database().QueryInt64(sql);
  }
  // One day by the minute with both ends included is 24 * 60 + 1 = 1441 steps a tag, 17292 for the
  // 12 tags.
  GenerateOptions Options() const {
    GenerateOptions options;
    options.tags = 12;
    options.from_us = kMarch1;
    options.to_us = kMarch1 + kMicrosPerDay;
    options.interval_us = 60 * kMicrosPerSecond;
    options.seed = 42;
    return options;
  }

  TempDir dir_;
  std::unique_ptr<Env> env_ = MakeHostEnv("quorvel-archive");
};

TEST_F(GenerateTest, CreatesTheTagsAndTheSamplesOfThePeriod) {
  auto archive = NewArchive("a.qva");
  std::int64_t last_steps = 0;
  const std::int64_t stored =
      Generate(*archive, Options(), [&](std::int64_t steps, std::int64_t) { last_steps = steps; });
  // The callback overwrites its variable, so this sees the final report, which counts all steps,
  // gaps included.
  EXPECT_EQ(last_steps, 12 * 1441);
  EXPECT_EQ(Count(*archive, "SELECT count(*) FROM tag"), 12);
  EXPECT_EQ(Count(*archive, "SELECT count(*) FROM sample"), stored);
  EXPECT_GT(stored, 12 * 1441 * 95 / 100);
  // Counts the rows that break the rule: off the whole minute or outside the day, whose two ends
  // are themselves allowed.
  EXPECT_EQ(Count(*archive,
                  "SELECT count(*) FROM sample WHERE time_us % 60000000 != 0 OR "
                  "time_us < 1709251200000000 OR time_us > 1709337600000000"),
            0);
  EXPECT_EQ(Count(*archive, "SELECT count(*) FROM tag WHERE value_type = 'float'"), 9);
  EXPECT_EQ(Count(*archive,
                  "SELECT count(*) FROM tag WHERE value_type IN ('bool', 'int64', "
                  "'text')"),
            3);
  EXPECT_GT(Count(*archive, "SELECT count(*) FROM sample WHERE quality LIKE 'Bad %'"), 0);
  EXPECT_GT(Count(*archive, "SELECT count(*) FROM sample WHERE value IS NULL"), 0);
}

TEST_F(GenerateTest, SameOptionsGiveTheSameArchive) {
  auto a = NewArchive("a.qva");
  auto b = NewArchive("b.qva");
  GenerateOptions options = Options();
  options.kinds = {SignalKind::kValve, SignalKind::kStatus, SignalKind::kEventTime};
  Generate(*a, options, nullptr);
  Generate(*b, options, nullptr);
  // Each row gives one number, and the sum does not depend on row order. The value enters by its
  // length and first character; coalesce stands in for a null value, whose row would otherwise
  // drop out of the sum.
  const std::string digest =
      "SELECT sum(((tag_id * 31 + time_us) * 17 + coalesce(length(value), -1)) % 1000000007 + "
      "coalesce(unicode(value), 0) + length(quality)) FROM sample";
  EXPECT_EQ(Count(*a, digest), Count(*b, digest));
  EXPECT_EQ(Count(*a, "SELECT count(*) FROM sample"), Count(*b, "SELECT count(*) FROM sample"));
}

TEST_F(GenerateTest, RefusesToOverwriteUnlessAskedAndAddsToExistingTags) {
  auto archive = NewArchive("a.qva");
  const std::int64_t first = Generate(*archive, Options(), nullptr);
  try {
    Generate(*archive, Options(), nullptr);
    FAIL();
  } catch (const Error& e) {
    // The refusal names the first tag of the plan. The number between the two checked parts is
    // left open, as it depends on the gaps drawn.
    EXPECT_TRUE(std::string(e.what()).starts_with("tag 'FIC101.PV' has ")) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with(
        " samples between 2024-03-01T00:00:00Z and 2024-03-02T00:00:00Z already; use --replace "
        "to overwrite them, or choose another period"))
        << e.what();
  }
  GenerateOptions replace = Options();
  replace.replace = true;
  // The same seed leaves out the same steps, so overwriting stores as many samples as the first
  // run.
  EXPECT_EQ(Generate(*archive, replace, nullptr), first);
  GenerateOptions next_day = Options();
  // Starts a minute after the end of the earlier period: both ends are included, so a shared
  // midnight would be refused. That leaves 1440 steps a tag.
  next_day.from_us += kMicrosPerDay + 60 * kMicrosPerSecond;
  next_day.to_us += kMicrosPerDay;
  const std::int64_t second = Generate(*archive, next_day, nullptr);
  EXPECT_EQ(Count(*archive, "SELECT count(*) FROM tag"), 12);
  EXPECT_EQ(Count(*archive, "SELECT count(*) FROM sample"), first + second);
}

TEST_F(GenerateTest, RefusesATagOfAnotherTypeLeavingTheArchiveAsItWas) {
  auto archive = NewArchive("a.qva");
  // The tag at index 9 gets this name, so nine others are created before the clash. Finding a
  // single tag afterwards shows that they were rolled back.
  archive->AddTag("U110.STATUS", ValueType::kInt32, "");
  try {
    Generate(*archive, Options(), nullptr);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "archive '" + archive->path() +
                  "' has a tag 'U110.STATUS' of type int32; generate would make it text: use "
                  "another archive, or other --types");
  }
  EXPECT_EQ(Count(*archive, "SELECT count(*) FROM tag"), 1);
  EXPECT_EQ(Count(*archive, "SELECT count(*) FROM sample"), 0);
}

}  // namespace
}  // namespace quorvel
