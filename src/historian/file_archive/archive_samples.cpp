/*
 * Feeds one archive's samples to the shared sample pass. RunArchiveQuery wraps the open database
 * in an ArchiveSamples, whose Read looks up the tag and returns its type, stored name and a cursor
 * over a prepared statement. The cursor then fills one StoredSample per row as it is asked, so
 * this code gathers no list of samples in memory.
 */
#include "src/historian/file_archive/archive_samples.h"

#include <utility>

#include "src/historian/backend/sample_pass.h"
#include "src/historian/backend/sample_source.h"

namespace quorvel {
namespace {

// The columns of a sample statement.
constexpr int kTimeColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kQualityColumn = 2;

// The samples of one tag, from a statement that runs on past the range's
// far end (the pass stops it there).
class ArchiveCursor final : public SampleCursor {
 public:
  explicit ArchiveCursor(SampleStatement statement) : statement_(std::move(statement)) {}

  // False means that the statement has no further row; the sample is then left as it was.
  bool Next(StoredSample& sample) override {
    if (!statement_.Step()) return false;
    const Statement& row = statement_.statement();
    sample.utc_us = row.ColumnInt64(kTimeColumn);
    sample.value = row.ColumnValue(kValueColumn);
    sample.quality = row.ColumnValue(kQualityColumn);
    return true;
  }

  void End() noexcept override { statement_.End(); }

 private:
  SampleStatement statement_;
};

class ArchiveSamples final : public SampleSource {
 public:
  explicit ArchiveSamples(const std::shared_ptr<ArchiveDatabase>& database) : database_(database) {}

  std::string_view name() const override { return "archive"; }
  DstCache& dst_cache() override { return database_->dst_cache(); }

  TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                  const SampleRequest* /*next*/) override {
    TagSamples samples;
    const ArchiveTag& tag = database_->FindTag(tag_name);
    // An unknown tag is an answer, not an error: the result has no cursor.
    if (!tag.found) {
      samples.presence = TagPresence::kNotHeld;
      return samples;
    }
    samples.presence = TagPresence::kHeld;
    samples.type = tag.type;
    samples.name = tag.name;
    samples.cursor = std::make_unique<ArchiveCursor>(
        database_->Samples(tag.id, request.range, request.direction));
    return samples;
  }

 private:
  // Refers to the caller's pointer without sharing ownership, so a source must not outlive it; the
  // one in RunArchiveQuery is a local.
  const std::shared_ptr<ArchiveDatabase>& database_;
};

}  // namespace

std::unique_ptr<Recordset> RunArchiveQuery(const std::shared_ptr<ArchiveDatabase>& database,
                                           const RawDataQuery& query) {
  ArchiveSamples source(database);
  return RunSamplePass(source, query);
}

}  // namespace quorvel
