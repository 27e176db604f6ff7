// winsock2.h must come before windows.h, which would pull in the old one.
#include <winsock2.h>

#include <chrono>
#include <optional>

#include "src/platform/socket_wait.h"

namespace quorvel {

// A deadline already past gives false without a look at the socket; with no deadline the poll
// waits without limit.
bool WaitForSocket(int socket, SocketReady ready,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  const auto events = static_cast<SHORT>(ready == SocketReady::kToRead ? POLLRDNORM : POLLWRNORM);
  for (;;) {
    INT timeout_ms = -1;
    if (deadline) {
      // Rounded up: 0.4 ms left polls for 1 ms, where cutting to 0 would return false before the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<INT>(left.count());
    }
    WSAPOLLFD wait{static_cast<SOCKET>(socket), events, 0};
    const int polled = ::WSAPoll(&wait, 1, timeout_ms);
    if (polled != 0) return true;
  }
}

}  // namespace quorvel
