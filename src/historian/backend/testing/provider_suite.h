#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/provider.h"
#include "src/historian/recordset.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {

// The suite every historian provider passes: the recordset contract
// (historian/recordset.h) and the answers to the query dialect
// (historian/raw_data_query.h) in shown time (historian/shown_clock.h),
// over samples each test puts into an archive of the provider under test.
//
// A provider plugs in with a SampleStore and one line in its test program:
//
//   class PlantStore final : public SampleStore { ... };
//   QUORVEL_PROVIDER_SUITE(Plant, [] { return std::make_unique<PlantStore>(); });
//
// (inside namespace quorvel) and by linking quorvel_historian_suite (a
// TEST_DEPS entry of its quorvel_module in the top CMakeLists.txt). The tests are then named
// Plant/ProviderQueryTest.*, Plant/ProviderValueTest.* and
// Plant/RecordsetContractTest.*. Every test makes a store of its own, adds
// tags and samples, opens it once and queries the session; the FakeEnv
// handed to Open gives the host's daylight-saving rule (none unless a test
// sets one).

// An empty archive of the provider under test, filled by one test.
//
// The suite only adds and then reads: it never writes through the
// provider. A store of a source that Quorvel reads but does not write (a
// plant's own tables) fills it by that source's own means -- SQL of its
// own into its tables, in AddTag and AddSample or all at once in Open --
// and tells by Holds what its tables cannot hold; the suite leaves those
// cases out.
class SampleStore {
 public:
  virtual ~SampleStore() = default;
  // Adds a tag of that name and type; returns an id of the store's own
  // choosing, which AddSample takes.
  virtual std::int64_t AddTag(std::string_view name, ValueType type) = 0;
  // Adds a sample at `utc_us` (UTC microseconds since 1970) with any stored
  // value Holds accepts, also one that does not fit the tag's type. No two
  // samples of a tag share a time.
  virtual void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                         const StoredQuality& quality = kGoodQuality) = 0;
  // Whether the store can hold `value` for a tag of `type` (a source whose
  // value column has one type may hold no texts or blobs, say). The tests
  // of values leave out the cases it cannot; every other test stores
  // reals, integers and texts of the tag's own type, and text qualities.
  virtual bool Holds(const StoredValue& value, ValueType type) const {
    static_cast<void>(value);
    static_cast<void>(type);
    return true;
  }
  // Whether the store can hold such a quality (as above).
  virtual bool Holds(const StoredQuality& quality) const {
    static_cast<void>(quality);
    return true;
  }

  // What the store keeps of what the tests of queries store besides
  // values. A source that keeps less (times to the millisecond, integers of
  // one width, qualities as numbers) says so, and those tests store and
  // expect what it keeps.
  struct Keeps {
    // Times to the microsecond, or to a coarser step (1,000: to the
    // millisecond); samples the tests would store a microsecond apart go a
    // step apart.
    std::int64_t time_step_us = 1;
    // The type of the tests' integer tags.
    ValueType integer_type = ValueType::kInt32;
    // The qualities the tests store as good (also AddSample's default, which
    // such a store takes for this one) and as bad.
    StoredQuality good = kGoodQuality;
    StoredQuality bad = std::string_view("Bad");
    // Whether it holds tags of the datetime type (a source whose engine has
    // no column type for instants holds none).
    bool datetime_tags = true;
  };
  virtual Keeps keeps() const { return {}; }
  // Opens a session on everything added; no sample is added after it.
  // `env` outlives the session and its recordsets.
  virtual std::unique_ptr<ProviderSession> Open(Env& env) = 0;
};

using SampleStoreFactory = std::function<std::unique_ptr<SampleStore>()>;

struct ProviderParam {
  const char* name;
  SampleStoreFactory make_store;
};
void PrintTo(const ProviderParam& param, std::ostream* out);

// --- The recordset contract ---------------------------------------------------

// A sample of the contract's recordsets: TimeStamp, Value (int32) and
// Quality (text).
struct ContractSample {
  std::int64_t utc_us;
  std::int32_t value;
  std::string quality;
  friend bool operator==(const ContractSample&, const ContractSample&) = default;
};

