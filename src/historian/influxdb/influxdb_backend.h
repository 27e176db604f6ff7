#pragma once

// The samples on an InfluxDB server (its InfluxQL query API over HTTP) as a
// backend of both programs: read as a source description tells, and
// summarized for quorvel-archive info --source. A build without libcurl
// (not_built/influxdb_backend.cpp, the Windows build for now) registers the
// schemes refused.

#include "src/historian/backend/backend.h"
#include "src/historian/influxdb/influx_endpoint.h"

namespace quorvel {

Backend InfluxDbBackend();

// How quorvel-archive info --source names an InfluxDB server, in both
// registrations (the not_built/ one too).
inline SourceForm InfluxSourceForm() {
  return {{influxdb::kInfluxScheme, influxdb::kInfluxTlsScheme}, "an influxdb:// URI"};
}

}  // namespace quorvel
