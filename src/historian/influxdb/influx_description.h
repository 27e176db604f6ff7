#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel::influxdb {

// A source description of samples on an InfluxDB server, read by the
// settings file's rules (text/ini_file.h). [Samples] holds `layout =
// influx` and the keys of one of three layouts:
//
//   E1, one measurement, the tag's name in an InfluxDB tag key:
//     measurement = NAME, tag key = KEY, field = FIELD (default value),
//     quality = FIELD (none: every sample good)
//   E2, one measurement per tag (its name the tag's), without measurement:
//     field = FIELD (default value), quality = FIELD
//   E3, one measurement, one field per tag (its name the tag's):
//     measurement = NAME, fields are tags = true
//
// Any other combination, an unknown key or section and a key without a
// value are an Error "source FILE line N: WHAT" naming the keys (without
// "line N" when no line is to blame).

enum class InfluxLayout { kTagKey, kMeasurementPerTag, kFieldPerTag };

struct InfluxDescription {
  std::string file;  // as the settings name it
  InfluxLayout layout = InfluxLayout::kTagKey;
  std::string measurement;  // E1, E3
  std::string tag_key;      // E1
  std::string field = "value";
  std::string quality;  // empty: none
  // "source FILE line N" (line 0: "source FILE").
  std::string Where(int line) const;
};

// "E1 (tag key)", "E2 (measurement per tag)", "E3 (field per tag)".
std::string_view InfluxLayoutName(InfluxLayout layout);

// The layout and the names it reads, as a dry run shows them: "E1 (tag
// key): measurement 'process', tag key 'tag', field 'value', quality
// 'quality'".
std::string DescribedShape(const InfluxDescription& description);

// Parses the text of the description `file`. Throws Error.
InfluxDescription ParseInfluxDescription(std::string_view file, std::string text);

// Reads and parses the description `file` (relative to the current
// directory), as a plant's tables' description is read: a missing file,
// one that is no regular file or larger than a MiB is an Error "source
// FILE: ...".
InfluxDescription ReadInfluxDescription(Env& env, const std::string& file);

}  // namespace quorvel::influxdb
