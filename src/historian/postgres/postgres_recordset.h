#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "historian/archive_format.h"
#include "historian/postgres/pg_connection.h"
#include "historian/raw_data_query.h"
#include "historian/recordset.h"
#include "historian/shown_clock.h"
#include "platform/env.h"

namespace quorvel::postgres {

// A tag as the archive holds it.
struct ServerTag {
  bool found = false;
  std::int32_t id = 0;
  ValueType type = ValueType::kDouble;
  std::string name;
};

// A window statement sent behind the one being read, and the query it
// answers: the pass that runs that query next takes its rows.
struct SentAhead {
  RawDataQuery query;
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

// The archive of one session: its connections (the first opened by the
// provider, more made like it when passes run side by side), the host's
// daylight-saving answers and the last tag looked up. Shared by the session
// and its recordsets, so that a recordset outlives the session.
class ServerArchive {
 public:
  // Checks that the database holds an archive of a format version this
  // program reads and pins the session's settings. Throws Error.
  ServerArchive(Env& env, std::unique_ptr<PgConnection> connection);
  ServerArchive(const ServerArchive&) = delete;
  ServerArchive& operator=(const ServerArchive&) = delete;

  DstCache& dst_cache() { return dst_cache_; }
  // A connection no pass reads on that has sent `query` ahead; null when
  // there is none.
  std::shared_ptr<ServerLink> LinkWithAhead(const RawDataQuery& query);
  // A connection no pass reads on, idle, outside any failed transaction.
  std::shared_ptr<ServerLink> IdleLink();
  // Makes sure `link` reads the windows of the tag `name` in a transaction
  // of that tag's (see the source for why); the tag is looked up in it.
  void EnterTagTransaction(ServerLink& link, std::string_view name);
  // Whether the open transaction of `link` may read one more window.
  bool TransactionMayGoOn(const ServerLink& link);
  // The tag of that name (without regard to ASCII case), looked up on
  // `link`; not found for a name the server cannot hold. The reference
  // stays valid until the next call.
  const ServerTag& FindTag(ServerLink& link, std::string_view name);

 private:
  void Prepare(PgConnection& connection);

  Env& env_;
  DstCache dst_cache_;
  std::vector<std::shared_ptr<ServerLink>> links_;
  std::string last_query_name_;
  bool last_tag_valid_ = false;
  ServerTag last_tag_;
};

// Answers a parsed query: the samples of the query's tag whose shown time
// lies in the window, ends included, newest first for Backward (and the
// newest EffectiveLimit() of them), oldest first for Forward. Rows are
// streamed one at a time as the caller moves. Throws Error when the server
// fails.
// `next`, when given, is the query the caller will run after this one: its
// window statement is sent ahead when it reads the same tag.
std::unique_ptr<Recordset> RunServerQuery(const std::shared_ptr<ServerArchive>& archive,
                                          const RawDataQuery& query,
                                          const RawDataQuery* next = nullptr);

}  // namespace quorvel::postgres
