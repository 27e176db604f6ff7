// The provider suite (historian/backend/testing/provider_suite.h) on archives in databases
// of the test cluster, made and filled by quorvel-archive's own writer.

#include <memory>
#include <string>
#include <string_view>

#include "src/historian/backend/testing/provider_suite.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/historian/server_archive/postgres_provider.h"
#include "src/historian/server_archive/write/pg_archive.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

class ServerStore final : public SampleStore {
 public:
  ServerStore() : archive_(PgArchive::Create(env_, database_.SocketUri())) {
    archive_->Begin();
    writer_ = archive_->NewSampleWriter(/*replace=*/false);
  }

  // The writer streams its samples; the archive takes a tag only between
  // streams.
  std::int64_t AddTag(std::string_view name, ValueType type) override {
    writer_->Flush();
    return archive_->AddTag(name, type, "").id;
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    writer_->Add(tag_id, utc_us, value, quality);
  }
  std::unique_ptr<ProviderSession> Open(Env& env) override {
    writer_->Flush();
    writer_.reset();
    archive_->Commit();
    archive_->Close();
    PostgresOptions options;
    options.connect_wait_seconds = 0;
    return MakePostgresOpener(env, options)(ConnectionTarget{database_.SocketUri(), "", ""});
  }

 private:
  FakeEnv env_;
  test_support::TestDatabase database_;
  std::unique_ptr<PgArchive> archive_;
  std::unique_ptr<SampleWriter> writer_;
};

QUORVEL_PROVIDER_SUITE(Postgres, [] { return std::make_unique<ServerStore>(); });

}  // namespace
}  // namespace quorvel
