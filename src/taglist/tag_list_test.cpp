#include "src/taglist/tag_list.h"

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

TEST(TagListTest, AppendAddsPositionsInOrder) {
  TagList tags;
  EXPECT_EQ(tags.count(), 0);
  tags.Append("T1");
  tags.Append("");
  tags.Append(" T 3 ");
  EXPECT_EQ(Names(tags), (std::vector<std::string>{"T1", "", " T 3 "}));
}

TEST(TagListTest, ResizeKeepsNamesInsideAndDropsNamesPastTheCount) {
  TagList tags;
  tags.Append("a");
  tags.Append("b");
  tags.Append("c");
  tags.Resize(2);
  EXPECT_EQ(Names(tags), (std::vector<std::string>{"a", "b"}));
  // A dropped name must not come back when the list grows again.
  tags.Resize(4);
  EXPECT_EQ(Names(tags), (std::vector<std::string>{"a", "b", "", ""}));
  tags.Append("e");
  EXPECT_EQ(Names(tags), (std::vector<std::string>{"a", "b", "", "", "e"}));
  tags.Resize(0);
  EXPECT_EQ(tags.count(), 0);
}

TEST(TagListTest, SetReplacesOneName) {
  TagList tags;
  tags.Resize(3);
  tags.Set(3, "c");
  tags.Set(1, "a");
  tags.Set(1, "A");
  EXPECT_EQ(Names(tags), (std::vector<std::string>{"A", "", "c"}));
}

TEST(TagListTest, LargestCountAndFarPositionsCostNoMemory) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  TagList tags;
  tags.Resize(kMax);
  tags.Set(kMax, "last");
  tags.Set(2, "second");
  EXPECT_EQ(tags.count(), kMax);
  EXPECT_EQ(tags.Name(1), "");
  EXPECT_EQ(tags.Name(2), "second");
  EXPECT_EQ(tags.Name(kMax - 1), "");
  EXPECT_EQ(tags.Name(kMax), "last");
  EXPECT_THROW(tags.Append("one too many"), Error);
  EXPECT_EQ(tags.count(), kMax);
}

}  // namespace
}  // namespace quorvel
