#include "src/settings/tags_section.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/platform/error.h"

namespace quorvel {
namespace {

std::vector<std::string> Names(const TagList& tags) {
  std::vector<std::string> names;
  for (std::int32_t i = 1; i <= tags.count(); ++i) names.emplace_back(tags.Name(i));
  return names;
}

struct TagsCase {
  const char* what;
  std::string section;  // the lines after [Tags]
  std::int32_t count;
  std::vector<std::string> names;
};

TEST(ReadTagsFromSettingsTest, Cases) {
  const std::string three = "1 Tag=A\r\n2 Tag=B\r\n3 Tag=C\r\n4 Tag=D\r\n";
  const std::vector<TagsCase> cases = {
      {"keys in order", "numberOfTags=2\r\n1 Tag=T1\r\n2 Tag=T2\r\n", 2, {"T1", "T2"}},
      {"keys in any order", "numberOfTags=2\r\n2 Tag=T2\r\n1 Tag=T1\r\n", 2, {"T1", "T2"}},
      {"2.5 rounds to 2", "numberOfTags=2.5\r\n" + three, 2, {"A", "B"}},
      {"3.5 rounds to 4", "numberOfTags=3.5\r\n" + three, 4, {"A", "B", "C", "D"}},
      {"the number at the start of the text", "numberOfTags=1 tag\r\n" + three, 1, {"A"}},
      {"no number gives 0", "numberOfTags=abc\r\n" + three, 0, {}},
      {"missing count gives 0", three, 0, {}},
      {"negative count is kept and gives no tags", "numberOfTags=-3\r\n" + three, -3, {}},
      {"a missing key gives an empty name",
       "numberOfTags=3\r\n1 Tag=A\r\n3 Tag=C\r\n",
       3,
       {"A", "", "C"}},
      {"an empty value gives an empty name",
       "numberOfTags=2\r\n1 Tag=\r\n2 Tag=B\r\n",
       2,
       {"", "B"}},
      {"Tag before the number gives empty names",
       "numberOfTags=2\r\nTag 1=A\r\nTag 2=B\r\n",
       2,
       {"", ""}},
      {"letter case and blanks around the key do not matter",
       "NUMBEROFTAGS=2\r\n  1 TAG  =  A \r\n2 tag=\"B \"\r\n",
       2,
       {"A", "B "}},
      {"leading zeros and inner blanks do not match",
       "numberOfTags=2\r\n01 Tag=A\r\n1  Tag=B\r\n1Tag=C\r\n+2 Tag=D\r\n",
       2,
       {"", ""}},
      {"the first key of a position wins",
       "numberOfTags=1\r\n1 Tag=first\r\n1 tag=second\r\n",
       1,
       {"first"}},
      {"keys past the count are ignored", "numberOfTags=1\r\n1 Tag=A\r\n2 Tag=B\r\n", 1, {"A"}},
  };
  for (const TagsCase& c : cases) {
    const TagsFromSettings read = ReadTagsFromSettings(IniFile("[Tags]\r\n" + c.section));
    EXPECT_EQ(read.count, c.count) << c.what;
    EXPECT_EQ(Names(read.tags), c.names) << c.what;
  }
}

TEST(ReadTagsFromSettingsTest, TellsTheFirstPositionWhoseNameWasCut) {
  const std::string longest(254, 'n');
  const std::string too_long(255, 'n');
  const struct {
    std::string section;
    std::int32_t first_cut;
  } cases[] = {
      {"numberOfTags=2\r\n1 Tag=" + longest + "\r\n2 Tag=B\r\n", 0},
      {"numberOfTags=3\r\n1 Tag=A\r\n3 Tag=" + too_long + "\r\n2 Tag=" + too_long + "\r\n", 2},
      // Only the key that gives the name counts.
      {"numberOfTags=1\r\n1 Tag=A\r\n1 Tag=" + too_long + "\r\n", 0},
      {"numberOfTags=1\r\n2 Tag=" + too_long + "\r\n", 0},
      {"numberOfTags=1\r\n1 Tag=\"" + too_long + "\"\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section.substr(0, 40));
    EXPECT_EQ(ReadTagsFromSettings(IniFile("[Tags]\r\n" + c.section)).first_cut_position,
              c.first_cut);
  }
}

TEST(ReadTagsFromSettingsTest, LargestCountCostsNothing) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const TagsFromSettings read = ReadTagsFromSettings(
      IniFile("[Tags]\r\nnumberOfTags=2147483647\r\n1 Tag=first\r\n2147483647 Tag=last\r\n"
              "2147483648 Tag=past\r\n99999999999999999999 Tag=far\r\n"));
  EXPECT_EQ(read.count, kMax);
  EXPECT_EQ(read.tags.count(), kMax);
  EXPECT_EQ(read.tags.Name(1), "first");
  EXPECT_EQ(read.tags.Name(2), "");
  EXPECT_EQ(read.tags.Name(kMax), "last");
}

TEST(ReadTagsFromSettingsTest, CountBeyondThe32BitRangeIsAnOverflow) {
  for (const char* count : {"1e12", "2147483648", "-2147483649"}) {
    try {
      ReadTagsFromSettings(IniFile(std::string("[Tags]\r\nnumberOfTags=") + count + "\r\n"));
      ADD_FAILURE() << count << ": no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kErrorOverflow) << count;
    }
  }
}

}  // namespace
}  // namespace quorvel
