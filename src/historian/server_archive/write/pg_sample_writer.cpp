/*
 * Stores samples in batches, each running from the first Add to the next Flush, inside a
 * transaction the caller has opened, since a savepoint needs one. Add builds rows in data_, Send
 * passes them on in pieces, and EndCopy is where the server's verdict arrives. A batch can span
 * several COPY streams, because a missing partition ends the current one; in_batch_ tracks the
 * savepoint they share, copying_ the open stream.
 */
#include "src/historian/server_archive/write/pg_sample_writer.h"

#include "src/historian/server_archive/server_schema.h"

namespace quorvel {
namespace {

// Data is handed to libpq in pieces of this size, so the server works on
// one while the next is built.
constexpr std::size_t kSendBytes = 1 << 16;

constexpr std::string_view kSavepoint = "quorvel_samples";
constexpr std::string_view kUniqueViolation = "23505";

// Binary COPY matches fields to columns by position, so Add has to write its values in this order.
std::string Columns() { return "tag_id, " + std::string(postgres::kSampleColumns); }

}  // namespace

PgSampleWriter::PgSampleWriter(postgres::PgConnection& connection,
                               std::function<postgres::PgConnection&()> admin,
                               PartitionMap& partitions, bool replace)
    : connection_(connection),
      admin_(std::move(admin)),
      partitions_(partitions),
      replace_(replace) {}

PgSampleWriter::~PgSampleWriter() {
  if (copying_) connection_.AbortCopy();
}

// A later stream of the same batch skips the savepoint, so that rolling back to it undoes the
// earlier streams too.
void PgSampleWriter::StartCopy() {
  if (!in_batch_) {
    connection_.Execute("SAVEPOINT " + std::string(kSavepoint));
    in_batch_ = true;
    // LIKE copies the columns but no primary key, so the staging table accepts the same tag and
    // time repeatedly.
    if (replace_) {
      connection_.Execute(
          "CREATE TEMPORARY TABLE IF NOT EXISTS quorvel_staging (seq bigint NOT NULL, LIKE "
          "quorvel.sample)");
    }
  }
  if (replace_) {
    connection_.StartCopyIn("COPY pg_temp.quorvel_staging (seq, " + Columns() +
                            ") FROM STDIN (FORMAT binary)");
  } else {
    connection_.StartCopyIn("COPY quorvel.sample (" + Columns() + ") FROM STDIN (FORMAT binary)");
  }
  data_ = BinaryCopyData();
  copying_ = true;
}

void PgSampleWriter::Send() {
  connection_.PutCopyData(data_.data());
  data_.Clear();
}

std::optional<std::int64_t> PgSampleWriter::Add(std::int64_t tag_id, std::int64_t time_us,
                                                const StoredValue& value,
                                                const StoredQuality& quality, std::int64_t key) {
  if (!partitions_.Holds(time_us)) {
    // The partition is made outside this transaction; the stream so far
    // is ended first, as a new COPY sees the new partition.
    if (auto refused = EndCopy()) return refused;
    partitions_.MakePartitionFor(time_us, admin_());
  }
  if (!copying_) StartCopy();
  data_.BeginRow(replace_ ? 9 : 8);
  if (replace_) data_.AddInt64(++sequence_);
  data_.AddInt32(static_cast<std::int32_t>(tag_id));
  data_.AddInt64(time_us);
  // value_integer, value_real, value_text, value_blob: the one that holds
  // the value, the others NULL.
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    data_.AddInt64(*integer);
  } else {
    data_.AddNull();
  }
  if (const auto* real = std::get_if<double>(&value)) {
    data_.AddFloat64(*real);
  } else {
    data_.AddNull();
  }
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    data_.AddBytes(*text);
  } else {
    data_.AddNull();
  }
  if (const auto* blob = std::get_if<StoredBlob>(&value)) {
    data_.AddBytes(blob->bytes);
  } else {
    data_.AddNull();
  }
  // quality_text, quality_code
  if (const auto* text = std::get_if<std::string_view>(&quality)) {
    data_.AddBytes(*text);
    data_.AddNull();
  } else {
    data_.AddNull();
    data_.AddInt64(std::get<std::int64_t>(quality));
  }
  // A key of 0 gives the caller nothing to look up; with replace, repeats are merged instead of
  // refused.
  if (key != 0 && !replace_) kept_.push_back(Kept{key, tag_id, time_us});
  if (data_.size() >= kSendBytes) Send();
  return std::nullopt;
}

