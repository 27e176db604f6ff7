#include "src/text/secure_wipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(SecureWipeTest, ZeroesTheWholeBufferAndEmptiesTheString) {
  std::string shortened(300, 's');
  shortened.resize(5);  // the bytes past the new length still hold 's'
  std::vector<std::string> secrets = {"pw", std::string(300, 's'), shortened};
  for (std::string& value : secrets) {
    const char* buffer = value.data();
    const std::size_t capacity = value.capacity();
    SecureWipe(value);
    EXPECT_TRUE(value.empty());
    ASSERT_EQ(value.data(), buffer) << "the buffer must be wiped in place";
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
  }
}

}  // namespace
}  // namespace quorvel
