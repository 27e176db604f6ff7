#pragma once

#include <cstdint>
#include <memory>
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

// One connection of a session, whether a pass is reading its rows, and
// the transaction its windows are read in.
struct ServerLink {
  std::unique_ptr<PgConnection> connection;
  bool busy = false;
  // The tag name whose windows the open transaction reads, and how many.
  std::string transaction_tag;
  int transaction_windows = 0;
};

// A tag as the archive holds it.
struct ServerTag {
  bool found = false;
  std::int32_t id = 0;
  ValueType type = ValueType::kDouble;
  std::string name;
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
  // A connection no pass reads on, outside any failed transaction.
  std::shared_ptr<ServerLink> IdleLink();
  // Makes sure `link` reads the windows of the tag `name` in a transaction
  // of that tag's (see the source for why); the tag is looked up in it.
  static void EnterTagTransaction(ServerLink& link, std::string_view name);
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
std::unique_ptr<Recordset> RunServerQuery(const std::shared_ptr<ServerArchive>& archive,
                                          const RawDataQuery& query);

}  // namespace quorvel::postgres
