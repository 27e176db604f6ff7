#include "src/historian/server_archive/archive_check.h"

#include <libpq-fe.h>

#include <cstring>
#include <string>

#include "src/historian/server_archive/server_schema.h"

namespace quorvel::postgres {
namespace {

// Read-only transactions at an isolation level a hot standby takes
// (SERIALIZABLE, which a role's defaults might ask for, it refuses);
// lock_timeout so that an export never queues for long behind a writer's
// DDL; statement_timeout as the bound of last resort; search_path so that
// nothing of the database's users is found before the system's own.
// Generic plans: the window statement's range is a parameter, so the
// planner's default keeps planning it anew for every window (about 80 us
// with five years of partitions); the generic plan prunes the partitions
// when it starts instead (docs/server-archive.md).
constexpr char kSessionSql[] =
    "SET default_transaction_read_only = on; "
    "SET default_transaction_isolation = 'repeatable read'; "
    "SET lock_timeout = '1min'; SET statement_timeout = '1h'; "
    "SET search_path = pg_catalog; SET plan_cache_mode = force_generic_plan; ";

}  // namespace

void CheckArchive(PgConnection& connection) {
  const char* name = PQdb(connection.get());
  const std::string where = "database '" + std::string(name != nullptr ? name : "") + "'";
  const char* encoding = PQparameterStatus(connection.get(), "server_encoding");
  if (encoding == nullptr || std::strcmp(encoding, "UTF8") != 0) {
    connection.Throw(where + " has the encoding " +
                     std::string(encoding != nullptr ? encoding : "(unknown)") +
                     ", not UTF8, and holds no Quorvel archive");
  }
  // Apart from the query: the statements of one text run in one
  // transaction, which would start at the isolation level being replaced.
  connection.Execute(kSessionSql);
  PgResult result = connection.ExecuteUnchecked(kSelectFormatVersionSql);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    const std::string state = ResultSqlState(result.get());
    if (state == "3F000" || state == "42P01") {
      connection.Throw(where + " holds no Quorvel archive (quorvel-archive create makes one)");
    }
    connection.ThrowIfFailed(result);
  }
  if (result.rows() != 1 || result.IsNull(0, 0)) {
    connection.Throw(where + " is not a Quorvel archive (its quorvel.archive table has " +
                     std::to_string(result.rows()) + " rows)");
  }
  if (const auto problem =
          ServerFormatVersionProblem(result.Bytes(0, 0), ArchiveProgram::kQuorvel, where)) {
    connection.Throw(*problem);
  }
}

}  // namespace quorvel::postgres
