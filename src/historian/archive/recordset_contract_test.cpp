// One table of contract tests (see historian/recordset.h), run against
// every Recordset: the vector-backed fake and the archive's.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "historian/archive/archive_provider.h"
#include "historian/archive/fake_archive.h"
#include "historian/fake_provider.h"
#include "historian/recordset.h"
#include "platform/error.h"
#include "platform/fake_env.h"

namespace quorvel {
namespace {

struct Sample {
  std::int64_t utc_us;
  std::int32_t value;
  std::string quality;
  friend bool operator==(const Sample&, const Sample&) = default;
};

Timestamp Shown(std::int64_t utc_us) {
  return Timestamp{utc_us + kUnixEpochSerialDay * kMicrosPerDay};
}

// Makes recordsets of the columns TimeStamp, Value (int32), Quality (text)
// holding the given samples in the given order.
class RecordsetSource {
 public:
  virtual ~RecordsetSource() = default;
  virtual std::unique_ptr<Recordset> Make(const std::vector<Sample>& samples) = 0;
};

class VectorSource final : public RecordsetSource {
 public:
  std::unique_ptr<Recordset> Make(const std::vector<Sample>& samples) override {
    FakeRows rows;
    for (const Sample& s : samples) rows.Add({Shown(s.utc_us), s.value, Text(s.quality)});
    return std::make_unique<VectorRecordset>(std::move(rows), 3);
  }
};

class ArchiveSource final : public RecordsetSource {
 public:
  // Samples other than the last call's go into a new archive; the same
  // samples are queried again in the same session, reusing its statements.
  std::unique_ptr<Recordset> Make(const std::vector<Sample>& samples) override {
    if (sessions_.empty() || samples != last_samples_) Build(samples);
    return sessions_.back()->Execute(
        "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE Direction = 'Forward' AND "
        "TagName = T");
  }

 private:
  void Build(const std::vector<Sample>& samples) {
    last_samples_ = samples;
    const std::string path = dir_.File("a" + std::to_string(sessions_.size()) + ".qva");
    {
      ArchiveBuilder archive(path);
      const std::int64_t tag = archive.AddTag("T", "int32");
      for (const Sample& s : samples) {
        archive.AddSample(tag, s.utc_us, StoredValue::Integer(s.value),
                          StoredValue::Text(s.quality));
      }
    }
    sessions_.push_back(MakeArchiveOpener(env_)(ConnectionTarget{path, "", ""}));
  }

  TempDirectory dir_;
  std::vector<Sample> last_samples_;
  FakeEnv env_;
  std::vector<std::unique_ptr<ProviderSession>> sessions_;
};

struct SourceParam {
  const char* name;
  std::function<std::unique_ptr<RecordsetSource>()> make;
};

class RecordsetContractTest : public ::testing::TestWithParam<SourceParam> {
 protected:
  void SetUp() override { source_ = GetParam().make(); }

  std::unique_ptr<RecordsetSource> source_;
  const std::vector<Sample> samples_ = {
      {1'518'566'400'000'000, 10, "Good NonSpecific"},
      {1'518'566'401'000'000, -20, "Bad"},
      {1'518'566'402'000'123, 30, ""},
  };
};

TEST_P(RecordsetContractTest, StartsOnTheFirstRow) {
  const auto rows = source_->Make(samples_);
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->FieldCount(), 3u);
  EXPECT_EQ(rows->Field(0), Value(Shown(samples_[0].utc_us)));
  EXPECT_EQ(rows->Field(1), Value(std::int32_t{10}));
  EXPECT_EQ(rows->Field(2), Text("Good NonSpecific"));
}

TEST_P(RecordsetContractTest, AnEmptyResultStartsAtItsEnd) {
  const auto rows = source_->Make({});
  EXPECT_TRUE(rows->Eof());
  EXPECT_EQ(rows->FieldCount(), 3u);
}

TEST_P(RecordsetContractTest, MoveNextVisitsEveryRowInOrderThenEnds) {
  const auto rows = source_->Make(samples_);
  EXPECT_EQ(ReadAllRows(*rows), (std::vector<std::string>{
                                    "time 2018-02-14 00:00:00 | int32 10 | text 'Good NonSpecific'",
                                    "time 2018-02-14 00:00:01 | int32 -20 | text 'Bad'",
                                    "time 2018-02-14 00:00:02.000123 | int32 30 | text ''",
                                }));
  EXPECT_TRUE(rows->Eof());
}

TEST_P(RecordsetContractTest, FieldsStayValidUntilMoveNext) {
  const auto rows = source_->Make(samples_);
  const Value& quality = rows->Field(2);
  const std::string_view text = std::get<std::string_view>(quality);
  EXPECT_EQ(rows->Field(0), Value(Shown(samples_[0].utc_us)));
  EXPECT_EQ(rows->Field(1), Value(std::int32_t{10}));
  EXPECT_EQ(text, "Good NonSpecific");
  EXPECT_EQ(&rows->Field(2), &quality);
  rows->MoveNext();
  EXPECT_EQ(rows->Field(2), Text("Bad"));
}

TEST_P(RecordsetContractTest, CloseEndsThePassAndIsIdempotent) {
  const auto rows = source_->Make(samples_);
  rows->MoveNext();
  rows->Close();
  EXPECT_TRUE(rows->Eof());
  rows->Close();
  EXPECT_TRUE(rows->Eof());
}

TEST_P(RecordsetContractTest, MisuseThrowsErrorInsteadOfCrashing) {
  const auto rows = source_->Make(samples_);
  EXPECT_THROW(rows->Field(3), Error);
  ReadAllRows(*rows);
  EXPECT_THROW(rows->Field(0), Error);
  EXPECT_THROW(rows->MoveNext(), Error);
  rows->Close();
  EXPECT_THROW(rows->Field(0), Error);
}

TEST_P(RecordsetContractTest, APassLeftEarlyDoesNotDisturbTheNext) {
  {
    const auto rows = source_->Make(samples_);
    rows->MoveNext();
  }
  const auto rows = source_->Make(samples_);
  EXPECT_EQ(ReadAllRows(*rows).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Providers, RecordsetContractTest,
    ::testing::Values(SourceParam{"Vector", [] { return std::make_unique<VectorSource>(); }},
                      SourceParam{"Archive", [] { return std::make_unique<ArchiveSource>(); }}),
    [](const ::testing::TestParamInfo<SourceParam>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
