// The table of this build's backends as the programs see it: the forms of
// connection it refuses and the plant connections it names are the same in
// every build, those that leave a backend out (its not_built/ registration)
// too.

#include "src/backends.h"

#include <gtest/gtest.h>

#include <string>

#include "src/platform/testing/error_of.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using test_support::ErrorOf;

// The error the exporter's opener gives for `data_source` (no source
// description).
std::string RefusalOf(const std::string& data_source) {
  FakeEnv env;
  ProviderRegistry providers;
  AddBackends(providers, BackendsOfThisBuild(), env);
  const ProviderOpener opener = providers.Opener();
  return ErrorOf([&] { opener(ConnectionTarget{data_source, "user", "pw"}); });
}

// Regression: a libpq keyword/value connection was taken for the path of
// an archive file, and its password shown in the file provider's message;
// a plant's ODBC data source or SQLite file is no archive either.
TEST(BackendsOfThisBuildTest, ConnectionsOfNoArchiveAreRefusedMasked) {
  const struct {
    const char* data_source;
    const char* refusal;
  } kCases[] = {
      {"host=db.plant dbname=hist password=QQ1aQQ2b",
       "the historian connection 'host=db.plant dbname=hist password=****' is written as "
       "keyword=value pairs, which Quorvel does not read: write it as a postgresql:// URI "
       "(postgresql://user@host:port/dbname?sslmode=verify-full) or name a service of "
       "pg_service.conf (postgresql:///?service=NAME)"},
      {"sqlite:/data/plant.db",
       "the historian connection 'sqlite:/data/plant.db' names a SQLite database, whose "
       "tables Quorvel reads only as a source description tells: give [Historian] "
       "source=FILE (a Quorvel archive file is named by its path alone: server=PATH)"},
      {"ODBC:DSN=plant;PWD=QQ1aQQ2b",
       "the historian connection 'ODBC:DSN=plant;PWD=****' names an ODBC data source, whose "
       "tables Quorvel reads only as a source description tells: give [Historian] "
       "source=FILE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data_source);
    EXPECT_EQ(RefusalOf(c.data_source), c.refusal);
  }
}

// quorvel-archive info --source takes these, and names them when it
// refuses another.
TEST(BackendsOfThisBuildTest, ThePlantConnectionsOfInfoAreNamedByTheirBackends) {
  EXPECT_EQ(SourceFormNames(BackendsOfThisBuild()),
            "a postgresql:// URI, an odbc: connection string, a sqlite: file or an influxdb:// "
            "URI");
  const struct {
    const char* connection;
    bool taken;
  } kCases[] = {
      {"postgresql://db/plant", true},
      {"POSTGRES://db/plant", true},
      {"odbc:DSN=plant", true},
      {"SQLite:/data/plant.db", true},
      {"influxdb://db:8086/plant", true},
      {"InfluxDBs://db/plant", true},
      {"plant.qva", false},
      {"mysql://db/plant", false},
      {"host=db dbname=plant", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.connection);
    EXPECT_EQ(IsSourceForm(BackendsOfThisBuild(), c.connection), c.taken);
  }
}

}  // namespace
}  // namespace quorvel
