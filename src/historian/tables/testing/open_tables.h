#pragma once

#include <memory>
#include <string>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/provider.h"
#include "src/historian/tables/tables_provider.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel::test_support {

// A session on the tables of `database` (the PostgreSQL test cluster)
// through libpq, as `description` describes them: the description is
// written to source.ini of `env`, and the connection waits for no server
// that is not up. Throws as the tables' opener does.
inline std::unique_ptr<ProviderSession> OpenPgTables(FakeEnv& env, const TestDatabase& database,
                                                     const std::string& description) {
  env.AddFile("/work/source.ini", description);
  PostgresOptions options;
  options.connect_wait_seconds = 0;
  ConnectionTarget target{database.SocketUri(), "", ""};
  target.source = "source.ini";
  return MakeTablesOpener(env, options)(target);
}

}  // namespace quorvel::test_support
