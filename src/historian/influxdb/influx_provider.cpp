/*
 * Turns a connection target into a session that answers raw-data queries from an InfluxDB server.
 * Opening reads the description, connects and checks the database with retries, then lists the
 * tags, so that mistakes surface before a query runs. The session and the summary both open
 * through OpenSource. The session holds the source until Close, while the summary lets go of it on
 * return. Failures reach the caller as Error.
 */
#include "src/historian/influxdb/influx_provider.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "src/historian/backend/sample_pass.h"
#include "src/historian/influxdb/http_link.h"
#include "src/historian/influxdb/influx_description.h"
#include "src/historian/influxdb/influx_endpoint.h"
#include "src/historian/influxdb/influx_source.h"
#include "src/historian/influxdb/influxql.h"
#include "src/historian/raw_data_query.h"
#include "src/platform/error.h"

namespace quorvel {
namespace {

using influxdb::Cell;
using influxdb::Chunk;
using influxdb::HttpLink;
using influxdb::InfluxSource;
using influxdb::InfluxTag;

// The tags a dry run shows the time range of.
constexpr std::size_t kTagsReported = 3;

// Drops the decimals of a whole number for messages: 120.0 gives "120", 0.5 gives "0.500000".
std::string Seconds(double seconds) {
  const auto whole = static_cast<long long>(seconds);
  return static_cast<double>(whole) == seconds ? std::to_string(whole) : std::to_string(seconds);
}

// The database, and the retention policy the URI names, as the server
// holds them: a mistake in either fails here, not in every window.
void CheckDatabase(HttpLink& link) {
  const influxdb::InfluxEndpoint& endpoint = link.endpoint();
  std::vector<std::string> policies;
  // Runs even when the URI names no retention policy, since an error the server gives in this
  // answer is how a bad database shows.
  influxdb::ReadAnswer(
      link,
      {{"q", "SHOW RETENTION POLICIES ON " + influxdb::QuotedIdentifier(endpoint.database)},
       {"chunked", "true"}},
      [&policies](const Chunk& chunk) {
        for (const influxdb::Series& series : chunk.series) {
          for (std::size_t row = 0; row < series.rows; ++row) {
            const Cell& name = chunk.At(series, row, 0);
            if (name.kind == Cell::Kind::kText) policies.emplace_back(name.text);
          }
        }
      });
  if (endpoint.retention_policy.empty()) return;
  for (const std::string& policy : policies) {
    if (policy == endpoint.retention_policy) return;
  }
  std::string known;
  for (const std::string& policy : policies) known += (known.empty() ? "" : ", ") + policy;
  throw Error(endpoint.Name() + ": the database '" + endpoint.database +
              "' has no retention policy '" + endpoint.retention_policy + "'; it has: " + known);
}

// Connects and checks the database, waiting for a server that refuses
// connections or is not up yet as long as the target says.
std::unique_ptr<HttpLink> Connect(Env& env, const InfluxOptions& options,
                                  const ConnectionTarget& target) {
  const influxdb::InfluxEndpoint endpoint = influxdb::ParseInfluxUri(target.data_source);
  if (!endpoint.tls && !target.password.empty() && !endpoint.OnLoopback()) {
    throw Error("the InfluxDB server " + endpoint.host +
                " would receive the password unencrypted: use influxdbs://");
  }
  auto link = std::make_unique<HttpLink>(endpoint, target.user_id, target.password,
                                         target.answer_wait_seconds);
  // A negative wait in the target means none was given. Zero is a real choice: one attempt, then
  // the error.
  const double wait_seconds =
      target.wait.seconds >= 0 ? target.wait.seconds : options.connect_wait_seconds;
  const double start = env.MonotonicSeconds();
  bool waiting = false;
  for (;;) {
    try {
      CheckDatabase(*link);
      return link;
    } catch (const influxdb::ConnectFailed& e) {
      // Only ConnectFailed is retried; another error, such as an unknown retention policy, leaves
      // the loop at once because waiting would not change it. The time left is taken after the
      // attempt, so a slow attempt counts against the wait.
      const double left = wait_seconds - (env.MonotonicSeconds() - start);
      if (left <= 0) {
        throw Error(std::string(e.description()) + " (gave up after " + Seconds(wait_seconds) +
                    " seconds)");
      }
      // Warns on the first failure only, however many attempts follow.
      if (!waiting && target.warn) {
        target.warn(std::string(e.description()) + "; waiting up to " + Seconds(wait_seconds) +
                    " seconds for it");
      }
      waiting = true;
      // Cut to the time left, so one last attempt falls at the deadline: with a wait of 120 and
      // retries 2 apart, a failure at 119 pauses 1 second, tries again and then gives up.
      const double pause = std::min(options.retry_seconds, left);
      if (options.sleep) {
        options.sleep(pause);
      } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
      }
    }
  }
}

std::shared_ptr<InfluxSource> OpenSource(Env& env, const InfluxOptions& options,
                                         const ConnectionTarget& target) {
  // Read before connecting, so a mistake in the description fails without waiting for the server.
  influxdb::InfluxDescription description = influxdb::ReadInfluxDescription(env, target.source);
  // Has to be owned by a shared_ptr, because Read calls shared_from_this to keep the source alive
  // for its cursors.
  auto source = std::make_shared<InfluxSource>(
      env, std::move(description), Connect(env, options, target), options.bound_parameters);
  // The description's mistakes against the server (a measurement without
  // the field) show at once, not in the first window.
  source->ListTags();
  return source;
}

// Falls back to the server's own words, such as "float, integer", when no single value type fits.
std::string TypeText(const InfluxTag& tag) {
  return tag.type ? std::string(ValueTypeName(*tag.type)) : tag.field_type;
}

class InfluxSession final : public ProviderSession {
 public:
  explicit InfluxSession(std::shared_ptr<InfluxSource> source) : source_(std::move(source)) {}

