#include "src/backends.h"

#include <vector>

#include "src/historian/file_archive/archive_backend.h"
#include "src/historian/influxdb/influxdb_backend.h"
#include "src/historian/server_archive/postgres_backend.h"
#include "src/historian/tables/tables_backend.h"

namespace quorvel {

// One line a backend, in the order they are asked: a backend that CMake
// leaves out of a build (quorvel_backend) links its not_built/ unit, so the
// table is the same in every build.
BackendTable BackendsOfThisBuild() {
  static const std::vector<Backend> kBackends = {
      FileArchiveBackend(),
      PostgresBackend(),
      TablesBackend(),
      InfluxDbBackend(),
  };
  return kBackends;
}

}  // namespace quorvel
