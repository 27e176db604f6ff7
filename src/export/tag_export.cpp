#include "export/tag_export.h"

#include "export/export_file.h"
#include "export/query_text.h"
#include "platform/error.h"
#include "time/query_time.h"
#include "time/serial_date.h"

namespace quorvel {
namespace {

// A recordset's columns are those of its query: checked once, at its first
// row.
void CheckColumns(const Recordset& rows, std::string_view tag_name) {
  if (rows.FieldCount() < 3) {
    throw Error("the historian returned " + std::to_string(rows.FieldCount()) +
                " columns for tag '" + std::string(tag_name) +
                "'; TimeStamp, Value and Quality are needed");
  }
}

Timestamp RowTime(const Recordset& rows, std::string_view tag_name) {
  const Value& time = rows.Field(0);
  if (const Timestamp* stamp = std::get_if<Timestamp>(&time)) return *stamp;
  throw Error("the historian returned a TimeStamp that is not a date-time for tag '" +
              std::string(tag_name) + "'");
}

}  // namespace

TagExporter::TagExporter(Env& env, Connection& connection, std::string base_query,
                         const DayBoundaries& boundaries, std::string output_dir)
    : env_(env),
      connection_(connection),
      base_query_(std::move(base_query)),
      output_dir_(std::move(output_dir)) {
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    windows_.push_back({FormatQueryTime(boundaries[i - 1]), FormatQueryTime(boundaries[i]),
                        ToTimestamp(boundaries[i - 1]), ToTimestamp(boundaries[i])});
  }
}

TagExporter::Result TagExporter::ExportTag(std::string_view tag_name) {
  std::unique_ptr<ExportFile> file = ExportFile::Create(env_, output_dir_, tag_name);
  Result result;
  // Rows the newer window wrote at its start boundary; the older window
  // skips as many rows at that same time.
  std::int64_t newer_rows_at_boundary = 0;
  for (auto window = windows_.rbegin(); window != windows_.rend(); ++window) {
    BuildWindowQuery(query_, base_query_, window->from_text, window->to_text, tag_name);
    std::unique_ptr<Recordset> rows = connection_.Execute(query_);
    std::int64_t rows_at_start = 0;
    std::int64_t to_skip = newer_rows_at_boundary;
    if (!rows->Eof()) CheckColumns(*rows, tag_name);
    for (; !rows->Eof(); rows->MoveNext()) {
      const Timestamp time = RowTime(*rows, tag_name);
      if (time == window->to && to_skip > 0) {
        --to_skip;
        continue;
      }
      if (time == window->from) ++rows_at_start;
      file->WriteSample(time, rows->Field(1), rows->Field(2));
      ++result.sample_count;
    }
    rows->Close();
    newer_rows_at_boundary = rows_at_start;
  }
  file->FinishWriting();
  result.file_path = file->final_path();
  completer_.Hand(std::move(file));
  return result;
}

void TagExporter::Finish() { completer_.Wait(); }

std::exception_ptr TagExporter::FinishAfterFailure() noexcept { return completer_.TakeFailure(); }

}  // namespace quorvel
