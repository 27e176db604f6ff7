#include "historian/scheme_router.h"
#include "platform/error.h"
#include "server_archives.h"

namespace quorvel {

namespace {
constexpr const char* kFileArchiveOnly = "this build reads the file archive only, for now";
}  // namespace

void AddServerArchives(ProviderRegistry& providers, Env& /*env*/) {
  const ProviderOpener server_archive =
      UnavailableProvider(std::string("a PostgreSQL server archive (") + kFileArchiveOnly + ")");
  const ProviderOpener plant_tables = UnavailableProvider(
      std::string("a plant's own tables on PostgreSQL (") + kFileArchiveOnly + ")");
  for (const std::string_view scheme : kServerArchiveSchemes) {
    providers.AddUriScheme(scheme, server_archive);
    providers.AddSourceScheme(scheme, plant_tables);
  }
}

std::string LongServerAdvice(std::string_view /*server*/) {
  return std::string("name an archive file in server= (") + kFileArchiveOnly + ")";
}

std::function<void(const std::string& file)> SourceDescriptionChecker(Env& /*env*/) {
  return [](const std::string& file) {
    throw Error("source " + file + ": a plant's own tables are read from a PostgreSQL server; " +
                kFileArchiveOnly);
  };
}

std::string ArchivesOfThisBuild() {
  return "\nThis build reads the file archive only, for now: server= names an archive\n"
         "file; a postgresql:// server archive and source= need the Linux build.\n";
}

}  // namespace quorvel
