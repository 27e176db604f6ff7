#pragma once

#include <functional>

#include "src/historian/backend/source_summary.h"
#include "src/historian/provider.h"
#include "src/platform/env.h"

namespace quorvel {

// How long Open waits, unless the target says otherwise, for a server that
// refuses connections or is not up yet: a nightly run outlasts a restart.
inline constexpr double kInfluxConnectWaitSeconds = 120;
inline constexpr double kInfluxRetrySeconds = 2;

struct InfluxOptions {
  double connect_wait_seconds = kInfluxConnectWaitSeconds;
  double retry_seconds = kInfluxRetrySeconds;
  // Waits between attempts; empty: the real clock.
  std::function<void(double seconds)> sleep;
  // False: tag names and times as literals from the start, as to a server
  // that does not bind parameters (tests of that form).
  bool bound_parameters = true;
};

// An opener of the samples on an InfluxDB server (1.x; 2.x through its 1.x
// compatibility API and 3 through its v1 query API alike), read as the
// target's source description (historian/influxdb/influx_description.h)
// tells: Data Source is an influxdb:// or influxdbs:// URI
// (historian/influxdb/influx_endpoint.h), User Id and Password the HTTP
// Basic login. A password over plain HTTP to a host other than the
// loopback address fails Open before anything is sent.
//
// Open reads the description, connects (waiting for a server that refuses
// connections or is not up yet as the target's ConnectWait says), checks
// the database and the retention policy and lists the tags. Queries are
// answered as every archive answers them (historian/testing/
// provider_suite.h); rows are streamed a chunk at a time. `env` must
// outlive the opener and what it makes.
ProviderOpener MakeInfluxOpener(Env& env, InfluxOptions options = {});

// What the server holds of the description `target.source` names: the
// layout, the tags with their types and, with `time_ranges`, each tag's
// first and last sample. Throws Error.
SourceSummary SummarizeInfluxSource(Env& env, const ConnectionTarget& target, bool time_ranges,
                                    const InfluxOptions& options = {});

// Reads the description `file` and checks it without the server. Throws
// Error "source FILE line N: WHAT".
void CheckInfluxDescription(Env& env, const std::string& file);

}  // namespace quorvel
