#pragma once

#include <functional>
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
#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/libpq/pg_session.h"
#include "src/historian/tables/route_source.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/zone_rules.h"
#include "src/platform/env.h"

namespace quorvel::tables {

// A plant's own tables on a PostgreSQL server, as the sample pass reads
// them (historian/backend/sample_pass.h): the description, checked against the
// database's catalog, its layout's statements and the session's
// connections (the first opened by the provider, more made like it when
// passes run side by side). Shared by the session and the cursors of its
// recordsets, so that a recordset outlives the session.
//
// It only reads: every statement runs in a read-only transaction of its
// own, and nothing is created in the database but the session's prepared
// statements. A window's statements are sent together in pipeline mode
// and their rows streamed one at a time; with the request that comes next
// known, its statements are sent right behind, and the pass that makes it
// takes their rows from the same connection.
class PgTableSource final : public RouteSource, public std::enable_shared_from_this<PgTableSource> {
 public:
  // Pins the session's settings, checks the description against the
  // catalog and prepares the layout's statements. Throws Error.
  PgTableSource(Env& env, SourceDescription source,
                std::unique_ptr<postgres::PgConnection> connection);
  PgTableSource(const PgTableSource&) = delete;
  PgTableSource& operator=(const PgTableSource&) = delete;

  std::string_view name() const override { return "PostgreSQL"; }
  TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                  const SampleRequest* next) override;

 private:
  std::shared_ptr<postgres::ServerLink> IdleLink();
  // A link of `connection`, its session pinned and the layout's
  // statements prepared.
  std::shared_ptr<postgres::ServerLink> NewLink(std::unique_ptr<postgres::PgConnection> connection);
  void WithIdleSession(const std::function<void(SqlSession&)>& use) override;
  // Whether the tables' files were rewritten (TableFiles).
  void AfterLookupMiss(SqlSession& session) override;
  // The statement that checks the tables' files (TableFiles), sent after a
  // window's.
  WindowStatement FilesCheck() const;
  // Prepares what a new connection needs.
  void PrepareOn(postgres::PgConnection& connection);

  TableFiles files_;
  // Statements sent ahead are the links' own (ServerLink::ahead).
  backend::LinkPool<postgres::ServerLink> links_;
};

// Sends a window's statements on `link`, behind those in flight (pipeline
// mode). Throws Error, the link then abandoned.
void SendWindowStatements(postgres::ServerLink& link,
                          const std::vector<WindowStatement>& statements);

// Pins a session to what a reader of a plant's tables needs: read-only
// transactions at an isolation level a hot standby takes, lock_timeout and
// statement_timeout. Throws Error.
void PinReadOnlySession(postgres::PgConnection& connection);

}  // namespace quorvel::tables
