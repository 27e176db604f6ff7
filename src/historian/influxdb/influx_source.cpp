/*
 * Lists the tags an InfluxDB server holds and reads their samples with InfluxQL, parsing the JSON
 * answer a line at a time. A read finds the tag in the cached list, takes a link from the pool,
 * sends one SELECT and returns a cursor that pulls chunks as rows are asked for. Listings go
 * through ReadAnswer instead, which takes in the whole answer before it returns. The description's
 * layout decides both how tags are listed and what a window selects. The tag list and the choice
 * between bound parameters and literals are state of the source, shared by its later reads.
 */
#include "src/historian/influxdb/influx_source.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "src/historian/influxdb/influxql.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel::influxdb {
namespace {

// The times a server holds, in nanoseconds since 1970 (InfluxDB's
// MinNanoTime and MaxNanoTime).
constexpr std::int64_t kMinNs = std::numeric_limits<std::int64_t>::min() + 2;
constexpr std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max() - 1;
// Points a chunk holds: the server's default, a few MB of JSON.
constexpr std::string_view kChunkSize = "10000";

// The first nanosecond of a microsecond: 5 gives 5000. Values near the ends of the range are
// pinned to the server's limits, as the multiplication would overflow int64 beyond them.
std::int64_t FirstNsOf(std::int64_t us) {
  if (us <= kMinNs / 1000) return kMinNs;
  if (us >= kMaxNs / 1000) return kMaxNs;
  return us * 1000;
}

// The last nanosecond of a microsecond, for an inclusive end: 5 gives 5999. Without the 999,
// points later in that microsecond would be missed. The upper limit is tested first, so adding 999
// cannot overflow.
std::int64_t LastNsOf(std::int64_t us) {
  if (us >= kMaxNs / 1000) return kMaxNs;
  if (us <= kMinNs / 1000) return kMinNs;
  return us * 1000 + 999;
}

// Toward the past, so that a point belongs to the microsecond it lies in.
std::int64_t MicrosOf(std::int64_t ns) { return ns >= 0 ? ns / 1000 : -((-(ns + 1)) / 1000) - 1; }

// Asking for epoch ns makes times come as integers, which Fill insists on; the server would
// otherwise send them as text. Chunking splits the answer into JSON documents, one a line, as the
// parsers here read it.
HttpLink::Params BaseParams(std::string database, std::string statement) {
  return {{"db", std::move(database)},
          {"q", std::move(statement)},
          {"epoch", "ns"},
          {"chunked", "true"},
          {"chunk_size", std::string(kChunkSize)}};
}

// The window's rows as the answer's chunks bring them.
class InfluxRows {
 public:
  // Expects the window's query to have been sent on the link already; it only reads the answer.
  // has_quality must match the columns that query selected.
  InfluxRows(HttpLink& link, std::string tag_name, bool has_quality)
      : link_(link), tag_name_(std::move(tag_name)), has_quality_(has_quality) {}

  // Walks rows, then series, then chunks. The loop also steps over series without rows and chunks
  // without series, so false means the answer has ended and not that one chunk was empty. The
  // first call finds an empty chunk and so reads one.
  bool Next(StoredSample& sample) {
    for (;;) {
      if (series_ < chunk_.series.size()) {
        const Series& series = chunk_.series[series_];
        if (row_ < series.rows) {
          Fill(series, row_++, sample);
          return true;
        }
        ++series_;
        row_ = 0;
        continue;
      }
      if (!ReadChunk()) return false;
    }
  }
  // Rows may still be unread at this point, so the link's answer is dropped rather than read to
  // its end.
  void Abandon() noexcept { link_.Drop(); }
  void Stop() noexcept { link_.Drop(); }

 private:
  bool ReadChunk() {
    std::string_view line;
    do {
      if (!link_.NextLine(line)) {
        // A chunk marked partial promises another. If the stream ends after one, rows are missing,
        // and returning false would pass a cut answer off as a complete one.
        if (partial_) Fail("the answer ended before its last chunk");
        return false;
      }
    } while (line.empty());
    try {
      parser_.Parse(line, chunk_);
    } catch (const Error& e) {
      Fail(e.description());
    }
    // The server can report an error after rows have already been sent, so each chunk is checked,
    // not just the first.
    if (!chunk_.error.empty()) Fail(chunk_.error);
    partial_ = chunk_.partial;
    series_ = 0;
    row_ = 0;
    // Time and value, plus quality if selected. Checked before Fill reads cells by position.
    const std::size_t width = has_quality_ ? 3 : 2;
    for (const Series& series : chunk_.series) {
      if (series.columns.size() != width || series.columns[0] != "time") {
        Fail("the answer is not what the query API sends: a series of " +
             std::to_string(series.columns.size()) + " columns");
      }
    }
    return true;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw Error(link_.endpoint().Name() + ": " + what);
  }

