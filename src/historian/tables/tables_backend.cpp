/*
 * Builds the record through which callers reach a plant's own tables: the schemes it reads, the
 * connection forms it refuses, and the functions that open, check and summarize a source. A
 * connection's scheme picks its opener in SourceReader, and the text of the connection picks the
 * advice in SourceAdvice.
 */
#include "src/historian/tables/tables_backend.h"

#include "src/historian/odbc/odbc_connection_text.h"
#include "src/historian/scheme_router.h"
#include "src/historian/tables/tables_provider.h"
#include "src/text/ascii_case.h"

namespace quorvel {
namespace {

constexpr std::string_view kOdbcScheme = "odbc";
constexpr std::string_view kSqliteScheme = "sqlite";

// A scheme that is neither odbc nor sqlite falls through to the PostgreSQL opener, so a further
// scheme in source_schemes needs its own case here.
ProviderOpener SourceReader(Env& env, std::string_view scheme) {
  if (EqualsIgnoringAsciiCase(scheme, kOdbcScheme)) return MakeOdbcTablesOpener(env);
  if (EqualsIgnoringAsciiCase(scheme, kSqliteScheme)) return MakeSqliteTablesOpener(env);
  return MakeTablesOpener(env);
}

// An ODBC connection string through a DSN, a SQLite file by a shorter
// path; a PostgreSQL URI is the server archive's advice.
std::optional<std::string> SourceAdvice(std::string_view server) {
  if (IsSqliteConnection(server)) {
    return "name the SQLite file by a shorter path: a relative one, or a symbolic link to it";
  }
  if (IsOdbcConnection(server)) return std::string(kOdbcLongServerAdvice);
  return std::nullopt;
}

}  // namespace

Backend TablesBackend() {
  Backend backend;
  backend.source_schemes.assign(kPostgresSchemes.begin(), kPostgresSchemes.end());
  backend.source_schemes.push_back(kOdbcScheme);
  backend.source_schemes.push_back(kSqliteScheme);
  backend.refused_forms = {kOdbcIsNoArchive, kSqliteIsNoArchive};
  backend.source_forms = TablesSourceForms();
  backend.source_reader = SourceReader;
  backend.long_server_advice = SourceAdvice;
  backend.check_source_description = [](Env& env, const std::string& file) {
    CheckSourceDescription(env, file);
  };
  // SummarizeSource has a fourth, defaulted parameter; a call through the lambda lets the default
  // PostgresOptions apply.
  backend.summarize_source = [](Env& env, const ConnectionTarget& target, bool time_ranges) {
    return SummarizeSource(env, target, time_ranges);
  };
  return backend;
}

}  // namespace quorvel
