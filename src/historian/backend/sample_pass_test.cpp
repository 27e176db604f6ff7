// The provider suite (historian/backend/testing/provider_suite.h) on the archive held in
// memory: the sample pass every archive shares, checked on its own, once
// with a store that holds every kind of value and once with one that holds
// no blobs, as a plant's own tables may not.

#include <memory>
#include <string_view>
#include <variant>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/backend/testing/provider_suite.h"

namespace quorvel {
namespace {

class MemoryStore final : public SampleStore {
 public:
  explicit MemoryStore(bool holds_blobs) : holds_blobs_(holds_blobs) {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    return archive_.AddTag(name, type);
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    archive_.AddSample(tag_id, utc_us, value,
                       std::visit([](auto stored) { return StoredValue(stored); }, quality));
  }
  bool Holds(const StoredValue& value, ValueType /*type*/) const override {
    return holds_blobs_ || !std::holds_alternative<StoredBlob>(value);
  }
  std::unique_ptr<ProviderSession> Open(Env& env) override {
    return archive_.Opener(env)(ConnectionTarget{"memory", "", ""});
  }

 private:
  bool holds_blobs_;
  MemoryArchive archive_;
};

QUORVEL_PROVIDER_SUITE(Memory, [] { return std::make_unique<MemoryStore>(true); });
QUORVEL_PROVIDER_SUITE(MemoryWithoutBlobs, [] { return std::make_unique<MemoryStore>(false); });

}  // namespace
}  // namespace quorvel
