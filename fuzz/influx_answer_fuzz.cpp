// The InfluxDB answer parser on arbitrary bytes: it gives series whose
// rows lie within the cells it holds, each as wide as its columns, or one
// Error that starts with "the answer is not what the query API sends: "
// and keeps to one line. And the InfluxDB source description's reader: a
// description of one of the three layouts, or one Error "source FILE...".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/historian/influxdb/influx_chunk.h"
#include "src/historian/influxdb/influx_description.h"

namespace quorvel {
namespace {

using fuzz::Printable;

void CheckAnswer(std::string_view bytes) {
  influxdb::ChunkParser parser;
  influxdb::Chunk chunk;
  const std::optional<Error> error = fuzz::ErrorOf([&] { parser.Parse(bytes, chunk); });
  if (error) {
    const std::string message = error->description();
    QUORVEL_FUZZ_CHECK(message.starts_with("the answer is not what the query API sends: "),
                       Printable(message));
    QUORVEL_FUZZ_CHECK(message.find_first_of("\r\n") == std::string::npos, Printable(message));
    return;
  }
  std::size_t cells = 0;
  for (const influxdb::Series& series : chunk.series) {
    QUORVEL_FUZZ_CHECK(series.first_cell == cells, "a series' cells do not follow the last's");
    cells += series.rows * series.columns.size();
    for (std::size_t row = 0; row < series.rows; ++row) {
      for (std::size_t column = 0; column < series.columns.size(); ++column) {
        const influxdb::Cell& cell = chunk.At(series, row, column);
        // Reads every text's bytes, for the sanitizers.
        std::size_t sum = 0;
        for (const char c : cell.text) sum += static_cast<unsigned char>(c);
        static_cast<void>(sum);
      }
    }
  }
  QUORVEL_FUZZ_CHECK(cells == chunk.cells.size(), "cells outside every series");
}

void CheckDescription(std::string_view text) {
  std::optional<influxdb::InfluxDescription> read;
  const std::optional<Error> error =
      fuzz::ErrorOf([&] { read = influxdb::ParseInfluxDescription("s.ini", std::string(text)); });
  if (error) {
    const std::string message = error->description();
    QUORVEL_FUZZ_CHECK(message.starts_with("source s.ini"), Printable(message));
    QUORVEL_FUZZ_CHECK(message.find_first_of("\r\n") == std::string::npos, Printable(message));
    return;
  }
  const influxdb::InfluxDescription& d = *read;
  QUORVEL_FUZZ_CHECK(!d.field.empty(), "no field");
  switch (d.layout) {
    case influxdb::InfluxLayout::kTagKey:
      QUORVEL_FUZZ_CHECK(!d.measurement.empty() && !d.tag_key.empty(), "E1 without its keys");
      break;
    case influxdb::InfluxLayout::kMeasurementPerTag:
      QUORVEL_FUZZ_CHECK(d.measurement.empty() && d.tag_key.empty(), "E2 with a measurement");
      break;
    case influxdb::InfluxLayout::kFieldPerTag:
      QUORVEL_FUZZ_CHECK(!d.measurement.empty() && d.quality.empty(), "E3 with a quality");
      break;
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  quorvel::CheckAnswer(text);
  quorvel::CheckDescription(text);
  return 0;
}
