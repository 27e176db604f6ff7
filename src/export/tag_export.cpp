#include "src/export/tag_export.h"

#include <exception>
#include <iterator>

#include "src/export/export_file.h"
#include "src/export/query_text.h"
#include "src/platform/error.h"
#include "src/time/query_time.h"
#include "src/time/serial_date.h"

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

// One answer's word on the tag added to what the answers before it said.
void NoteTagPresence(TagResult& result, const Recordset& rows) {
  const TagPresence answer = rows.tag_presence();
  if (result.presence == TagPresence::kHeld || answer == TagPresence::kUnknown) return;
  result.presence = answer;
  result.presence_note = rows.tag_note();
}

}  // namespace

TagReader::TagReader(Env& env, std::string base_query, const DayBoundaries& boundaries)
    : env_(env), base_query_(std::move(base_query)), sample_limit_(WindowSampleLimit(base_query_)) {
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    windows_.push_back({{FormatQueryTime(boundaries[i - 1]), FormatQueryTime(boundaries[i])},
                        ToTimestamp(boundaries[i - 1]),
                        ToTimestamp(boundaries[i])});
  }
}

std::unique_ptr<Recordset> TagReader::Query(Connection& connection, std::string_view tag_name,
                                            const WindowIterator& window) const {
  const auto text = [&](const Window& of) {
    return WindowQuery(base_query_, of.texts.from_text, of.texts.to_text, tag_name);
  };
  // Each window's query goes with the next (older) window's, which the
  // historian may start on while this one's rows are read.
  const auto next = std::next(window);
  if (next == windows_.rend()) return connection.Execute(text(*window));
  return connection.ExecuteThen(text(*window), text(*next));
}

TagResult TagReader::Read(Connection& connection, std::string_view tag_name,
                          const FileMaker& make_file, std::unique_ptr<ExportFile>& file,
                          LineWriter& writer, const std::atomic<bool>* stop) const {
  const double started = env_.MonotonicSeconds();
  // The newest window's query first: a query the historian rejects fails
  // here, before the tag has a file.
  std::unique_ptr<Recordset> rows;
  if (!windows_.empty()) rows = Query(connection, tag_name, windows_.rbegin());
  file = make_file();
  writer.Begin(*file);
  TagResult result;
  try {
    ReadWindows(connection, tag_name, writer, rows, result, stop);
    writer.Finish();
  } catch (...) {
    // A write that failed came before what failed here: its error is the
    // tag's. Otherwise every row read before the fault is in the file.
    if (std::exception_ptr write_failure = writer.FinishAfterFailure()) {
      std::rethrow_exception(write_failure);
    }
    throw;
  }
  file->FinishWriting();
  result.replaced_characters = file->replaced_characters();
  result.file_path = file->final_path();
  result.seconds = env_.MonotonicSeconds() - started;
  return result;
}

void TagReader::ReadWindows(Connection& connection, std::string_view tag_name, LineWriter& writer,
                            std::unique_ptr<Recordset>& rows, TagResult& result,
                            const std::atomic<bool>* stop) const {
  // Rows the newer window wrote at its start boundary; the older window
  // skips as many rows at that same time.
  std::int64_t newer_rows_at_boundary = 0;
  for (auto window = windows_.rbegin(); window != windows_.rend(); ++window) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw ReadStopped{};
    if (rows == nullptr) rows = Query(connection, tag_name, window);
    NoteTagPresence(result, *rows);
    std::int64_t rows_returned = 0;
    std::int64_t rows_at_start = 0;
    std::int64_t to_skip = newer_rows_at_boundary;
    if (!rows->Eof()) CheckColumns(*rows, tag_name);
    for (; !rows->Eof(); rows->MoveNext()) {
      ++rows_returned;
      const Timestamp time = RowTime(*rows, tag_name);
      if (time == window->to && to_skip > 0) {
        --to_skip;
        continue;
      }
      if (time == window->from) ++rows_at_start;
      writer.Write(time, rows->Field(1), rows->Field(2));
      ++result.sample_count;
    }
    rows->Close();
    rows.reset();
    newer_rows_at_boundary = rows_at_start;
    // A window holding exactly the limit's number of samples cannot be told
    // from one that holds more: both are reported.
    if (sample_limit_ > 0 && rows_returned >= sample_limit_) {
      result.windows_at_limit.push_back(window->texts);
    }
  }
}

TagExporter::TagExporter(Env& env, Connection& connection, std::string base_query,
                         const DayBoundaries& boundaries, std::string output_dir,
                         FileTextEncoder file_text)
    : env_(env),
      connection_(connection),
      reader_(env, std::move(base_query), boundaries),
      output_dir_(std::move(output_dir)),
      file_text_(file_text),
      writer_(env) {}

TagExporter::Result TagExporter::ExportTag(std::string_view tag_name) {
  std::unique_ptr<ExportFile> file;
  Result result = reader_.Read(
      connection_, tag_name,
      [&] {
        return ExportFile::Create(
            env_, output_dir_, tag_name,
            [this](const std::string& final_path) { return completer_.Holds(final_path); },
            file_text_);
      },
      file, writer_);
  completer_.Hand(std::move(file));
  return result;
}

void TagExporter::Finish() { completer_.Wait(); }

std::exception_ptr TagExporter::FinishAfterFailure() noexcept { return completer_.TakeFailure(); }

}  // namespace quorvel
