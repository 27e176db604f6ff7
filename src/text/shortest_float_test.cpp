#include "src/text/shortest_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace quorvel {
namespace {

// Written into a buffer of exactly the room the formatter asks for, so
// that the sanitizer builds catch a write beyond it.
std::string Shortest(float value) {
  const auto text = std::make_unique<char[]>(kMaxShortestFloatChars);
  return std::string(text.get(), WriteShortestFloat(text.get(), value));
}

std::string Library(float value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

float FromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(ShortestFloatTest, WritesTheShortestTextInTheShorterForm) {
  const struct {
    float value;
    const char* expected;
  } cases[] = {
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {100.0f, "100"},
      {16777216.0f, "16777216"},
      {1e6f, "1e+06"},  // shorter than 1000000
      {123456.0f, "123456"},
      {1e-3f, "0.001"},  // as long as 1e-03: the plain form wins a tie
      {1e-4f, "1e-04"},
      {67108872.0f, "67108872"},  // as short as 67108870, and exact
      {0.3f, "0.3"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-std::numeric_limits<float>::denorm_min(), "-1e-45"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shortest(c.value), c.expected) << Library(c.value);
}

// The places where the algorithm's cases meet: powers of two (the
// interval below is narrower), the ends of the subnormal range, and
// integers up to where floats stop holding every one.
TEST(ShortestFloatTest, MatchesTheLibraryAtTheEdgesOfItsCases) {
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (const std::uint32_t significand : {0u, 1u, 2u, 0x7FFFFEu, 0x7FFFFFu}) {
      const float value = FromBits(exponent << 23 | significand);
      ASSERT_EQ(Shortest(value), Library(value)) << std::hexfloat << value;
      ASSERT_EQ(Shortest(-value), Library(-value)) << std::hexfloat << -value;
    }
  }
  for (std::uint32_t integer = 0; integer <= (1u << 24); integer += 7) {
    const auto value = static_cast<float>(integer);
    ASSERT_EQ(Shortest(value), Library(value)) << integer;
  }
  for (int power = -45; power <= 38; ++power) {
    const float value = std::pow(10.0f, static_cast<float>(power));
    for (const float near : {std::nextafter(value, 0.0f), value,
                             std::nextafter(value, std::numeric_limits<float>::infinity())}) {
      ASSERT_EQ(Shortest(near), Library(near)) << std::hexfloat << near;
    }
  }
}

// Every float, in shards that run side by side; a sanitizer build checks
// every 61st of each shard.
class ShortestFloatAllValuesTest : public ::testing::TestWithParam<std::uint32_t> {};

constexpr std::uint32_t kShards = 64;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kStride = 61;
#else
constexpr std::uint32_t kStride = 1;
#endif

TEST_P(ShortestFloatAllValuesTest, MatchesTheLibrary) {
  const std::uint64_t per_shard = (std::uint64_t{1} << 32) / kShards;
  const std::uint64_t first = GetParam() * per_shard;
  std::uint64_t mismatches = 0;
  for (std::uint64_t bits = first; bits < first + per_shard; bits += kStride) {
    const float value = FromBits(static_cast<std::uint32_t>(bits));
    char mine[32];
    char theirs[32];
    const char* mine_end = WriteShortestFloat(mine, value);
    const char* theirs_end = std::to_chars(theirs, theirs + sizeof theirs, value).ptr;
    const std::string_view a(mine, static_cast<std::size_t>(mine_end - mine));
    const std::string_view b(theirs, static_cast<std::size_t>(theirs_end - theirs));
    if ((a != b || a.size() > kMaxShortestFloatChars) && ++mismatches <= 5) {
      ADD_FAILURE() << "bits 0x" << std::hex << bits << ": " << a << " instead of " << b;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, ShortestFloatAllValuesTest, ::testing::Range(0u, kShards));

}  // namespace
}  // namespace quorvel
