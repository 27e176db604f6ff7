// The recordset contract (historian/recordset.h) run against the
// vector-backed fake, which every test of the exporter relies on. The
// providers run it as part of their suite (historian/backend/testing/provider_suite.h).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/backend/testing/provider_suite.h"

namespace quorvel {
namespace {

class VectorSource final : public RecordsetSource {
 public:
  std::unique_ptr<Recordset> Make(const std::vector<ContractSample>& samples) override {
    FakeRows rows;
    for (const ContractSample& s : samples) {
      rows.Add({Timestamp{s.utc_us + kUnixEpochMicros}, s.value, Text(s.quality)});
    }
    return std::make_unique<VectorRecordset>(std::move(rows), 3);
  }
};

INSTANTIATE_TEST_SUITE_P(Vector, RecordsetContractTest,
                         ::testing::Values(RecordsetSourceParam{
                             "Vector", [] { return std::make_unique<VectorSource>(); }}));

}  // namespace
}  // namespace quorvel