// Without an open stream there is nothing to report. A duplicate yields a key, or 0 when no sample
// of the batch had one; other failures throw.
std::optional<std::int64_t> PgSampleWriter::EndCopy() {
  if (!copying_) return std::nullopt;
  copying_ = false;
  data_.Finish();
  Send();
  const postgres::PgResult result = connection_.EndCopy();
  if (!replace_ && postgres::ResultSqlState(result.get()) == kUniqueViolation) {
    // The failed COPY has aborted the transaction, which accepts no further queries until this
    // rollback.
    connection_.Execute("ROLLBACK TO SAVEPOINT " + std::string(kSavepoint));
    if (kept_.empty()) return 0;
    if (auto refused = FindRefused()) return refused;
  }
  // Also throws the COPY's own error when FindRefused came back empty, as when the duplicate was
  // added without a key.
  connection_.ThrowIfFailed(result);
  return std::nullopt;
}

// The first sample whose tag and time were stored before the batch, or
// came on an earlier key of it: the one a writer of one row at a time
// would have been refused at first.
std::optional<std::int64_t> PgSampleWriter::FindRefused() {
  connection_.Execute(
      "CREATE TEMPORARY TABLE IF NOT EXISTS quorvel_keys (key bigint NOT NULL, tag_id integer "
      "NOT NULL, time_us bigint NOT NULL); TRUNCATE pg_temp.quorvel_keys");
  connection_.StartCopyIn("COPY pg_temp.quorvel_keys FROM STDIN (FORMAT binary)");
  BinaryCopyData keys;
  for (const Kept& kept : kept_) {
    keys.BeginRow(3);
    keys.AddInt64(kept.key);
    keys.AddInt32(static_cast<std::int32_t>(kept.tag_id));
    keys.AddInt64(kept.time_us);
    if (keys.size() >= kSendBytes) {
      connection_.PutCopyData(keys.data());
      keys.Clear();
    }
  }
  keys.Finish();
  connection_.PutCopyData(keys.data());
  connection_.ThrowIfFailed(connection_.EndCopy());
  // The index serves both lookups below; ANALYZE is explicit because autovacuum does not process
  // temporary tables.
  connection_.Execute(
      "CREATE INDEX ON pg_temp.quorvel_keys (tag_id, time_us, key); ANALYZE pg_temp.quorvel_keys");
  // With the batch rolled back, quorvel.sample no longer holds its rows. If keys 5 and 7 share a
  // new tag and time, only 7 has an earlier twin and is returned; if that time was stored before,
  // the answer is 5.
  const postgres::PgResult first = connection_.Execute(
      "SELECT min(k.key) FROM pg_temp.quorvel_keys k WHERE EXISTS (SELECT 1 FROM quorvel.sample "
      "s WHERE s.tag_id = k.tag_id AND s.time_us = k.time_us) OR EXISTS (SELECT 1 FROM "
      "pg_temp.quorvel_keys e WHERE e.tag_id = k.tag_id AND e.time_us = k.time_us AND e.key < "
      "k.key)");
  connection_.Execute("DROP TABLE pg_temp.quorvel_keys");
  // min over no matches still gives one row, holding NULL.
  if (first.rows() == 0 || first.IsNull(0, 0)) return std::nullopt;
  return std::stoll(std::string(first.Bytes(0, 0)));
}

// Of rows with seq 3 and 8 for one tag and time, DISTINCT ON keeps 8. It is also required because
// ON CONFLICT DO UPDATE fails when one statement hits the same row twice.
void PgSampleWriter::MergeStaging() {
  const std::string columns = Columns();
  connection_.Execute(
      "INSERT INTO quorvel.sample (" + columns + ") SELECT DISTINCT ON (tag_id, time_us) " +
      columns +
      " FROM pg_temp.quorvel_staging ORDER BY tag_id, time_us, seq DESC ON CONFLICT (tag_id, "
      "time_us) DO UPDATE SET value_integer = EXCLUDED.value_integer, value_real = "
      "EXCLUDED.value_real, value_text = EXCLUDED.value_text, value_blob = EXCLUDED.value_blob, "
      "quality_text = EXCLUDED.quality_text, quality_code = EXCLUDED.quality_code; TRUNCATE "
      "pg_temp.quorvel_staging");
}

// The stream ends first, as the connection takes no other command during a COPY. Releasing the
// savepoint keeps the rows in the caller's transaction, which still has to commit them.
std::optional<std::int64_t> PgSampleWriter::Flush() {
  if (auto refused = EndCopy()) return refused;
  if (in_batch_) {
    if (replace_) MergeStaging();
    connection_.Execute("RELEASE SAVEPOINT " + std::string(kSavepoint));
  }
  in_batch_ = false;
  kept_.clear();
  return std::nullopt;
}

}  // namespace quorvel
