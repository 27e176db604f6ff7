#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "historian/archive_format.h"
#include "historian/postgres/pg_connection.h"
#include "historian/sample_source.h"

namespace quorvel::postgres {

// A tag as the archive holds it.
struct ServerTag {
  bool found = false;
  std::int32_t id = 0;
  ValueType type = ValueType::kDouble;
  std::string name;
};

// A window statement sent behind the one being read, and the request it
// answers: the pass that makes that request next takes its rows.
struct SentAhead {
  std::string tag_name;  // as the query wrote it
  SampleRequest request;
  ServerTag tag;
};

// One connection of a session: whether a pass is reading its rows, the
// transaction its windows are read in, and the window statements it has
// sent in pipeline mode (the one being read and at most one ahead of it).
struct ServerLink {
  std::unique_ptr<PgConnection> connection;
  bool busy = false;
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
};

}  // namespace quorvel::postgres
