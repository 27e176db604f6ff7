// The provider suite (historian/backend/testing/provider_suite.h) on archive files.

#include <memory>
#include <string>
#include <string_view>

#include "src/historian/backend/testing/provider_suite.h"
#include "src/historian/file_archive/archive_provider.h"
#include "src/historian/file_archive/testing/archive_builder.h"
#include "src/platform/testing/temp_dir.h"
#include "src/time/testing/archive_time.h"

namespace quorvel {
namespace {

using test_support::ArchiveBuilder;
using test_support::TempDir;

// An archive file in a temp directory of its own, written by ArchiveBuilder
// and opened through the real opener.
class ArchiveStore final : public SampleStore {
 public:
  ArchiveStore() : builder_(dir_ / "plant.qva") {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    return builder_.AddTag(name, ValueTypeName(type));
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    builder_.AddSample(tag_id, utc_us, value,
                       std::visit([](auto stored) { return StoredValue(stored); }, quality));
  }
  std::unique_ptr<ProviderSession> Open(Env& env) override {
    builder_.Close();
    return MakeArchiveOpener(env)(ConnectionTarget{dir_ / "plant.qva", "", ""});
  }

 private:
  TempDir dir_;
  ArchiveBuilder builder_;
};

QUORVEL_PROVIDER_SUITE(Archive, [] { return std::make_unique<ArchiveStore>(); });

}  // namespace
}  // namespace quorvel
