#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The query options of a run, as the settings give them: texts inserted
// into the query unchanged (the historian rejects values of the wrong form).
struct QueryOptions {
  std::string timezone = "0";
  std::string daylight_saving_time = "false";
  std::string sampling_mode = "RawBynumber";
  std::string direction = "Backward";
  std::string number_of_samples = "100000";
};

// The query text holding every option but no time window and no tag.
std::string BuildBaseQuery(const QueryOptions& options);

// The most rows one window query of `base_query` returns by its
// numberOfSamples option, as the historian reads the query: with
// RawByNumber, its numberOfSamples when above 0; otherwise 0, no such limit.
// A base query the historian rejects gives 0 too: its first query fails
// before any row is read.
std::int64_t WindowSampleLimit(std::string_view base_query);

// The form of the query written to the log: the base query with a
// placeholder for the tag.
std::string QueryLogForm(std::string_view base_query);

// The query for one day window and one tag. The window times are query time
// texts ("2018-02-14 00:00:00"); the tag name is appended as it is, and the
// historian reads the rest of the text as the name.
std::string WindowQuery(std::string_view base_query, std::string_view from_text,
                        std::string_view to_text, std::string_view tag_name);

}  // namespace quorvel
