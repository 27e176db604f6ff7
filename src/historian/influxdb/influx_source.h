#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/last_tag.h"
#include "src/historian/backend/sample_source.h"
#include "src/historian/backend/window_stream.h"
#include "src/historian/influxdb/http_link.h"
#include "src/historian/influxdb/influx_chunk.h"
#include "src/historian/influxdb/influx_description.h"
#include "src/historian/shown_clock.h"
#include "src/platform/env.h"

namespace quorvel::influxdb {

// What the server says a tag's samples are: its name as stored and the
// type SHOW FIELD KEYS gives its field ("float", "integer", ...; two joined
// by ", " when the shards disagree).
struct InfluxTag {
  std::string name;
  std::string field_type;
  std::optional<ValueType> type;  // nullopt: a type no value type fits
};

// The value type of a field type: float → double, integer → int64,
// string → text, boolean → bool, unsigned → int64 (each value checked);
// nullopt for any other (two types across shards).
std::optional<ValueType> ValueTypeOfField(std::string_view field_type);

// Reads the whole answer of one statement on `link`, each chunk handed to
// `take`. An error the server gives in the answer throws Error
// "InfluxDB server HOST port PORT: TEXT".
void ReadAnswer(HttpLink& link, const HttpLink::Params& params,
                const std::function<void(const Chunk&)>& take);

// The samples on an InfluxDB server as the sample pass reads them
// (historian/sample_pass.h): its description, the tags the server holds
// (listed once, when first looked up) and the session's connections (the
// first made by the opener, more alike when passes run side by side).
// Shared by the session and the cursors of its recordsets.
//
// A window is one SELECT of the tag's field (and quality) with the tag's
// name and the window's ends as bound parameters, read in chunks as they
// arrive. Times are the points' nanoseconds cut to the microsecond
// (toward the past), so a window asks for [first_us·1000,
// last_us·1000 + 999] ns; points that share a microsecond all come, in
// the server's order.
class InfluxSource final : public SampleSource, public std::enable_shared_from_this<InfluxSource> {
 public:
  // `bound_parameters` false: the tag's name and the window's ends go as
  // literals from the start (tests of that form).
  InfluxSource(Env& env, InfluxDescription description, std::unique_ptr<HttpLink> link,
               bool bound_parameters = true);
  InfluxSource(const InfluxSource&) = delete;
  InfluxSource& operator=(const InfluxSource&) = delete;

  std::string_view name() const override { return "InfluxDB"; }
  DstCache& dst_cache() override { return dst_cache_; }
  TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                  const SampleRequest* next) override;

  const InfluxDescription& description() const { return description_; }
  // Every tag the server holds, bytewise by name.
  std::vector<InfluxTag> ListTags();
  // The first and last sample of a tag; nullopt when it has none.
  std::optional<UtcRange> TimeRange(std::string_view tag_name);

 private:
  struct Link : backend::PooledLink {
    std::unique_ptr<HttpLink> http;
  };
  std::shared_ptr<Link> IdleLink();
  // The tags, listed on the first call.
  const std::vector<InfluxTag>& Tags();
  std::optional<InfluxTag> Find(std::string_view name);
  std::string Statement(const InfluxTag& tag, const SampleRequest& request) const;
  // Sends the window's statement on `link`; a server that does not bind
  // parameters ("missing parameter") gets it again with literals, and so do
  // the windows after it.
  void SendWindow(HttpLink& link, const InfluxTag& tag, const SampleRequest& request);
  HttpLink::Params WindowParams(const InfluxTag& tag, const SampleRequest& request) const;
  std::vector<InfluxTag> ListTagKeyTags(HttpLink& link);
  std::vector<InfluxTag> ListFieldTags(HttpLink& link, const std::string& from);

  InfluxDescription description_;
  DstCache dst_cache_;
  std::string database_;
  std::string retention_policy_;
  backend::LinkPool<Link> links_;
  std::optional<std::vector<InfluxTag>> tags_;
  backend::LastTag<std::optional<InfluxTag>> found_;
  bool bound_parameters_;
};

}  // namespace quorvel::influxdb
