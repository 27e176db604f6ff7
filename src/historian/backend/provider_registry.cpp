#include "src/historian/backend/provider_registry.h"

#include <memory>
#include <optional>
#include <utility>

#include "src/historian/data_source_mask.h"
#include "src/historian/odbc/odbc_connection_text.h"
#include "src/historian/scheme_router.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel {
void ProviderRegistry::Add(std::vector<Scheme>& schemes, std::string_view scheme,
                           ProviderOpener opener) {
  for (Scheme& known : schemes) {
    if (EqualsIgnoringAsciiCase(known.name, scheme)) {
      known.opener = std::move(opener);
      return;
    }
  }
  schemes.push_back({std::string(scheme), std::move(opener)});
}

void ProviderRegistry::AddUriScheme(std::string_view scheme, ProviderOpener opener) {
  Add(schemes_, scheme, std::move(opener));
}

void ProviderRegistry::AddSourceScheme(std::string_view scheme, ProviderOpener opener) {
  Add(source_schemes_, scheme, std::move(opener));
}

void ProviderRegistry::SetFileProvider(ProviderOpener opener,
                                       std::function<bool(const std::string&)> file_exists) {
  file_provider_ = std::move(opener);
  file_exists_ = std::move(file_exists);
}

ProviderOpener ProviderRegistry::Opener() const {
  return [schemes = schemes_, source_schemes = source_schemes_, file_provider = file_provider_,
          file_exists = file_exists_](const ConnectionTarget& target) {
    const std::optional<std::string_view> scheme = ConnectionScheme(target.data_source);
    if (!target.source.empty()) {
      if (scheme) {
        for (const Scheme& known : source_schemes) {
          if (EqualsIgnoringAsciiCase(known.name, *scheme)) return known.opener(target);
        }
      }
      std::string accepted;
      for (const Scheme& known : source_schemes) {
        if (!accepted.empty()) accepted += ", ";
        accepted += SchemeForm(known.name);
      }
      throw Error("source " + target.source +
                  ": the tables a source description names are read from a database server, "
                  "and server names none; accepted: " +
                  (accepted.empty() ? std::string("none in this Quorvel") : accepted));
    }
    if (scheme) {
      for (const Scheme& known : schemes) {
        if (EqualsIgnoringAsciiCase(known.name, *scheme)) return known.opener(target);
      }
    }
    // An ODBC data source holds a plant's tables, never a Quorvel archive.
    if (IsOdbcConnection(target.data_source)) {
      throw Error("the historian connection '" + MaskDataSource(target.data_source) +
                  "' names an ODBC data source, whose tables Quorvel reads only as a source "
                  "description tells: give [Historian] source=FILE");
    }
    // A plant's SQLite file holds its own tables; an archive file is named
    // by its path alone.
    if (IsSqliteConnection(target.data_source)) {
      throw Error("the historian connection '" + std::string(target.data_source) +
                  "' names a SQLite database, whose tables Quorvel reads only as a source "
                  "description tells: give [Historian] source=FILE (a Quorvel archive file is "
                  "named by its path alone: server=PATH)");
    }
    // libpq's keyword=value form would be taken for the path of a file;
    // a file of that very name is the archive meant.
    const bool file_there = file_exists && file_exists(target.data_source);
    if (!file_there && IsKeywordValueConnection(target.data_source)) {
      throw Error("the historian connection '" + MaskDataSource(target.data_source) +
                  "' is written as keyword=value pairs, which Quorvel does not read: write it as "
                  "a postgresql:// URI (postgresql://user@host:port/dbname?sslmode=verify-full) "
                  "or name a service of pg_service.conf (postgresql:///?service=NAME)");
    }
    if (!file_provider) throw Error("the historian connection has no provider for archive files");
    return file_provider(target);
  };
}

ProviderOpener UnavailableProvider(std::string what) {
  return [what = std::move(what)](const ConnectionTarget&) -> std::unique_ptr<ProviderSession> {
    throw Error("the historian connection names " + what + ", which this Quorvel cannot open");
  };
}

}  // namespace quorvel