  std::unique_ptr<Recordset> Execute(std::string_view query) override {
    if (source_ == nullptr) throw Error("the InfluxDB source session is closed");
    return RunSamplePass(*source_, ParseRawDataQuery(query));
  }

  std::vector<std::string> SetupReport() override {
    const std::vector<InfluxTag> tags = source_->ListTags();
    std::vector<std::string> lines = {"source     : layout " +
                                      influxdb::DescribedShape(source_->description()) + "; " +
                                      std::to_string(tags.size()) + " tags"};
    // The list is sorted by name, so these are the first names bytewise. Each range costs up to
    // two queries, which the cap keeps in bounds.
    for (std::size_t i = 0; i < tags.size() && i < kTagsReported; ++i) {
      // A tag no value type fits has no time range to read.
      const bool fits = tags[i].type.has_value();
      // Read throws for a tag without a type, hence the guard. A typed tag without samples also
      // gives nullopt, and the fits flag tells the two apart.
      const std::optional<UtcRange> range = fits ? source_->TimeRange(tags[i].name) : std::nullopt;
      lines.push_back(SourceTagLine(tags[i].name, TypeText(tags[i]), fits, range));
    }
    return lines;
  }

  // Gives up only the session's share; a cursor still open holds its own, and a later Execute
  // throws.
  void Close() override { source_.reset(); }

 private:
  std::shared_ptr<InfluxSource> source_;
};

}  // namespace

ProviderOpener MakeInfluxOpener(Env& env, InfluxOptions options) {
  // The closure keeps its own options but only a reference to env. Each call opens a separate
  // source with its own connection and tag list.
  return [&env, options = std::move(options)](
             const ConnectionTarget& target) -> std::unique_ptr<ProviderSession> {
    return std::make_unique<InfluxSession>(OpenSource(env, options, target));
  };
}

SourceSummary SummarizeInfluxSource(Env& env, const ConnectionTarget& target, bool time_ranges,
                                    const InfluxOptions& options) {
  const std::shared_ptr<InfluxSource> source = OpenSource(env, options, target);
  SourceSummary summary;
  summary.layout = influxdb::DescribedShape(source->description());
  for (InfluxTag& tag : source->ListTags()) {
    SourceTagSummary listed{tag.name, tag.type, tag.field_type, "", std::nullopt};
    // A tag whose shards disagree on the type is still listed, with its range left empty, since
    // reading it would throw.
    if (time_ranges && listed.type) listed.range = source->TimeRange(listed.name);
    summary.tags.push_back(std::move(listed));
  }
  return summary;
}

void CheckInfluxDescription(Env& env, const std::string& file) {
  // The parsed description is thrown away; the call matters for the Error it raises.
  static_cast<void>(influxdb::ReadInfluxDescription(env, file));
}

}  // namespace quorvel
