#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/historian/connection.h"
#include "src/historian/provider.h"

namespace quorvel {

// The connections OpenConnections opened, in order, and, when the
// historian had no free slot for some of them, its name as a log line
// starts it (NoFreeSlotError::historian); empty when all were opened.
struct OpenedConnections {
  std::vector<std::unique_ptr<Connection>> connections;
  std::string short_of_slots;
};

// Opens `count` connections with one connection string, each on a thread of
// its own (an archive with logins checks the password for every one, which
// takes a while), each waiting as `wait` says but for a free slot: a
// historian that has no free slot for a connection fails it at once, and
// the run goes on with those it has, so that it never holds some
// connections while it waits for others. When no connection got a slot,
// the first one waits for one as a single connection does, then the others
// try again. Throws the Error of the first connection, in order, that could
// not be opened for another reason; the others are closed then. Every
// connection wipes its copy of the string; the caller wipes its own. The
// first connection is opened on the calling thread and is the one that
// tells `warn` what its provider reports while it opens, as a single
// connection would; the others open silently. Each is given
// `answer_wait_seconds` (see Connection::SetAnswerWait).
OpenedConnections OpenConnections(const ProviderOpener& opener,
                                  const std::string& connection_string, int count,
                                  const std::function<void(const std::string&)>& warn = {},
                                  ConnectWait wait = {}, int answer_wait_seconds = 0);

}  // namespace quorvel
