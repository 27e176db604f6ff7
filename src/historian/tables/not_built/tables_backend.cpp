// A plant's own tables in a build of the file archive only (the Windows
// build, for now): a source on PostgreSQL is refused with a message that
// says this build does not read it.

#include "src/historian/tables/tables_backend.h"

#include "src/platform/error.h"

namespace quorvel {

Backend TablesBackend() {
  Backend backend;
  backend.source_schemes.assign(kPostgresSchemes.begin(), kPostgresSchemes.end());
  backend.refused_forms = {kOdbcIsNoArchive, kSqliteIsNoArchive};
  backend.source_forms = TablesSourceForms();
  backend.source_reader = [](Env& /*env*/, std::string_view /*scheme*/) {
    return UnavailableProvider("a plant's own tables on PostgreSQL (" +
                               std::string(kFileArchiveOnly) + ")");
  };
  backend.check_source_description = [](Env& /*env*/, const std::string& file) {
    throw Error("source " + file + ": a plant's own tables are read from a PostgreSQL server; " +
                std::string(kFileArchiveOnly));
  };
  backend.summarize_source = [](Env& /*env*/, const ConnectionTarget& target,
                                bool /*time_ranges*/) -> SourceSummary {
    throw Error(ServerArchiveNotBuiltMessage(target.data_source));
  };
  return backend;
}

}  // namespace quorvel
