#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/historian/backend/archive_store.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/server_archive/write/pg_copy.h"
#include "src/historian/server_archive/write/pg_partitions.h"

namespace quorvel {

// The server archive's SampleWriter: samples go to the server as one
// binary COPY stream, not row by row, while the caller reads on. Values
// are stored with the same bits as in an archive file: integers (bool and
// date-time values too) in value_integer, reals in value_real, texts and
// blobs as their bytes in value_text and value_blob; a quality in
// quality_code or quality_text.
//
// Without `replace` the rows go straight into the sample table, whose
// primary key refuses a sample of a tag and time stored already. The
// refusal comes only at the end of the stream, for the stream as a whole;
// the writer then finds the first refused sample by its key (the caller's
// line number) among the keys it kept (24 bytes a sample, only for samples
// added with a key). With `replace` the rows go into a temporary staging
// table and are merged into the sample table by Flush, the last sample of
// a tag and time winning.
class PgSampleWriter : public SampleWriter {
 public:
  // `admin` gives the connection on which partitions are made (see
  // PartitionMap::MakePartitionFor); it is asked for only when a sample
  // needs a partition that is missing.
  PgSampleWriter(postgres::PgConnection& connection, std::function<postgres::PgConnection&()> admin,
                 PartitionMap& partitions, bool replace);
  // Ends a COPY still open, which undoes its rows.
  ~PgSampleWriter() override;
  PgSampleWriter(const PgSampleWriter&) = delete;
  PgSampleWriter& operator=(const PgSampleWriter&) = delete;

  std::optional<std::int64_t> Add(std::int64_t tag_id, std::int64_t time_us,
                                  const StoredValue& value, const StoredQuality& quality,
                                  std::int64_t key = 0) override;
  std::optional<std::int64_t> Flush() override;

 private:
  struct Kept {
    std::int64_t key;
    std::int64_t tag_id;
    std::int64_t time_us;
  };

  void StartCopy();
  void Send();
  // Ends the COPY; returns the key of a refused sample.
  std::optional<std::int64_t> EndCopy();
  std::optional<std::int64_t> FindRefused();
  void MergeStaging();

  postgres::PgConnection& connection_;
  std::function<postgres::PgConnection&()> admin_;
  PartitionMap& partitions_;
  bool replace_;
  bool copying_ = false;
  bool in_batch_ = false;  // since the batch's savepoint, until Flush
  BinaryCopyData data_;
  std::int64_t sequence_ = 0;
  std::vector<Kept> kept_;
};

}  // namespace quorvel
