#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/last_tag.h"
#include "src/historian/backend/window_stream.h"
#include "src/historian/shown_clock.h"
#include "src/historian/sqlite/sqlite_db.h"
#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/route_source.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/sqlite/sqlite_session.h"
#include "src/historian/tables/zone_rules.h"
#include "src/platform/env.h"

namespace quorvel::tables {

// A plant's own tables in a SQLite database file, read by the SQLite
// library Quorvel links, as the sample pass reads them: the description,
// checked against the catalog, its layout's statements and the session's
// connections to the file (more opened when passes run side by side).
// Shared by the session and the cursors of its recordsets.
//
// It only reads: the file is opened read-only (a file that is not there is
// an error, never made), its schema trusted with nothing (SQLite's
// defensive mode), the connection query_only. A lock a writer holds is
// waited for up to `busy_timeout_ms`. A window's statements run one after
// the other, their rows stepped through one at a time as the pass asks.
// One connection to the file and its session; busy while a cursor reads
// on it.
struct SqliteLink : backend::PooledLink {
  std::unique_ptr<Database> database;
  std::unique_ptr<SqliteSession> session;
};

class SqliteTableSource final : public SessionRouteSource<SqliteLink>,
                                public std::enable_shared_from_this<SqliteTableSource> {
 public:
  // Opens the file, checks the description against its catalog and
  // prepares the layout's statements. Throws Error.
  SqliteTableSource(Env& env, SourceDescription source, std::string path, int busy_timeout_ms);
  SqliteTableSource(const SqliteTableSource&) = delete;
  SqliteTableSource& operator=(const SqliteTableSource&) = delete;

  std::string_view name() const override { return "SQLite"; }
  TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                  const SampleRequest* next) override;

  using Link = SqliteLink;

 private:
  std::shared_ptr<Link> OpenLink() override;

  std::string path_;
  int busy_timeout_ms_;
};

// Opens a plant's SQLite file read-only, as the source above does. Throws
// Error "SQLite database PATH does not exist" for a file that is not
// there, and names the file in every other failure of it.
std::unique_ptr<Database> OpenSqliteReadOnly(const std::string& path, int busy_timeout_ms);

}  // namespace quorvel::tables
