#include "src/text/edit_distance.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(EditDistanceTest, CountsInsertionsDeletionsAndSubstitutionsUpToTheLimit) {
  const struct {
    const char* a;
    const char* b;
    std::size_t limit;
    std::size_t distance;
  } kCases[] = {
      {"server", "server", 2, 0},
      {"SERVER", "server", 2, 0},  // letter case is no edit
      {"daylightsavingstime", "daylightsavingtime", 2, 1},
      {"numberOfTag", "numberOfTags", 2, 1},
      {"sever", "server", 2, 1},
      {"outputFolder", "outputDir", 2, 3},  // past the limit: limit + 1
      {"timezoen", "timezone", 2, 2},       // a swap is two substitutions
      {"", "abc", 5, 3},
      {"", "abcd", 2, 3},  // lengths too far apart
      {"kitten", "sitting", 5, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EditDistanceIgnoringAsciiCase(c.a, c.b, c.limit), c.distance);
    EXPECT_EQ(EditDistanceIgnoringAsciiCase(c.b, c.a, c.limit), c.distance);
  }
}

TEST(EditDistanceTest, AVeryLongTextIsNotComparedAtAll) {
  const std::string long_text(1'000'000, 'x');
  EXPECT_EQ(EditDistanceIgnoringAsciiCase(long_text, "server", 2), 3u);
}

}  // namespace
}  // namespace quorvel
