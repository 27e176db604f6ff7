#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/recordset.h"
#include "src/historian/shown_clock.h"

namespace quorvel {

// The seam between the sample pass every archive shares (historian/
// sample_pass.h) and a backend that stores samples. The pass parses
// nothing and stores nothing: it turns a query into a request for the
// stored samples of one tag in a range of UTC, and the samples the
// backend's cursor hands back into the query's rows (the shown-time
// filter, the row limit, the value rules, the columns). A backend answers
// the request and nothing more.

// One stored sample. The views in `value` and `quality` belong to the
// cursor and stay valid until its next Next or End.
struct StoredSample {
  std::int64_t utc_us = 0;  // UTC microseconds since 1970
  StoredValue value;        // std::monostate: no value
  // As stored: a text or an integer; std::monostate: none. Anything else
  // a backend may hold (a real, a blob) comes back as an error value.
  StoredValue quality;
  // The sample's own type, when its tag's samples are not all of one
  // (a tag-history path whose type was changed); nullopt: the tag's.
  std::optional<ValueType> type;
};

// What a pass asks a backend for: the samples of one tag whose time lies in
// `range` (ends included), in time order from range.first_us (kForward) or
// newest first from range.last_us (kBackward).
struct SampleRequest {
  UtcRange range;
  Direction direction = Direction::kForward;
  // 0, or the most rows the pass delivers when every sample of the range
  // is one of its rows: a backend may stop after that many (a server sends
  // no more). The pass counts them itself either way.
  std::int64_t limit = 0;

  friend bool operator==(const SampleRequest& a, const SampleRequest& b) {
    return a.range.first_us == b.range.first_us && a.range.last_us == b.range.last_us &&
           a.direction == b.direction && a.limit == b.limit;
  }
};

// A running pass over stored samples, as a backend reads them. The pass
// stops it at the far end of the range, so a cursor may run on past it
// (a SQLite statement that only knows where to start); a sample before the
// near end is skipped.
class SampleCursor {
 public:
  virtual ~SampleCursor() = default;
  // Moves to the next sample and fills `sample`: true on one, false at the
  // end (the cursor is then ended). Throws Error when the archive cannot
  // be read (a damaged file, a lost connection); the pass then ends it.
  virtual bool Next(StoredSample& sample) = 0;
  // Ends the pass early and hands back what it holds. Idempotent; also
  // done by the destructor.
  virtual void End() noexcept = 0;
};

// A backend's answer to a request.
struct TagSamples {
  TagPresence presence = TagPresence::kUnknown;
  // Of a tag the archive holds: its type and its name as stored (the
  // TagName column).
  ValueType type = ValueType::kDouble;
  std::string name;
  // Of a tag not held: why, when the backend can say (Recordset::tag_note).
  std::string note;
  // The tag's samples; null when the archive does not hold the tag. It
  // keeps alive what it reads, and the source's DstCache, until it is
  // destroyed.
  std::unique_ptr<SampleCursor> cursor;
};

// The stored samples of one archive, as a session of it reads them.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The archive's name in the messages of its recordsets ("archive",
  // "PostgreSQL"): "<name> recordset: MoveNext past the last row".
  virtual std::string_view name() const = 0;
  // The host's daylight-saving answers of the archive's queries.
  virtual DstCache& dst_cache() = 0;
  // Looks up the tag `tag_name` (as the query wrote it, without regard to
  // ASCII case) and starts the pass of `request` over its samples. `next`,
  // when given, is the request of the same tag the caller will make once
  // this pass is done: a backend may start on it ahead. Throws Error.
  virtual TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                          const SampleRequest* next) = 0;
};

}  // namespace quorvel
