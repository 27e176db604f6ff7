/*
 * Turns the rows of a window statement already sent on a link into stored samples, one row per
 * PGresult, which is why the row index is 0 throughout. The stream cursor calls ReadWindowRow for
 * a row, and that picks the filled value and quality columns by their place in SampleColumn.
 */
#include "src/historian/server_archive/window_cursor.h"

#include <libpq-fe.h>

#include <string_view>
#include <utility>

#include "src/historian/backend/window_stream.h"
#include "src/historian/libpq/binary_form.h"
#include "src/historian/libpq/pipeline_rows.h"
#include "src/historian/server_archive/server_archive.h"
#include "src/historian/server_archive/server_schema.h"

namespace quorvel::postgres {
namespace {

// The view points into the PGresult and ends with it. The length comes from libpq, so NUL bytes
// inside a text or blob are kept.
std::string_view Bytes(const PGresult* row, int column) {
  return std::string_view(PQgetvalue(row, 0, column),
                          static_cast<std::size_t>(PQgetlength(row, 0, column)));
}

// A sample holds at most one of its value columns, and one of its quality
// columns.
StoredValue ReadValue(const PGresult* row) {
  // The null test must come first: for NULL, libpq hands back an empty string, not the eight bytes
  // of an integer.
  if (!PQgetisnull(row, 0, kValueIntegerColumn)) {
    return ReadInt64(PQgetvalue(row, 0, kValueIntegerColumn));
  }
  if (!PQgetisnull(row, 0, kValueRealColumn))
    return ReadFloat8(PQgetvalue(row, 0, kValueRealColumn));
  if (!PQgetisnull(row, 0, kValueTextColumn)) return Bytes(row, kValueTextColumn);
  if (!PQgetisnull(row, 0, kValueBlobColumn)) return StoredBlob{Bytes(row, kValueBlobColumn)};
  return std::monostate{};
}

StoredValue ReadQuality(const PGresult* row) {
  if (!PQgetisnull(row, 0, kQualityCodeColumn)) {
    return ReadInt64(PQgetvalue(row, 0, kQualityCodeColumn));
  }
  if (!PQgetisnull(row, 0, kQualityTextColumn)) return Bytes(row, kQualityTextColumn);
  return std::monostate{};
}

void ReadWindowRow(const PGresult* row, StoredSample& sample) {
  sample.utc_us = ReadInt64(PQgetvalue(row, 0, kTimeUsColumn));
  sample.value = ReadValue(row);
  sample.quality = ReadQuality(row);
}

}  // namespace

std::unique_ptr<SampleCursor> MakeWindowCursor(std::shared_ptr<ServerArchive> archive,
                                               std::shared_ptr<ServerLink> link,
                                               bool server_limited) {
  // Taken before `link` is moved from in the call below, where arguments are evaluated in no fixed
  // order. The object stays put, as the moved shared_ptr still owns it.
  ServerLink& rows_link = *link;
  return backend::MakeStreamCursor<PipelineRows>(
      std::move(archive), std::move(link), rows_link, 1, ReadWindowRow,
      server_limited ? PipelineRows::EarlyEnd::kReadLast : PipelineRows::EarlyEnd::kCancel);
}

}  // namespace quorvel::postgres