  // A null becomes an empty value, as when a point has no quality field. Booleans come out as
  // integers; the tag's type, set in Read, tells them apart.
  StoredValue ValueOf(const Cell& cell) const {
    switch (cell.kind) {
      case Cell::Kind::kNull:
        return std::monostate{};
      case Cell::Kind::kInteger:
      case Cell::Kind::kBool:
        return cell.integer;
      case Cell::Kind::kReal:
        return cell.real;
      case Cell::Kind::kText:
        return cell.text;
      case Cell::Kind::kUnsigned:
        break;
    }
    // Only an unsigned field's values come as unsigned: those past
    // int64's largest have no value type here.
    if (cell.unsigned_integer <=
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // Unsigned fields are listed as kInt64, so each value is checked here: 9223372036854775807
      // still passes, one more throws.
      return static_cast<std::int64_t>(cell.unsigned_integer);
    }
    throw Error("tag " + tag_name_ + ": the unsigned value " +
                std::to_string(cell.unsigned_integer) +
                " does not fit a 64-bit integer, the widest value type");
  }

  void Fill(const Series& series, std::size_t row, StoredSample& sample) const {
    const Cell& time = chunk_.At(series, row, 0);
    if (time.kind != Cell::Kind::kInteger) {
      Fail("the answer is not what the query API sends: a time that is no integer");
    }
    // Rounds down also before 1970: -1 ns and -1000 ns give -1, -1001 ns gives -2. Plain division
    // would put -1 ns into microsecond 0.
    sample.utc_us = MicrosOf(time.integer);
    sample.value = ValueOf(chunk_.At(series, row, 1));
    // With no quality column, each sample counts as good.
    sample.quality = has_quality_ ? ValueOf(chunk_.At(series, row, 2)) : StoredValue(kGoodQuality);
    // Clears what an earlier use of the sample may have left; the type for the whole tag stands in
    // TagSamples.
    sample.type.reset();
  }

  HttpLink& link_;
  std::string tag_name_;
  bool has_quality_;
  ChunkParser parser_;
  Chunk chunk_;
  std::size_t series_ = 0;
  std::size_t row_ = 0;
  bool partial_ = false;
};

}  // namespace

std::optional<ValueType> ValueTypeOfField(std::string_view field_type) {
  if (field_type == "float") return ValueType::kDouble;
  if (field_type == "integer" || field_type == "unsigned") return ValueType::kInt64;
  if (field_type == "string") return ValueType::kText;
  if (field_type == "boolean") return ValueType::kBool;
  return std::nullopt;
}

void ReadAnswer(HttpLink& link, const HttpLink::Params& params,
                const std::function<void(const Chunk&)>& take) {
  // Kept outside the try block, so an exception from Query reaches the caller with its type
  // unchanged. Connect depends on this to recognise ConnectFailed.
  link.Query(params);
  ChunkParser parser;
  Chunk chunk;
  std::string_view line;
  bool partial = false;
  try {
    while (link.NextLine(line)) {
      if (line.empty()) continue;
      parser.Parse(line, chunk);
      if (!chunk.error.empty()) throw Error(chunk.error);
      partial = chunk.partial;
      // Runs inside the try block, so an Error thrown by the callback also drops the link and gets
      // the server's name in front.
      take(chunk);
    }
    if (partial) throw Error("the answer ended before its last chunk");
  } catch (const Error& e) {
    // The answer may be only half read, and the link goes on to serve other queries.
    link.Drop();
    const std::string name = link.endpoint().Name();
    const std::string_view text = e.description();
    // Text that already starts with the server's name is rethrown as it is, which keeps the
    // exception's type and avoids naming the server twice.
    if (text.rfind(name, 0) == 0) throw;
    throw Error(name + ": " + std::string(text));
  }
}

