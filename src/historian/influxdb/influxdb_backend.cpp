/*
 * Fills in the record through which an InfluxDB server is reached by its two URI schemes. Opening
 * one as a plain archive ends in an error that asks for a source description. Opening it as a
 * source, checking a description and summarizing are passed on to the provider's functions.
 */
#include "src/historian/influxdb/influxdb_backend.h"

#include "src/historian/influxdb/influx_endpoint.h"
#include "src/historian/influxdb/influx_provider.h"
#include "src/platform/error.h"

namespace quorvel {

Backend InfluxDbBackend() {
  Backend backend;
  const std::vector<std::string_view> schemes = {influxdb::kInfluxScheme,
                                                 influxdb::kInfluxTlsScheme};
  // Without a description the server's measurements say nothing of tags.
  backend.archive_schemes = schemes;
  backend.archive_reader = [](Env& /*env*/) -> ProviderOpener {
    // The throw is in the inner function, so making the opener succeeds and the error comes only
    // when a target is opened.
    return [](const ConnectionTarget&) -> std::unique_ptr<ProviderSession> {
      throw Error(
          "an InfluxDB server is read as a source description says where its samples are: give "
          "[Historian] source=FILE (layout = influx)");
    };
  };
  backend.source_schemes = schemes;
  backend.source_forms = {InfluxSourceForm()};
  backend.source_reader = [](Env& env, std::string_view /*scheme*/) {
    return MakeInfluxOpener(env);
  };
  backend.check_source_description = [](Env& env, const std::string& file) {
    CheckInfluxDescription(env, file);
  };
  backend.summarize_source = [](Env& env, const ConnectionTarget& target, bool time_ranges) {
    return SummarizeInfluxSource(env, target, time_ranges);
  };
  return backend;
}

}  // namespace quorvel
