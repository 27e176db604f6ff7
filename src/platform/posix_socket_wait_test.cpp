#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "src/platform/socket_wait.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// A connected pair of local sockets, closed at the end of the test.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_.data()), 0); }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  ~SocketPair() {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  int near() const { return ends_[0]; }
  int far() const { return ends_[1]; }

 private:
  std::array<int, 2> ends_{-1, -1};
};

TEST(WaitForSocketTest, ReadyWhenTheSocketIsOrTheDeadlineWhenItIsNot) {
  SocketPair pair;
  const auto soon = Clock::now() + std::chrono::milliseconds(50);
  // Nothing sent yet: a read waits until the deadline and says so; a write
  // can go at once, with or without a deadline.
  EXPECT_FALSE(WaitForSocket(pair.near(), SocketReady::kToRead, soon));
  EXPECT_GE(Clock::now(), soon);
  EXPECT_TRUE(
      WaitForSocket(pair.near(), SocketReady::kToWrite, Clock::now() + std::chrono::seconds(5)));
  EXPECT_TRUE(WaitForSocket(pair.near(), SocketReady::kToWrite, std::nullopt));

  ASSERT_EQ(::write(pair.far(), "x", 1), 1);
  EXPECT_TRUE(
      WaitForSocket(pair.near(), SocketReady::kToRead, Clock::now() + std::chrono::seconds(5)));
  EXPECT_TRUE(WaitForSocket(pair.near(), SocketReady::kToRead, std::nullopt));
}

}  // namespace
}  // namespace quorvel