InfluxSource::InfluxSource(Env& env, InfluxDescription description, std::unique_ptr<HttpLink> link,
                           bool bound_parameters)
    : description_(std::move(description)),
      dst_cache_(env),
      database_(link->endpoint().database),
      retention_policy_(link->endpoint().retention_policy),
      bound_parameters_(bound_parameters) {
  // The link is moved only here, after the initializers above have read the endpoint through it.
  auto first = std::make_shared<Link>();
  first->http = std::move(link);
  links_.Add(std::move(first));
}

std::shared_ptr<InfluxSource::Link> InfluxSource::IdleLink() {
  return links_.Idle([this] {
    auto link = std::make_shared<Link>();
    // Further links are made from the one the constructor added, so they reach the same server in
    // the same way.
    link->http = links_.first().http->Another();
    return link;
  });
}

TagSamples InfluxSource::Read(std::string_view tag_name, const SampleRequest& request,
                              const SampleRequest* /*next*/) {
  const std::optional<InfluxTag>& tag =
      found_.Find(tag_name, [this](std::string_view name) { return Find(name); });
  TagSamples samples;
  // An unknown tag is no error: the caller gets kNotHeld and a null cursor, which TimeRange turns
  // into nullopt.
  if (!tag) {
    samples.presence = TagPresence::kNotHeld;
    return samples;
  }
  if (!tag->type) {
    throw Error(description_.Where(0) + ": tag " + tag->name + "'s field has the types " +
                tag->field_type + " in different shards; a tag's samples are of one type");
  }
  samples.presence = TagPresence::kHeld;
  samples.type = *tag->type;
  samples.name = tag->name;
  const std::shared_ptr<Link> link = IdleLink();
  // Sent before the cursor exists, so an error from Query is thrown by Read and not by the first
  // Next.
  SendWindow(*link->http, *tag, request);
  HttpLink& http = *link->http;
  // The cursor shares ownership of the source and the link, so both outlast a closed session. The
  // quality flag must agree with Statement, which selects no quality for kFieldPerTag even if the
  // description names one; a mismatch would fail the column count in ReadChunk.
  samples.cursor = backend::MakeStreamCursor<InfluxRows>(
      shared_from_this(), link, http, tag->name,
      !description_.quality.empty() && description_.layout != InfluxLayout::kFieldPerTag);
  return samples;
}

// For kTagKey with field value, tag key name and limit 1, the bound form ends in WHERE "name" =
// $tag AND time >= $first AND time <= $last ORDER BY time ASC LIMIT 1. The other layouts have no
// $tag, as there the tag's name is the measurement or the field and goes in as an identifier.
std::string InfluxSource::Statement(const InfluxTag& tag, const SampleRequest& request) const {
  std::string statement = "SELECT ";
  std::string from;
  std::string where = " WHERE ";
  switch (description_.layout) {
    case InfluxLayout::kTagKey:
    case InfluxLayout::kMeasurementPerTag:
      statement += QuotedIdentifier(description_.field);
      if (!description_.quality.empty()) statement += ", " + QuotedIdentifier(description_.quality);
      if (description_.layout == InfluxLayout::kTagKey) {
        from = description_.measurement;
        where += QuotedIdentifier(description_.tag_key) + " = " +
                 (bound_parameters_ ? std::string("$tag") : QuotedString(tag.name)) + " AND ";
      } else {
        from = tag.name;
      }
      break;
    case InfluxLayout::kFieldPerTag:
      statement += QuotedIdentifier(tag.name);
      from = description_.measurement;
      break;
  }
  const std::string first =
      bound_parameters_ ? "$first" : std::to_string(FirstNsOf(request.range.first_us));
  const std::string last =
      bound_parameters_ ? "$last" : std::to_string(LastNsOf(request.range.last_us));
  statement += " FROM " + MeasurementRef(database_, retention_policy_, from) + where +
               "time >= " + first + " AND time <= " + last + " ORDER BY time " +
               (request.direction == Direction::kBackward ? "DESC" : "ASC");
  // The limit counts from the side the order starts at, so a backward request gets the latest
  // rows. Zero means no limit.
  if (request.limit > 0) statement += " LIMIT " + std::to_string(request.limit);
  return statement;
}

