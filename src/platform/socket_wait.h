#pragma once

#include <chrono>
#include <optional>

namespace quorvel {

// What a wait on a socket waits for.
enum class SocketReady { kToRead, kToWrite };

// Waits until `socket` (a socket as a client library gives it, libpq's
// PQsocket) is ready to read or to write, or has an error to report (which
// the library then reads), or until `deadline` has passed; without a
// deadline it waits as long as it takes. The time left is rounded up to a
// millisecond, so the wait never ends before the deadline, and a wait
// that ends early (a signal) waits on for the rest. Returns false only
// when the deadline came first. Does not throw.
bool WaitForSocket(int socket, SocketReady ready,
                   std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace quorvel
