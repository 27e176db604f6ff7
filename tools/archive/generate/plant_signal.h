#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/archive_store.h"
#include "tools/archive/generate/random.h"

namespace quorvel {

// The kinds of plant signal the generator makes, each with its own value
// type and behaviour.
enum class SignalKind {
  kAnalog,         // float: a controlled measurement (flow, temperature, ...)
  kPreciseAnalog,  // double: an analyser reading
  kValve,          // float: a valve position, 0..100 %
  kRunState,       // bool: a pump or motor running
  kTotaliser,      // int64: a flow totaliser that only rises
  kCounter,        // int32: a batch counter
  kMode,           // int16: a controller mode (0 manual, 1 auto, 2 cascade)
  kStatus,         // text: a unit's status word
  kEventTime,      // datetime: the start of the current batch
};

// The kind a --types item names: a value type (float, double, int16,
// int32, int64, bool, text, datetime) or "valve"; nullopt when unknown.
std::optional<SignalKind> SignalKindFromName(std::string_view name);
ValueType ValueTypeOf(SignalKind kind);

// The kinds used when none are asked for, repeated over the tags: mostly
// analogs, with valves, run states, a totaliser and a status word.
const std::vector<SignalKind>& DefaultSignalMix();

// A tag the generator makes, named like plant instruments (FIC101.PV,
// TI205.PV, P301.RUN). Names differ for different indexes.
struct PlannedTag {
  std::string name;
  SignalKind kind = SignalKind::kAnalog;
  std::string description;
};
PlannedTag PlanTag(int index, SignalKind kind);

// One generated sample: whether there is one at all (gaps have none), its
// value and quality. Text views point into static storage.
struct SignalSample {
  bool present = true;
  StoredValue value;
  StoredQuality quality = kGoodQuality;
};

// The behaviour of one tag over time, driven by its own random stream:
// analogs follow setpoint steps with lag, drift, a daily swing and noise;
// valves stay within 0..100; run states and status words change now and
// then; totalisers never fall. Gaps and runs of bad quality are mixed in.
class PlantSignal {
 public:
  // `seed` and `index` pick the tag's stream; `interval_us` is the time
  // between samples; `start_us` the time of the first.
  PlantSignal(SignalKind kind, std::uint64_t seed, int index, std::int64_t interval_us,
              std::int64_t start_us);

  // The sample at `time_us`; call once per step, in time order.
  void Next(std::int64_t time_us, SignalSample& sample);

 private:
  struct Analog {
    double low, high, setpoint, value, lag, noise, swing, step_chance, scale;
    double drift, drift_return, drift_step;
  };

  StoredValue NextValue(std::int64_t time_us);
  double NextAnalog(std::int64_t time_us);
  double NextValve();
  void NextStatus();
  double PerStep(double mean_seconds) const;

  SignalKind kind_;
  Random random_;
  double step_seconds_;
  Analog analog_{};
  bool running_ = true;
  double total_ = 0;
  std::int64_t count_ = 0;
  std::int64_t mode_ = 1;
  int status_ = 0;
  std::int64_t event_us_ = 0;
  StoredValue last_value_;
  std::int64_t gap_left_ = 0;
  std::int64_t bad_left_ = 0;
  std::string_view bad_quality_;
};

}  // namespace quorvel
