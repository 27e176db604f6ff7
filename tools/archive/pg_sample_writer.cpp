#include "tools/archive/pg_sample_writer.h"

namespace quorvel {
namespace {

// Data is handed to libpq in pieces of this size, so the server works on
// one while the next is built.
constexpr std::size_t kSendBytes = 1 << 16;

constexpr std::string_view kColumns =
    "tag_id, time_us, value_int, value_real, value_bytes, quality_int, quality_text";
constexpr std::string_view kSavepoint = "quorvel_samples";

}  // namespace

PgSampleWriter::PgSampleWriter(PgLink& link, std::function<PgLink&()> admin,
                               PartitionMap& partitions, std::string schema, bool replace)
    : link_(link),
      admin_(std::move(admin)),
      partitions_(partitions),
      schema_(link.Identifier(schema)),
      replace_(replace) {}

PgSampleWriter::~PgSampleWriter() {
  if (copying_) link_.AbortCopy();
}

void PgSampleWriter::StartCopy() {
  if (!in_batch_) {
    link_.Execute("SAVEPOINT " + std::string(kSavepoint));
    in_batch_ = true;
    if (replace_) {
      link_.Execute(
          "CREATE TEMPORARY TABLE IF NOT EXISTS quorvel_staging (seq bigint NOT NULL, tag_id "
          "integer NOT NULL, time_us bigint NOT NULL, value_int bigint, value_real double "
          "precision, value_bytes bytea, quality_int bigint, quality_text bytea)");
    }
  }
  if (replace_) {
    link_.StartCopy("COPY pg_temp.quorvel_staging (seq, " + std::string(kColumns) +
                    ") FROM STDIN (FORMAT binary)");
  } else {
    link_.StartCopy("COPY " + schema_ + ".sample (" + std::string(kColumns) +
                    ") FROM STDIN (FORMAT binary)");
  }
  data_ = BinaryCopyData();
  copying_ = true;
}

void PgSampleWriter::Send() {
  link_.PutCopyData(data_.data());
  data_.Clear();
}

std::optional<std::int64_t> PgSampleWriter::Add(std::int64_t tag_id, std::int64_t time_us,
                                                const StoredValue& value,
                                                const StoredQuality& quality, std::int64_t key) {
  if (std::holds_alternative<StoredBlob>(value)) {
    // Neither the import nor the generator makes one; a server archive
    // keeps texts as bytes and has no column that tells a blob from them.
    throw Error("a blob value cannot be stored in a server archive");
  }
  if (!partitions_.Holds(time_us)) {
    // The partition is made outside this transaction; the stream so far
    // is ended first, as a new COPY sees the new partition.
    if (auto refused = EndCopy()) return refused;
    partitions_.MakePartitionFor(time_us, admin_());
  }
  if (!copying_) StartCopy();
  data_.BeginRow(replace_ ? 8 : 7);
  if (replace_) data_.AddInt64(++sequence_);
  data_.AddInt32(static_cast<std::int32_t>(tag_id));
  data_.AddInt64(time_us);
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    data_.AddInt64(*integer);
    data_.AddNull();
    data_.AddNull();
  } else if (const auto* real = std::get_if<double>(&value)) {
    data_.AddNull();
    data_.AddFloat64(*real);
    data_.AddNull();
  } else if (const auto* text = std::get_if<std::string_view>(&value)) {
    data_.AddNull();
    data_.AddNull();
    data_.AddBytes(*text);
  } else {
    data_.AddNull();
    data_.AddNull();
    data_.AddNull();
  }
  if (const auto* number = std::get_if<std::int64_t>(&quality)) {
    data_.AddInt64(*number);
    data_.AddNull();
  } else {
    data_.AddNull();
    data_.AddBytes(std::get<std::string_view>(quality));
  }
  if (key != 0 && !replace_) kept_.push_back(Kept{key, tag_id, time_us});
  if (data_.size() >= kSendBytes) Send();
  return std::nullopt;
}

std::optional<std::int64_t> PgSampleWriter::EndCopy() {
  if (!copying_) return std::nullopt;
  copying_ = false;
  data_.Finish();
  try {
    Send();
    link_.EndCopy();
  } catch (const PgError& e) {
    if (e.sqlstate() != "23505" || replace_) throw;  // unique_violation
    link_.Execute("ROLLBACK TO SAVEPOINT " + std::string(kSavepoint));
    if (kept_.empty()) return 0;
    const std::optional<std::int64_t> refused = FindRefused();
    if (!refused) throw;
    return refused;
  }
  return std::nullopt;
}

// The first sample whose tag and time were stored before the batch, or
// came on an earlier key of it: the one a writer of one row at a time
// would have been refused at first.
std::optional<std::int64_t> PgSampleWriter::FindRefused() {
  link_.Execute(
      "CREATE TEMPORARY TABLE IF NOT EXISTS quorvel_keys (key bigint NOT NULL, tag_id integer "
      "NOT NULL, time_us bigint NOT NULL); TRUNCATE pg_temp.quorvel_keys");
  link_.StartCopy("COPY pg_temp.quorvel_keys FROM STDIN (FORMAT binary)");
  BinaryCopyData keys;
  for (const Kept& kept : kept_) {
    keys.BeginRow(3);
    keys.AddInt64(kept.key);
    keys.AddInt32(static_cast<std::int32_t>(kept.tag_id));
    keys.AddInt64(kept.time_us);
    if (keys.size() >= kSendBytes) {
      link_.PutCopyData(keys.data());
      keys.Clear();
    }
  }
  keys.Finish();
  link_.PutCopyData(keys.data());
  link_.EndCopy();
  link_.Execute(
      "CREATE INDEX ON pg_temp.quorvel_keys (tag_id, time_us, key); ANALYZE pg_temp.quorvel_keys");
  const PgRows first = link_.Query(
      "SELECT min(k.key) FROM pg_temp.quorvel_keys k WHERE EXISTS (SELECT 1 FROM " + schema_ +
      ".sample s WHERE s.tag_id = k.tag_id AND s.time_us = k.time_us) OR EXISTS (SELECT 1 FROM "
      "pg_temp.quorvel_keys e WHERE e.tag_id = k.tag_id AND e.time_us = k.time_us AND e.key < "
      "k.key)");
  link_.Execute("DROP TABLE pg_temp.quorvel_keys");
  if (first.size() == 0 || first.IsNull(0, 0)) return std::nullopt;
  return first.Int64(0, 0);
}

void PgSampleWriter::MergeStaging() {
  link_.Execute("INSERT INTO " + schema_ + ".sample (" + std::string(kColumns) +
                ") SELECT DISTINCT ON (tag_id, time_us) " + std::string(kColumns) +
                " FROM pg_temp.quorvel_staging ORDER BY tag_id, time_us, seq DESC "
                "ON CONFLICT (tag_id, time_us) DO UPDATE SET value_int = EXCLUDED.value_int, "
                "value_real = EXCLUDED.value_real, value_bytes = EXCLUDED.value_bytes, "
                "quality_int = EXCLUDED.quality_int, quality_text = EXCLUDED.quality_text; "
                "TRUNCATE pg_temp.quorvel_staging");
}

std::optional<std::int64_t> PgSampleWriter::Flush() {
  if (auto refused = EndCopy()) return refused;
  if (in_batch_) {
    if (replace_) MergeStaging();
    link_.Execute("RELEASE SAVEPOINT " + std::string(kSavepoint));
  }
  in_batch_ = false;
  kept_.clear();
  return std::nullopt;
}

}  // namespace quorvel
