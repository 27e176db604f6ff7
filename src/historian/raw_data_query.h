#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/time/timestamp.h"

namespace quorvel {

// A query of the historian's raw-data dialect, as the exporter sends it:
//
//   SELECT <columns> FROM ihRawData WHERE <condition> AND <condition> ...
//
// <columns> is a comma-separated list of TimeStamp, Value, Quality and
// TagName, each at most once, returned in the order named. The conditions:
//
//   RowCount = n                      at most n rows; 0: no limit
//   numberOfSamples = n               with RawByNumber at most n; 0: no limit
//   samplingMode = 'RawByNumber' | 'RawByTime'
//   Direction = 'Backward' | 'Forward'
//   timezone = n                      bias in minutes: shown = UTC - n
//   daylightsavingtime = true | false add the host's DST hour where it applies
//   TimeStamp BETWEEN 'a' AND 'b'     a <= time <= b in shown time; a and b
//                                     are 'yyyy-mm-dd hh:mm:ss' (the time, or
//                                     its seconds, may be left out)
//   TagName = name                    the tag: the name is the rest of the
//                                     text after the one blank that follows
//                                     '=', exactly as written (no unquoting,
//                                     no trimming; it may be empty), so this
//                                     condition comes last
//
// Keywords, names and option words are matched without regard to case;
// blanks (spaces, tabs, line breaks) may surround every token but the tag
// name. Each condition may be given once. Every query holds exactly one
// TimeStamp BETWEEN, before TagName, which it requires too. A condition
// left out takes its default: no row limit, RawByTime, Forward, bias 0, no
// daylight saving.
enum class RawDataColumn { kTimeStamp, kValue, kQuality, kTagName };
enum class SamplingMode { kRawByNumber, kRawByTime };
enum class Direction { kBackward, kForward };

inline constexpr std::size_t kMaxRawDataColumns = 4;

struct RawDataQuery {
  std::array<RawDataColumn, kMaxRawDataColumns> column_storage{};
  std::size_t column_count = 0;
  std::int64_t row_count = 0;          // 0: no limit
  std::int64_t number_of_samples = 0;  // 0: no limit; used with kRawByNumber only
  SamplingMode sampling_mode = SamplingMode::kRawByTime;
  Direction direction = Direction::kForward;
  std::int32_t timezone_bias_minutes = 0;
  bool daylight_saving = false;
  // The shown-time window, ends included. Both set or both empty; a parsed
  // query always has both.
  std::optional<Timestamp> time_from;
  std::optional<Timestamp> time_to;
  std::string tag_name;

  std::span<const RawDataColumn> columns() const { return {column_storage.data(), column_count}; }
  // The row limit the query asks for: the smaller of RowCount and (with
  // RawByNumber) numberOfSamples, where 0 is no limit; 0 when neither limits.
  std::int64_t EffectiveLimit() const;

  friend bool operator==(const RawDataQuery& a, const RawDataQuery& b);
};

// Parses a query of the dialect above. Throws Error whose description starts
// with "query: ", names the part that is wrong and says what is allowed
// ("query: numberOfSamples must be a whole number of 0 or more, found
// 'abc'"). Does not allocate beyond the tag name.
RawDataQuery ParseRawDataQuery(std::string_view text);

// A canonical text of the query: every condition written out, the tag name
// last and as it is. For a query with a window, ParseRawDataQuery of it
// gives back an equal query.
std::string RenderRawDataQuery(const RawDataQuery& query);

// The name of a column as the dialect writes it ("TimeStamp", ...).
std::string_view RawDataColumnName(RawDataColumn column);

}  // namespace quorvel