// Statement and parameters are built from the same flag, so they stay in step; calling this again
// after the flag changes gives the other form.
HttpLink::Params InfluxSource::WindowParams(const InfluxTag& tag,
                                            const SampleRequest& request) const {
  HttpLink::Params params = BaseParams(database_, Statement(tag, request));
  if (!bound_parameters_) return params;
  std::string bound = "{";
  if (description_.layout == InfluxLayout::kTagKey)
    bound += "\"tag\":" + JsonString(tag.name) + ",";
  // The keys must match the placeholders in Statement. For tag A and the window 5 to 7
  // microseconds the object is {"tag":"A","first":5000,"last":7999}.
  bound += "\"first\":" + std::to_string(FirstNsOf(request.range.first_us)) +
           ",\"last\":" + std::to_string(LastNsOf(request.range.last_us)) + "}";
  params.emplace_back("params", std::move(bound));
  return params;
}

void InfluxSource::SendWindow(HttpLink& link, const InfluxTag& tag, const SampleRequest& request) {
  try {
    link.Query(WindowParams(tag, request));
  } catch (const Error& e) {
    // InfluxDB 1.x binds them; the v1 APIs of later servers may not.
    if (!bound_parameters_ ||
        std::string_view(e.description()).find("missing parameter") == std::string_view::npos) {
      // An error with another text, or one that comes while literals are already in use, goes to
      // the caller, so a window is sent twice at most.
      throw;
    }
    // Must change before WindowParams is called again, since that call reads it. Nothing sets it
    // back, so later windows skip the failing attempt.
    bound_parameters_ = false;
    link.Query(WindowParams(tag, request));
  }
}

std::vector<InfluxTag> InfluxSource::ListTags() { return Tags(); }

std::optional<UtcRange> InfluxSource::TimeRange(std::string_view tag_name) {
  UtcRange range;
  // Two reads of one row each: ascending order gives the earliest sample, descending the latest.
  for (const Direction direction : {Direction::kForward, Direction::kBackward}) {
    SampleRequest request;
    // These bounds survive the trip to microseconds and back: kMaxNs becomes 9223372036854775,
    // which LastNsOf pins to kMaxNs again, and kMinNs returns the same way through FirstNsOf.
    request.range = {MicrosOf(kMinNs), MicrosOf(kMaxNs)};
    request.direction = direction;
    request.limit = 1;
    TagSamples samples = Read(tag_name, request, nullptr);
    if (samples.cursor == nullptr) return std::nullopt;
    StoredSample sample;
    if (!samples.cursor->Next(sample)) return std::nullopt;
    (direction == Direction::kForward ? range.first_us : range.last_us) = sample.utc_us;
    // Ended before the next direction asks for a link.
    samples.cursor->End();
  }
  return range;
}

const std::vector<InfluxTag>& InfluxSource::Tags() {
  // The list is fixed once made, so references to it stay valid, and tags created on the server
  // later are not seen by this source.
  if (tags_) return *tags_;
  HttpLink& link = *IdleLink()->http;
  std::vector<InfluxTag> tags;
  switch (description_.layout) {
    case InfluxLayout::kTagKey:
      tags = ListTagKeyTags(link);
      break;
    case InfluxLayout::kMeasurementPerTag:
      tags = ListFieldTags(link, "");
      break;
    case InfluxLayout::kFieldPerTag:
      tags = ListFieldTags(link, description_.measurement);
      // Only this layout treats an empty list as a mistake here. ListTagKeyTags reports a missing
      // field itself, and kMeasurementPerTag may have no tags.
      if (tags.empty()) {
        throw Error(description_.Where(0) + ": the measurement '" + description_.measurement +
                    "' of database '" + database_ + "' has no fields");
      }
      break;
  }
  // Find does a binary search on this order.
  std::sort(tags.begin(), tags.end(),
            [](const InfluxTag& a, const InfluxTag& b) { return a.name < b.name; });
  // Stored only once listing has succeeded; after an exception the next call asks the server
  // again.
  tags_ = std::move(tags);
  return *tags_;
}

