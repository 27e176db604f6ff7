/*
 * Builds query texts by plain concatenation. The options of a run give a base query, and each
 * window query is that base with a time range and a tag appended, so the options are checked by
 * whoever parses the text, not here. The sample limit comes from parsing such a finished query,
 * not from the options themselves.
 */
#include "src/export/query_text.h"

#include "src/historian/raw_data_query.h"
#include "src/platform/error.h"

namespace quorvel {

std::string BuildBaseQuery(const QueryOptions& options) {
  std::string query =
      "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND timezone=";
  query += options.timezone;
  query += " AND daylightsavingtime = ";
  query += options.daylight_saving_time;
  query += " AND samplingMode='";
  query += options.sampling_mode;
  query += "' AND Direction = '";
  query += options.direction;
  query += "'  AND numberOfSamples = ";
  query += options.number_of_samples;
  return query;
}

std::int64_t WindowSampleLimit(std::string_view base_query) {
  // The parser is given a complete window query, so a fixed day and tag fill out the base; the
  // result uses neither.
  const std::string query =
      WindowQuery(base_query, "2018-02-14 00:00:00", "2018-02-15 00:00:00", "T");
  try {
    const RawDataQuery parsed = ParseRawDataQuery(query);
    if (parsed.sampling_mode != SamplingMode::kRawByNumber) return 0;
    return parsed.number_of_samples > 0 ? parsed.number_of_samples : 0;
  } catch (const Error&) {
    return 0;
  }
}

std::string QueryLogForm(std::string_view base_query) {
  std::string text(base_query);
  text += " AND TagName = ? ";
  return text;
}

std::string WindowQuery(std::string_view base_query, std::string_view from_text,
                        std::string_view to_text, std::string_view tag_name) {
  std::string query(base_query);
  query += " AND TimeStamp BETWEEN '";
  query += from_text;
  query += "' AND '";
  query += to_text;
  query += "' AND TagName = ";
  query += tag_name;
  return query;
}

}  // namespace quorvel
