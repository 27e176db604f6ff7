/*
 * Waits in poll() until a socket is ready or the deadline passes; a failed poll also returns true,
 * so false means only a passed deadline.
 */
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "src/platform/socket_wait.h"

namespace quorvel {

bool WaitForSocket(int socket, SocketReady ready,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  const auto events = static_cast<short>(ready == SocketReady::kToRead ? POLLIN : POLLOUT);
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up: 0.2 ms left becomes a 1 ms wait, where rounding down would give 0 and return
      // false early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd wait{socket, events, 0};
    const int polled = ::poll(&wait, 1, timeout_ms);
    if (polled > 0) return true;
    if (polled < 0 && errno != EINTR) return true;
  }
}

}  // namespace quorvel
