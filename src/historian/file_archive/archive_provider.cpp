#include "src/historian/file_archive/archive_provider.h"

#include <sodium.h>

#include <memory>

#include "src/historian/file_archive/archive_database.h"
#include "src/historian/file_archive/archive_samples.h"
#include "src/historian/raw_data_query.h"
#include "src/platform/error.h"

namespace quorvel {
namespace {

class ArchiveSession final : public ProviderSession {
 public:
  explicit ArchiveSession(std::shared_ptr<ArchiveDatabase> database)
      : database_(std::move(database)) {}

  std::unique_ptr<Recordset> Execute(std::string_view query) override {
    if (database_ == nullptr) throw Error("the archive session is closed");
    return RunArchiveQuery(database_, ParseRawDataQuery(query));
  }

  // Recordsets still open keep the archive open until they are gone.
  void Close() override { database_.reset(); }

 private:
  std::shared_ptr<ArchiveDatabase> database_;
};

}  // namespace

ProviderOpener MakeArchiveOpener(Env& env, ArchiveOptions options) {
  // sodium_init is safe to call more than once; a failure only matters to an
  // archive that has logins, which then cannot be opened.
  const bool sodium_ready = sodium_init() >= 0;
  return [&env, options, sodium_ready](const ConnectionTarget& target) {
    return std::make_unique<ArchiveSession>(
        ArchiveDatabase::Open(env, target, options, sodium_ready));
  };
}

}  // namespace quorvel
