// The raw-data query parser on arbitrary texts (a parsed query rendered
// back parses to the same query), on queries built from arbitrary field
// values, and on the queries the exporter sends for arbitrary tag names.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/export/query_text.h"
#include "src/historian/raw_data_query.h"
#include "src/time/timestamp.h"

namespace quorvel {
namespace {

using fuzz::Printable;

std::optional<RawDataQuery> ParseChecked(std::string_view text) {
  std::optional<RawDataQuery> query;
  const std::optional<Error> error = fuzz::ErrorOf([&] { query = ParseRawDataQuery(text); });
  if (error) {
    QUORVEL_FUZZ_CHECK(std::string_view(error->description()).starts_with("query: "),
                       "the error for " + Printable(text) +
                           " does not start with 'query: ': " + Printable(error->description()));
  }
  return query;
}

// Rendering gives a text that parses to the same query, and renders again
// to the same text.
void CheckRenderedBack(const RawDataQuery& query, std::string_view origin) {
  const std::string rendered = RenderRawDataQuery(query);
  const std::optional<RawDataQuery> again = ParseChecked(rendered);
  QUORVEL_FUZZ_CHECK(again && *again == query, Printable(origin) + " rendered as " +
                                                   Printable(rendered) +
                                                   " does not parse to the same query");
  QUORVEL_FUZZ_CHECK(RenderRawDataQuery(*again) == rendered,
                     Printable(rendered) + " does not render to itself");
}

void CheckLimit(const RawDataQuery& query, std::string_view origin) {
  const std::int64_t limit = query.EffectiveLimit();
  const std::int64_t samples =
      query.sampling_mode == SamplingMode::kRawByNumber ? query.number_of_samples : 0;
  bool ok = limit >= 0;
  for (const std::int64_t bound : {query.row_count, samples}) {
    if (bound != 0) ok = ok && limit != 0 && limit <= bound;
  }
  ok = ok && (limit == 0 || limit == query.row_count || limit == samples);
  QUORVEL_FUZZ_CHECK(ok, "the limit of " + Printable(origin) + " is " + std::to_string(limit));
}

void CheckText(std::string_view text) {
  const std::optional<RawDataQuery> query = ParseChecked(text);
  if (!query) return;
  QUORVEL_FUZZ_CHECK(query->column_count <= kMaxRawDataColumns &&
                         (query->time_from.has_value() == query->time_to.has_value()),
                     "inconsistent query from " + Printable(text));
  CheckLimit(*query, text);
  CheckRenderedBack(*query, text);
}

// A time the dialect can write: whole seconds in the years 1 to 9999.
Timestamp TimeFrom(FuzzedDataProvider& data) {
  const CivilTime first{1, 1, 1, 0, 0, 0, 0};
  const CivilTime last{9999, 12, 31, 23, 59, 59, 0};
  const std::int64_t low = TimestampFromCivil(first).micros / kMicrosPerSecond;
  const std::int64_t high = TimestampFromCivil(last).micros / kMicrosPerSecond;
  return Timestamp{data.ConsumeIntegralInRange<std::int64_t>(low, high) * kMicrosPerSecond};
}

// Any query the parser could give, built field by field.
void CheckBuiltQuery(FuzzedDataProvider& data) {
  RawDataQuery query;
  RawDataColumn columns[] = {RawDataColumn::kTimeStamp, RawDataColumn::kValue,
                             RawDataColumn::kQuality, RawDataColumn::kTagName};
  for (std::size_t i = kMaxRawDataColumns - 1; i > 0; --i) {
    std::swap(columns[i], columns[data.ConsumeIntegralInRange<std::size_t>(0, i)]);
  }
  query.column_count = data.ConsumeIntegralInRange<std::size_t>(1, kMaxRawDataColumns);
  std::copy(columns, columns + query.column_count, query.column_storage.begin());
  query.row_count = data.ConsumeIntegralInRange<std::int64_t>(0, INT64_MAX);
  query.number_of_samples = data.ConsumeIntegralInRange<std::int64_t>(0, INT64_MAX);
  query.sampling_mode = data.ConsumeBool() ? SamplingMode::kRawByNumber : SamplingMode::kRawByTime;
  query.direction = data.ConsumeBool() ? Direction::kBackward : Direction::kForward;
  query.timezone_bias_minutes = data.ConsumeIntegral<std::int32_t>();
  query.daylight_saving = data.ConsumeBool();
  // Every query names its window.
  query.time_from = TimeFrom(data);
  query.time_to = TimeFrom(data);
  query.tag_name = data.ConsumeRandomLengthString(64);
  CheckLimit(query, RenderRawDataQuery(query));
  CheckRenderedBack(query, RenderRawDataQuery(query));
}

// The exporter's query for one window and a tag name appended as it is:
// the archive reads the name back exactly, whatever bytes it holds.
void CheckExporterQuery(FuzzedDataProvider& data) {
  const std::string tag = data.ConsumeRandomLengthString(64);
  const std::string query_text = WindowQuery(BuildBaseQuery(QueryOptions{}), "2018-02-14 00:00:00",
                                             "2018-02-15 00:00:00", tag);
  const std::optional<RawDataQuery> query = ParseChecked(query_text);
  QUORVEL_FUZZ_CHECK(query, "the exporter's query " + Printable(query_text) + " does not parse");
  QUORVEL_FUZZ_CHECK(query->tag_name == tag,
                     "the tag " + Printable(tag) + " reads back as " + Printable(query->tag_name));
  QUORVEL_FUZZ_CHECK(query->sampling_mode == SamplingMode::kRawByNumber &&
                         query->direction == Direction::kBackward &&
                         query->number_of_samples == 100000 && query->row_count == 0 &&
                         query->column_count == 3 && query->time_from && query->time_to,
                     "the exporter's options read back otherwise from " + Printable(query_text));
  CheckRenderedBack(*query, query_text);
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  quorvel::CheckText(std::string_view(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider built(bytes, size);
  quorvel::CheckBuiltQuery(built);
  FuzzedDataProvider exporter(bytes, size);
  quorvel::CheckExporterQuery(exporter);
  return 0;
}
