#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/sample_source.h"
#include "src/historian/backend/window_stream.h"
#include "src/historian/libpq/pg_connection.h"

namespace quorvel::postgres {

// A tag as the archive holds it.
struct ServerTag {
  bool found = false;
  std::int32_t id = 0;
  ValueType type = ValueType::kDouble;
  std::string name;
};

// Window statements sent behind those being read, and the request they
// answer: the pass that makes that request next takes their rows.
struct SentAhead {
  std::string tag_name;  // as the query wrote it
  SampleRequest request;
  int statements = 0;
  ServerTag tag;  // the server archive's tag they read
};

// One connection of a session: whether a pass is reading its rows (busy),
// the transaction its windows are read in, and the window statements it
// has sent in pipeline mode (those being read and at most one window's
// ahead of them).
struct ServerLink : backend::PooledLink {
  std::unique_ptr<PgConnection> connection;
  // The tag name whose windows the open transaction reads, how many, and
  // since when (Env::MonotonicSeconds).
  std::string transaction_tag;
  int transaction_windows = 0;
  double transaction_started = 0;
  // Window statements sent whose sync points have not been read.
  int statements_in_flight = 0;
  std::optional<SentAhead> ahead;

  // Sends a window statement behind those in flight (pipeline mode).
  void Send(const char* statement, std::span<const Param> params);
  // Reads the rest of the statement being read, to its sync point; leaves
  // pipeline mode when nothing else is in flight.
  void FinishStatement();
  // Drops every statement in flight, after asking the server to cancel
  // what it runs when `cancel`; the connection is then out of pipeline
  // mode and idle. Errors are not reported: a broken connection shows on
  // its next use.
  void Abandon(bool cancel) noexcept;
  // Makes the link ready for a pass that did not send its statements
  // ahead: statements sent ahead for a pass that did not come are
  // cancelled, and a transaction a cancelled (or failed) statement left
  // failed is rolled back. Throws Error.
  void MakeReady();
};

// The idle link of `links` whose statements sent ahead answer `request`
// for the tag `tag_name`, with nothing done on it since; null when there
// is none. Its `ahead` is left to the caller to take.
std::shared_ptr<ServerLink> LinkWithAhead(const backend::LinkPool<ServerLink>& links,
                                          std::string_view tag_name, const SampleRequest& request);

}  // namespace quorvel::postgres
