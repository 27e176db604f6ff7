/*
 * Sends a tag's query for the newest day window only and counts the rows that come back without
 * keeping them, taking the next connection in turn at each call.
 */
#include "src/export/first_window_probe.h"

#include "src/export/query_text.h"
#include "src/time/query_time.h"

namespace quorvel {

// sample_limit_ is read from the member, as the parameter is moved from by then; base_query_ must
// stay declared before it.
FirstWindowProbe::FirstWindowProbe(std::vector<Connection*> connections, std::string base_query,
                                   const DayBoundaries& boundaries)
    : connections_(std::move(connections)),
      base_query_(std::move(base_query)),
      sample_limit_(WindowSampleLimit(base_query_)) {
  // Three boundaries make two windows, and the last two bound the newest.
  if (boundaries.size() >= 2) {
    has_window_ = true;
    newest_ = {FormatQueryTime(boundaries[boundaries.size() - 2]),
               FormatQueryTime(boundaries.back())};
  }
}

TagResult FirstWindowProbe::ExportTag(std::string_view tag_name) {
  TagResult result;
  if (!has_window_ || connections_.empty()) return result;
  Connection& connection = *connections_[next_connection_];
  // Advanced before Execute, so a query that throws still passes the turn on.
  next_connection_ = (next_connection_ + 1) % connections_.size();
  std::unique_ptr<Recordset> rows =
      connection.Execute(WindowQuery(base_query_, newest_.from_text, newest_.to_text, tag_name));
  result.presence = rows->tag_presence();
  result.presence_note = rows->tag_note();
  for (; !rows->Eof(); rows->MoveNext()) ++result.sample_count;
  rows->Close();
  // A limit of 0 turns this off; at 1000, 1000 rows list the window and 999 do not.
  if (sample_limit_ > 0 && result.sample_count >= sample_limit_) {
    result.windows_at_limit.push_back(newest_);
  }
  return result;
}

}  // namespace quorvel
