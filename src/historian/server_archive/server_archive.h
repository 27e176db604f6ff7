#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/last_tag.h"
#include "src/historian/backend/sample_source.h"
#include "src/historian/backend/window_stream.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/libpq/server_link.h"
#include "src/historian/shown_clock.h"
#include "src/platform/env.h"

namespace quorvel::postgres {

// The archive of one session, as the sample pass reads it (historian/
// sample_pass.h): its connections (the first opened by the provider, more
// made like it when passes run side by side), the host's daylight-saving
// answers and the last tag looked up. Shared by the session and the
// cursors of its recordsets, so that a recordset outlives the session.
//
// Each window is one statement, sent in pipeline mode; with the request
// that comes next known, its statement is sent right behind, so that the
// server answers it while this pass's rows are read and the round trip of
// the next window is not waited for. The next pass that makes that request
// takes its rows from the same connection.
class ServerArchive final : public SampleSource,
                            public std::enable_shared_from_this<ServerArchive> {
 public:
  // Checks that the database holds an archive of a format version this
  // program reads and pins the session's settings. Throws Error.
  ServerArchive(Env& env, std::unique_ptr<PgConnection> connection);
  ServerArchive(const ServerArchive&) = delete;
  ServerArchive& operator=(const ServerArchive&) = delete;

  std::string_view name() const override { return "PostgreSQL"; }
  DstCache& dst_cache() override { return dst_cache_; }
  // The statement of `request` is sent ahead of time when an earlier pass
  // was told of it; a request that differs from the one sent ahead (or
  // none) leaves that statement to be cancelled when the connection is
  // next used.
  TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                  const SampleRequest* next) override;

 private:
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
  ServerTag LookUpTag(ServerLink& link, std::string_view name);
  void Prepare(PgConnection& connection);
  // A link of `connection`, checked and its statements prepared.
  std::shared_ptr<ServerLink> NewLink(std::unique_ptr<PgConnection> connection);

  Env& env_;
  DstCache dst_cache_;
  backend::LinkPool<ServerLink> links_;
  backend::LastTag<ServerTag> last_tag_;
};

}  // namespace quorvel::postgres
