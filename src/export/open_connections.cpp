#include "src/export/open_connections.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "src/platform/error.h"

namespace quorvel {
namespace {

// Opens connections[first] on the calling thread and the ones after it each
// on a thread of its own, all at once. The failure of each, by index; null
// for those opened and those before `first`.
std::vector<std::exception_ptr> OpenTogether(std::vector<std::unique_ptr<Connection>>& connections,
                                             std::size_t first) {
  std::vector<std::exception_ptr> failures(connections.size());
  const auto open = [&](std::size_t i) {
    try {
      connections[i]->Open();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::size_t next = first + 1;
  try {
    for (; next < connections.size(); ++next) threads.emplace_back(open, next);
  } catch (const std::system_error&) {
    // Out of threads: the rest are opened here, one after the other.
  }
  open(first);
  for (std::size_t i = next; i < connections.size(); ++i) open(i);
  for (std::thread& thread : threads) thread.join();
  return failures;
}

// The historian that had no free slot, when that is the failure; "" for
// any other.
std::string NoFreeSlotOf(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const NoFreeSlotError& error) {
    return error.historian();
  } catch (...) {
    return "";
  }
}

// The connections that opened, in order; throws the first failure that is
// not a want of slots.
OpenedConnections KeepOpened(std::vector<std::unique_ptr<Connection>>& connections,
                             const std::vector<std::exception_ptr>& failures) {
  OpenedConnections opened;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!failures[i]) {
      opened.connections.push_back(std::move(connections[i]));
      continue;
    }
    const std::string historian = NoFreeSlotOf(failures[i]);
    if (historian.empty()) std::rethrow_exception(failures[i]);
    if (opened.short_of_slots.empty()) opened.short_of_slots = historian;
  }
  return opened;
}

}  // namespace

OpenedConnections OpenConnections(const ProviderOpener& opener,
                                  const std::string& connection_string, int count,
                                  const std::function<void(const std::string&)>& warn,
                                  ConnectWait wait, int answer_wait_seconds) {
  ConnectWait without_slot_wait = wait;
  without_slot_wait.for_free_slot = false;
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < count; ++i) {
    connections.push_back(std::make_unique<Connection>(
        opener, i == 0 ? warn : std::function<void(const std::string&)>{}));
    connections.back()->SetConnectionString(connection_string);
    connections.back()->SetConnectWait(without_slot_wait);
    connections.back()->SetAnswerWait(answer_wait_seconds);
  }
  std::vector<std::exception_ptr> failures = OpenTogether(connections, 0);
  const bool none_opened = std::all_of(failures.begin(), failures.end(),
                                       [](const std::exception_ptr& failure) { return !!failure; });
  if (none_opened && !NoFreeSlotOf(failures[0]).empty()) {
    // Not one slot: the first connection waits for one, as a single
    // connection does; then the others try again.
    connections[0]->SetConnectionString(connection_string);
    connections[0]->SetConnectWait(wait);
    connections[0]->Open();
    for (std::size_t i = 1; i < connections.size(); ++i) {
      connections[i]->SetConnectionString(connection_string);
    }
    failures.assign(connections.size(), nullptr);
    if (connections.size() > 1) failures = OpenTogether(connections, 1);
  }
  return KeepOpened(connections, failures);
}

}  // namespace quorvel
