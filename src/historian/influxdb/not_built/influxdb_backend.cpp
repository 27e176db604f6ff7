// An InfluxDB server in a build without libcurl (the Windows build, for
// now): its schemes are refused with a message that says this build does
// not read them.

#include "src/historian/influxdb/influxdb_backend.h"

#include "src/historian/influxdb/influx_endpoint.h"
#include "src/platform/error.h"

namespace quorvel {
namespace {

constexpr char kNotBuilt[] =
    "an InfluxDB server (this build reads no InfluxDB server: libcurl is not built for it yet)";

}  // namespace

Backend InfluxDbBackend() {
  Backend backend;
  const std::vector<std::string_view> schemes = {influxdb::kInfluxScheme,
                                                 influxdb::kInfluxTlsScheme};
  backend.archive_schemes = schemes;
  backend.archive_reader = [](Env& /*env*/) { return UnavailableProvider(kNotBuilt); };
  backend.source_schemes = schemes;
  backend.source_forms = {InfluxSourceForm()};
  backend.source_reader = [](Env& /*env*/, std::string_view /*scheme*/) {
    return UnavailableProvider(kNotBuilt);
  };
  backend.check_source_description = [](Env& /*env*/, const std::string& file) {
    throw Error("source " + file +
                ": this build reads no InfluxDB server (libcurl is not built "
                "for it yet)");
  };
  backend.summarize_source = [](Env& /*env*/, const ConnectionTarget& target,
                                bool /*time_ranges*/) -> SourceSummary {
    static_cast<void>(target);
    throw Error("this build reads no InfluxDB server (libcurl is not built for it yet)");
  };
  return backend;
}

}  // namespace quorvel
