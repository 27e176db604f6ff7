// The reading of the repeated autumn hour by row order: rows written as the
// exporter writes them (two day windows, the later first, each in the
// query's direction, a row on their boundary once) from arbitrary samples
// around the change and an arbitrary window boundary near it. Every row the
// resolver tells apart must get the instant it was exported from.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/platform/testing/fake_env.h"
#include "src/time/utc_time.h"
#include "tools/archive/import/repeated_hour.h"

namespace quorvel {
namespace {

// Europe/Berlin in 2018: daylight saving time ends at 01:00 UTC of 28 October.
constexpr std::int64_t kSpring = 1521939600;
constexpr std::int64_t kAutumn = 1540688400;

struct Row {
  std::int64_t shown_us;
  std::int64_t utc_us;
};

void CheckExportOrder(FuzzedDataProvider& data) {
  FakeEnv env;
  env.SetDaylightSaving([](std::int64_t s) { return s >= kSpring && s < kAutumn; });
  const int bias = data.PickValueInArray({-60, 0, 90});
  ShownTimeConverter converter(env, bias, true);
  DstCache cache(env);
  ShownClock clock(bias, &cache);
  auto shown_of = [&](std::int64_t utc_us) {
    return clock.ShownFromUtc(utc_us).micros - kUnixEpochMicros;
  };
  const bool backward = data.ConsumeBool();
  // The shown time where the repeated hour starts, and a window boundary on
  // a whole minute near it.
  const std::int64_t hour_us = shown_of(kAutumn * kMicrosPerSecond);
  const std::int64_t boundary_us =
      hour_us + data.ConsumeIntegralInRange<std::int64_t>(-90, 90) * kMicrosPerMinute;
  std::set<std::int64_t> samples;
  const int count = data.ConsumeIntegralInRange(0, 80);
  for (int i = 0; i < count; ++i) {
    samples.insert((kAutumn + data.ConsumeIntegralInRange<std::int64_t>(-7200, 7199)) *
                   kMicrosPerSecond);
  }

  std::vector<Row> file;
  std::int64_t newer_rows_at_boundary = 0;
  for (const std::int64_t from : {boundary_us, boundary_us - kMicrosPerDay}) {
    const std::int64_t to = from + kMicrosPerDay;
    std::vector<Row> window;
    for (const std::int64_t utc_us : samples) {
      const std::int64_t shown_us = shown_of(utc_us);
      if (shown_us >= from && shown_us <= to) window.push_back(Row{shown_us, utc_us});
    }
    if (backward) std::reverse(window.begin(), window.end());
    std::int64_t to_skip = newer_rows_at_boundary;
    std::int64_t rows_at_start = 0;
    for (const Row& row : window) {
      if (row.shown_us == to && to_skip > 0) {
        --to_skip;
        continue;
      }
      if (row.shown_us == from) ++rows_at_start;
      file.push_back(row);
    }
    newer_rows_at_boundary = rows_at_start;
  }

  RepeatedHourResolver resolver;
  std::string order;
  for (std::size_t i = 0; i < file.size(); ++i) {
    resolver.Add("T", static_cast<std::int64_t>(i), file[i].shown_us,
                 converter.Instants(file[i].shown_us));
    order += FormatIsoTime(file[i].shown_us).substr(11, 8) + " ";
  }
  for (const RepeatedHourResolver::Outcome& outcome : resolver.Finish()) {
    if (!outcome.utc_us) continue;
    const Row& row = file[static_cast<std::size_t>(outcome.key)];
    QUORVEL_FUZZ_CHECK(*outcome.utc_us == row.utc_us,
                       "row " + std::to_string(outcome.key) + " of " + order + "(" +
                           (backward ? "backward" : "forward") + ", boundary " +
                           FormatIsoTime(boundary_us) + ", bias " + std::to_string(bias) +
                           ") is read as " + FormatIsoTime(*outcome.utc_us) + ", not " +
                           FormatIsoTime(row.utc_us));
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  quorvel::CheckExportOrder(data);
  return 0;
}