// SHOW FIELD KEYS of one measurement (`from`), or of every measurement:
// each field a tag (E3), or each measurement with the described field (E2).
std::vector<InfluxTag> InfluxSource::ListFieldTags(HttpLink& link, const std::string& from) {
  std::string statement = "SHOW FIELD KEYS ON " + QuotedIdentifier(database_);
  if (!from.empty()) statement += " FROM " + MeasurementRef(database_, retention_policy_, from);
  std::vector<InfluxTag> tags;
  // A name can come back more than once when shards hold different types. A field seen as float
  // and then integer becomes one tag with field_type "float, integer" and no value type, which
  // Read refuses.
  auto add = [&tags](std::string name, std::string_view type) {
    for (InfluxTag& known : tags) {
      if (known.name != name) continue;
      if (known.field_type != type) {
        known.field_type += ", " + std::string(type);
        known.type.reset();
      }
      return;
    }
    tags.push_back({std::move(name), std::string(type), ValueTypeOfField(type)});
  };
  ReadAnswer(link, BaseParams(database_, statement), [&](const Chunk& chunk) {
    for (const Series& series : chunk.series) {
      if (series.columns.size() != 2) {
        throw Error("the answer is not what the query API sends: SHOW FIELD KEYS of " +
                    std::to_string(series.columns.size()) + " columns");
      }
      for (std::size_t row = 0; row < series.rows; ++row) {
        const Cell& key = chunk.At(series, row, 0);
        const Cell& type = chunk.At(series, row, 1);
        if (key.kind != Cell::Kind::kText || type.kind != Cell::Kind::kText) {
          throw Error("the answer is not what the query API sends: a field key that is no text");
        }
        // With a measurement given, its field keys are the tags. Without one, the series name is
        // the measurement and becomes the tag, and its other fields are passed over.
        if (!from.empty()) {
          add(std::string(key.text), type.text);
        } else if (key.text == description_.field) {
          add(series.name, type.text);
        }
      }
    }
  });
  return tags;
}

std::vector<InfluxTag> InfluxSource::ListTagKeyTags(HttpLink& link) {
  // Tag values carry no type of their own, so the field's type is looked up first and given to
  // each tag below. If the shards disagree on it, none of the tags can be read.
  const std::vector<InfluxTag> fields = ListFieldTags(link, description_.measurement);
  const auto field = std::find_if(fields.begin(), fields.end(), [this](const InfluxTag& f) {
    return f.name == description_.field;
  });
  if (field == fields.end()) {
    std::string found;
    for (const InfluxTag& f : fields) found += (found.empty() ? "" : ", ") + f.name;
    throw Error(description_.Where(0) + ": the measurement '" + description_.measurement +
                "' of database '" + database_ + "' has no field '" + description_.field + "'" +
                (found.empty() ? std::string(" (it has no fields: is it written yet?)")
                               : "; its fields: " + found));
  }
  const std::string statement =
      "SHOW TAG VALUES ON " + QuotedIdentifier(database_) + " FROM " +
      MeasurementRef(database_, retention_policy_, description_.measurement) +
      " WITH KEY = " + QuotedIdentifier(description_.tag_key);
  std::vector<InfluxTag> tags;
  ReadAnswer(link, BaseParams(database_, statement), [&](const Chunk& chunk) {
    for (const Series& series : chunk.series) {
      if (series.columns.size() != 2) {
        throw Error("the answer is not what the query API sends: SHOW TAG VALUES of " +
                    std::to_string(series.columns.size()) + " columns");
      }
      for (std::size_t row = 0; row < series.rows; ++row) {
        // Column 0 repeats the tag key; the value is in column 1.
        const Cell& value = chunk.At(series, row, 1);
        if (value.kind != Cell::Kind::kText) {
          throw Error("the answer is not what the query API sends: a tag value that is no text");
        }
        tags.push_back({std::string(value.text), field->field_type, field->type});
      }
    }
  });
  return tags;
}

// Exactly as written first; else the one tag that matches without regard
// to ASCII case, as the archive finds its tags.
std::optional<InfluxTag> InfluxSource::Find(std::string_view name) {
  const std::vector<InfluxTag>& tags = Tags();
  const auto exact = std::lower_bound(
      tags.begin(), tags.end(), name,
      [](const InfluxTag& tag, std::string_view n) { return std::string_view(tag.name) < n; });
  if (exact != tags.end() && exact->name == name) return *exact;
  const InfluxTag* match = nullptr;
  // Goes on after the first match to notice a second: with Pump1 and PUMP1 on the server, pump1
  // throws, while PUMP1 was already returned by the exact search.
  for (const InfluxTag& tag : tags) {
    if (!EqualsIgnoringAsciiCase(tag.name, name)) continue;
    if (match != nullptr) {
      throw Error(description_.Where(0) + ": tag " + std::string(name) +
                  " matches tags of the server that differ only in case (" + match->name + ", " +
                  tag.name + "); write it exactly as the server holds it");
    }
    match = &tag;
  }
  if (match == nullptr) return std::nullopt;
  return *match;
}

}  // namespace quorvel::influxdb