// Makes recordsets that hold the given samples in the given order, their
// times shown with bias 0.
class RecordsetSource {
 public:
  virtual ~RecordsetSource() = default;
  virtual std::unique_ptr<Recordset> Make(const std::vector<ContractSample>& samples) = 0;
};

struct RecordsetSourceParam {
  const char* name;
  std::function<std::unique_ptr<RecordsetSource>()> make;
};
void PrintTo(const RecordsetSourceParam& param, std::ostream* out);

// A source that puts the samples into stores of a provider and queries
// them Forward. The same samples as the last call's are queried again in
// the same session.
std::unique_ptr<RecordsetSource> MakeStoreSource(SampleStoreFactory make_store);

class RecordsetContractTest : public ::testing::TestWithParam<RecordsetSourceParam> {
 protected:
  void SetUp() override { source_ = GetParam().make(); }

  std::unique_ptr<RecordsetSource> source_;
  const std::vector<ContractSample> samples_ = {
      {1'518'566'400'000'000, 10, "Good NonSpecific"},
      {1'518'566'401'000'000, -20, "Bad"},
      {1'518'566'402'000'123, 30, ""},
  };
};

// --- The answers to queries -----------------------------------------------------

// A store of the provider, opened by the test.
class ProviderTest : public ::testing::TestWithParam<ProviderParam> {
 protected:
  void SetUp() override { store_ = GetParam().make_store(); }

  SampleStore& store() { return *store_; }
  // Opens the store's session; once per test.
  ProviderSession& Open();
  // The rows of "SELECT <columns> FROM ihRawData WHERE <conditions>", each
  // described by ReadAllRows.
  std::vector<std::string> Query(const std::string& conditions,
                                 const std::string& columns = "TimeStamp, Value, Quality");
  // What ReadAllRows writes for a time (UTC), an integer value of the
  // store's integer type and a quality as the store keeps it.
  static std::string TimeText(std::int64_t utc_us);
  std::string IntegerText(std::int64_t value);
  static std::string QualityText(const StoredQuality& quality);

  FakeEnv env_;
  std::unique_ptr<SampleStore> store_;
  std::unique_ptr<ProviderSession> session_;
};

// The tag Flow (double) with samples every six hours from 14 February 2018
// 00:00 to 15 February 00:00 UTC, values 1 to 5, and one (the store's bad
// quality) a time step (a microsecond) after the last. The tags stored
// before and after it (Before, After) have samples of 100 and more over the
// same days. Opened in SetUp.
class ProviderQueryTest : public ProviderTest {
 protected:
  void SetUp() override;
};

// Tests that store samples of their own.
class ProviderValueTest : public ProviderTest {};

}  // namespace quorvel

// Runs the whole suite on the stores `make_store` (a callable returning
// std::unique_ptr<SampleStore>) makes; `name` names the provider.
#define QUORVEL_PROVIDER_SUITE(name, make_store)                              \
  QUORVEL_PROVIDER_QUERY_SUITE(name, make_store);                             \
  INSTANTIATE_TEST_SUITE_P(name, RecordsetContractTest,                       \
                           ::testing::Values(::quorvel::RecordsetSourceParam{ \
                               #name, [] { return ::quorvel::MakeStoreSource(make_store); }}))

// The suite without the recordset contract, for a store whose Keeps are
// not the defaults: the contract's samples are microseconds apart, int32
// and of text qualities. Its recordsets are the shared sample pass's, which
// the contract checks through any other store of the same provider.
#define QUORVEL_PROVIDER_QUERY_SUITE(name, make_store)                                      \
  INSTANTIATE_TEST_SUITE_P(name, ProviderQueryTest,                                         \
                           ::testing::Values(::quorvel::ProviderParam{#name, make_store})); \
  INSTANTIATE_TEST_SUITE_P(name, ProviderValueTest,                                         \
                           ::testing::Values(::quorvel::ProviderParam{#name, make_store}))
