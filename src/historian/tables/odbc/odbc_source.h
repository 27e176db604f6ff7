#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/last_tag.h"
#include "src/historian/backend/window_stream.h"
#include "src/historian/odbc/odbc_connection.h"
#include "src/historian/shown_clock.h"
#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/odbc/odbc_session.h"
#include "src/historian/tables/route_source.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/zone_rules.h"
#include "src/platform/env.h"

namespace quorvel::tables {

// A plant's own tables on an engine ODBC reaches, as the sample pass reads
// them: the description, checked against the catalog, its layout's
// statements and the session's connections (the first given, more made
// with `connect` when passes run side by side). Shared by the session and
// the cursors of its recordsets.
//
// It only reads (a read-only session, nothing created but prepared
// statements). A window's statements run one after the other, their rows
// fetched one at a time as the pass asks for them.
// One connection and its session; busy while a cursor reads on it.
struct OdbcLink : backend::PooledLink {
  std::unique_ptr<odbc::OdbcConnection> connection;
  std::unique_ptr<OdbcSession> session;
};

class OdbcTableSource final : public SessionRouteSource<OdbcLink>,
                              public std::enable_shared_from_this<OdbcTableSource> {
 public:
  using Connector = std::function<std::unique_ptr<odbc::OdbcConnection>()>;

  // Pins the session, checks the description against the catalog and
  // prepares the layout's statements. `query_timeout_seconds` bounds each
  // statement (0: none). Throws Error.
  OdbcTableSource(Env& env, SourceDescription source, Connector connect, int query_timeout_seconds);
  OdbcTableSource(const OdbcTableSource&) = delete;
  OdbcTableSource& operator=(const OdbcTableSource&) = delete;

  std::string_view name() const override { return engine_; }
  TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                  const SampleRequest* next) override;
  // On SQLite, a warning for each column of doubles: the driver gives
  // their values to 15 significant digits only.
  std::vector<std::string> SetupWarnings() override;

  // On PostgreSQL, checks the files of the tables read (TableFiles) after
  // a window's statements; throws Error for one rewritten.
  void CheckFiles(OdbcSession& session) const;

  using Link = OdbcLink;

 private:
  std::shared_ptr<Link> OpenLink() override;
  // On PostgreSQL, whether the tables' files were rewritten (TableFiles).
  void AfterLookupMiss(SqlSession& session) override;

  TableFiles files_;
  Connector connect_;
  int query_timeout_seconds_;
  std::string engine_;
};

}  // namespace quorvel::tables
