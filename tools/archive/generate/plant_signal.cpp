/*
 * Plans synthetic plant tags and produces their samples, one time step after another. PlanTag
 * turns an index and a kind into a name and description; a PlantSignal made with the same index
 * and kind then yields the values. Its constructor draws fixed traits and a start state, and Next
 * advances that state through NextValue before it decides whether the sample falls in a gap, is
 * marked bad or goes out as good. All these steps draw from one random stream per signal, so the
 * order of the draws is part of the result.
 */
#include "tools/archive/generate/plant_signal.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "src/time/utc_time.h"

namespace quorvel {
namespace {

// The text members go into a tag's name and description; low and high bound what NextAnalog
// returns, in the same unit.
struct AnalogProfile {
  const char* prefix;
  const char* what;
  const char* unit;
  double low;
  double high;
};

constexpr AnalogProfile kAnalogs[] = {
    {"FIC", "Flow controller", "m3/h", 0, 400},
    {"TI", "Temperature", "degC", 15, 350},
    {"PIC", "Pressure controller", "bar", 0, 25},
    {"LIC", "Level controller", "%", 0, 100},
    {"TIC", "Temperature controller", "degC", 20, 180},
    {"FI", "Flow", "m3/h", 0, 120},
    {"PI", "Pressure", "bar", 0, 10},
    {"AI", "pH", "pH", 0, 14},
};
constexpr const char* kValvePrefixes[] = {"FCV", "PCV", "LCV", "TCV"};
constexpr const char* kRunPrefixes[] = {"P", "M"};

// Status words and the mean time (seconds) a unit stays in each.
struct StatusWord {
  std::string_view word;
  double mean_seconds;
};
constexpr StatusWord kStatus[] = {
    {"RUNNING", 6 * 3600.0}, {"STOPPING", 600.0},  {"IDLE", 3600.0},
    {"STARTING", 900.0},     {"CLEANING", 3600.0}, {"FAULT", 1200.0},
};
// status_ holds one of these as an index into kStatus, so the order here must match the rows
// there.
enum StatusIndex { kRunning, kStopping, kIdle, kStarting, kCleaning, kFault };

// Unlike the rates that go through PerStep, these two do not scale with the interval: one gap in
// 20000 samples means about 14 days between gaps at 60 s steps, but about 5.6 hours at 1 s steps.
constexpr double kGapChance = 1.0 / 20000;  // per sample
constexpr double kBadChance = 1.0 / 3000;   // per sample
constexpr std::string_view kNotConnected = "Bad NotConnected";
constexpr std::string_view kSensorFailure = "Bad SensorFailure";

// Instrument numbers: area digit(s) then two digits, 101..199, 201..299, ...
int InstrumentNumber(int index) { return (1 + index / 99) * 100 + 1 + index % 99; }

// A sine-like wave of the time of day in -1..1, from parabolas, so that the
// values do not depend on a math library's sin.
double DailyWave(std::int64_t time_us) {
  std::int64_t in_day = time_us % kMicrosPerDay;
  // The remainder of a negative time is negative; adding a day brings it back into the day.
  if (in_day < 0) in_day += kMicrosPerDay;
  // x runs from 0 to 2 over the day: 06:00 gives x = 0.5 and the peak 4 * 0.5 * 0.5 = 1, 18:00
  // gives x = 1.5 and the low of -1, and the two parabolas meet at 0 at noon and midnight.
  const double x = 2.0 * static_cast<double>(in_day) / static_cast<double>(kMicrosPerDay);
  return x < 1 ? 4 * x * (1 - x) : -4 * (x - 1) * (2 - x);
}

double RoundTo(double value, double scale) { return std::nearbyint(value * scale) / scale; }

}  // namespace

std::optional<SignalKind> SignalKindFromName(std::string_view name) {
  // A valve is stored as a float too, so it needs a name of its own; "float" stands for an analog.
  if (name == "valve") return SignalKind::kValve;
  const auto type = ValueTypeFromName(name);
  if (!type) return std::nullopt;
  switch (*type) {
    case ValueType::kFloat:
      return SignalKind::kAnalog;
    case ValueType::kDouble:
      return SignalKind::kPreciseAnalog;
    case ValueType::kInt16:
      return SignalKind::kMode;
    case ValueType::kInt32:
      return SignalKind::kCounter;
    case ValueType::kInt64:
      return SignalKind::kTotaliser;
    case ValueType::kBool:
      return SignalKind::kRunState;
    case ValueType::kText:
      return SignalKind::kStatus;
    case ValueType::kDateTime:
      break;
  }
  return SignalKind::kEventTime;
}

ValueType ValueTypeOf(SignalKind kind) {
  switch (kind) {
    case SignalKind::kAnalog:
    case SignalKind::kValve:
      return ValueType::kFloat;
    case SignalKind::kPreciseAnalog:
      return ValueType::kDouble;
    case SignalKind::kRunState:
      return ValueType::kBool;
    case SignalKind::kTotaliser:
      return ValueType::kInt64;
    case SignalKind::kCounter:
      return ValueType::kInt32;
    case SignalKind::kMode:
      return ValueType::kInt16;
    case SignalKind::kStatus:
      return ValueType::kText;
    case SignalKind::kEventTime:
      break;
  }
  return ValueType::kDateTime;
}

const std::vector<SignalKind>& DefaultSignalMix() {
  using K = SignalKind;
  static const std::vector<SignalKind> mix = {K::kAnalog, K::kValve,  K::kAnalog, K::kRunState,
                                              K::kAnalog, K::kAnalog, K::kValve,  K::kTotaliser,
                                              K::kAnalog, K::kStatus};
  return mix;
}

PlannedTag PlanTag(int index, SignalKind kind) {
  // The number differs for each index, so names stay distinct although the prefixes repeat.
  const std::string number = std::to_string(InstrumentNumber(index));
  // PlantSignal's constructor picks its profile by the same modulo, which keeps name, unit and
  // range together: index 2 gives PIC103.PV in bar, with values in 0..25.
  const AnalogProfile& analog = kAnalogs[static_cast<std::size_t>(index) % std::size(kAnalogs)];
  switch (kind) {
    case SignalKind::kAnalog:
      return {analog.prefix + number + ".PV", kind,
              std::string(analog.what) + " " + number + " (" + analog.unit + ")"};
    case SignalKind::kPreciseAnalog:
      return {"QI" + number + ".PV", kind, "Analyser " + number + " (ppm)"};
    case SignalKind::kValve:
      return {kValvePrefixes[static_cast<std::size_t>(index) % std::size(kValvePrefixes)] + number +
                  ".POS",
              kind, "Control valve " + number + " position (%)"};
    case SignalKind::kRunState:
      return {
          kRunPrefixes[static_cast<std::size_t>(index) % std::size(kRunPrefixes)] + number + ".RUN",
          kind, "Drive " + number + " running"};
    case SignalKind::kTotaliser:
      return {"FQ" + number + ".TOT", kind, "Flow totaliser " + number + " (m3)"};
    case SignalKind::kCounter:
      return {"KC" + number + ".COUNT", kind, "Batch counter " + number};
    case SignalKind::kMode:
      return {"HC" + number + ".MODE", kind,
              "Controller " + number + " mode (0 man, 1 auto, 2 cas)"};
    case SignalKind::kStatus:
      return {"U" + number + ".STATUS", kind, "Unit " + number + " status"};
    case SignalKind::kEventTime:
      break;
  }
  return {"B" + number + ".START", kind, "Batch " + number + " start time"};
}

// The odd multiplier gives each index its own seed, and the + 1 keeps index 0 from using the bare
// seed. The draws below are made for every kind in the same order; adding or moving one changes
// the later values for a given seed.
PlantSignal::PlantSignal(SignalKind kind, std::uint64_t seed, int index, std::int64_t interval_us,
                         std::int64_t start_us)
    : kind_(kind),
      random_(seed ^ (0x9E3779B97F4A7C15ULL * (static_cast<std::uint64_t>(index) + 1))),
      step_seconds_(static_cast<double>(interval_us) / kMicrosPerSecond) {
  const AnalogProfile& profile = kAnalogs[static_cast<std::size_t>(index) % std::size(kAnalogs)];
  Analog& a = analog_;
  a.low = profile.low;
  a.high = profile.high;
  if (kind == SignalKind::kPreciseAnalog) {
    a.low = 0;
    a.high = 1000;
  } else if (kind == SignalKind::kValve) {
    a.low = 0;
    a.high = 100;
  }
  const double range = a.high - a.low;
  a.setpoint = a.low + range * random_.Uniform(0.25, 0.75);
  a.value = a.setpoint;
  // Per-step lag towards the setpoint, from a time constant of 1..10 minutes.
  const double tau = random_.Uniform(60, 600);
  // With 60 s steps and tau = 300 the lag is 60 / 360, so a sixth of the remaining distance is
  // covered per step; it stays below 1, so the value cannot overshoot.
  a.lag = step_seconds_ / (tau + step_seconds_);
  a.noise = range * random_.Uniform(0.001, 0.006);
  a.swing = range * random_.Uniform(0.0, 0.03);
  a.step_chance = PerStep(random_.Uniform(2, 8) * 3600);
  a.drift_return = PerStep(6 * 3600);
  // The spread of a random walk grows with the square root of time: 15 s steps get half the drift
  // step of 60 s ones. Longer steps are capped at the 60 s size.
  a.drift_step = range * 0.002 * std::min(1.0, std::sqrt(step_seconds_ / 60));
  // The wider the range, the fewer decimals: 0..400 keeps one, 0..25 two and 0..10 three, while
  // the analyser keeps four.
  a.scale = kind == SignalKind::kPreciseAnalog ? 1e4 : range >= 100 ? 10 : range >= 20 ? 100 : 1000;
  running_ = random_.Chance(0.8);
  total_ = static_cast<double>(random_.Between(100'000, 50'000'000));
  count_ = random_.Between(0, 5000);
  status_ = running_ ? kRunning : kIdle;
  // The event lies at or before the first sample, so no sample shows a start time in its future.
  event_us_ = start_us - random_.Between(0, 4 * kMicrosPerHour);
}

// The chance per sample of a change that comes once in mean_seconds on average: 60 s steps and a
// mean of 600 give 0.1. Steps longer than the mean give 1, a change at every sample.
double PlantSignal::PerStep(double mean_seconds) const {
  return std::min(1.0, step_seconds_ / mean_seconds);
}

double PlantSignal::NextAnalog(std::int64_t time_us) {
  Analog& a = analog_;
  const double range = a.high - a.low;
  if (random_.Chance(a.step_chance)) {
    // Setpoints keep a tenth of the range away from both ends, 40..360 for a range of 0..400,
    // which leaves room for drift, swing and noise.
    a.setpoint = std::clamp(a.setpoint + range * random_.Uniform(-0.15, 0.15), a.low + 0.1 * range,
                            a.high - 0.1 * range);
  }
  // A slow drift that returns towards zero (hours), added to the setpoint.
  a.drift += -a.drift * a.drift_return + a.drift_step * random_.Normal();
  a.value += (a.setpoint + a.drift - a.value) * a.lag;
  // Swing and noise are added to the shown value only; put into a.value, they would be fed back
  // through the lag.
  const double shown = a.value + a.swing * DailyWave(time_us) + a.noise * random_.Normal();
  return RoundTo(std::clamp(shown, a.low, a.high), a.scale);
}

double PlantSignal::NextValve() {
  Analog& a = analog_;
  if (random_.Chance(a.step_chance)) {
    // Operators move valves; now and then one is shut for a while.
    a.setpoint = random_.Chance(0.15) ? 0.0 : random_.Uniform(15, 95);
  }
  a.value += (a.setpoint - a.value) * a.lag;
  // A valve told to shut gets no noise, so it settles at a steady 0 instead of flickering above
  // it.
  const double moving = a.setpoint == 0.0 ? 0.0 : a.noise * random_.Normal();
  return RoundTo(std::clamp(a.value + moving, 0.0, 100.0), 10);
}

// Makes at most one change per call. A unit goes from RUNNING through STOPPING, or FAULT one time
// in ten, to IDLE, and then through STARTING back to RUNNING; a quarter of the exits from IDLE go
// to CLEANING, which returns to IDLE.
void PlantSignal::NextStatus() {
  if (!random_.Chance(PerStep(kStatus[status_].mean_seconds))) return;
  switch (status_) {
    case kRunning:
      status_ = random_.Chance(0.1) ? kFault : kStopping;
      break;
    case kStopping:
    case kFault:
    case kCleaning:
      status_ = kIdle;
      break;
    case kIdle:
      status_ = random_.Chance(0.25) ? kCleaning : kStarting;
      break;
    default:
      status_ = kRunning;
  }
}

StoredValue PlantSignal::NextValue(std::int64_t time_us) {
  switch (kind_) {
    case SignalKind::kAnalog:
      // The detour through float leaves a value that a float tag can hold exactly.
      return static_cast<double>(static_cast<float>(NextAnalog(time_us)));
    case SignalKind::kPreciseAnalog:
      return NextAnalog(time_us);
    case SignalKind::kValve:
      return static_cast<double>(static_cast<float>(NextValve()));
    case SignalKind::kRunState:
      // Mean times of 8 hours on and 2 hours off give 80 % running, the same share as the
      // constructor's first draw.
      if (random_.Chance(PerStep(running_ ? 8 * 3600 : 2 * 3600))) running_ = !running_;
      return std::int64_t{running_ ? 1 : 0};
    case SignalKind::kTotaliser: {
      const double flow = std::max(0.0, 40 + 10 * DailyWave(time_us) + 3 * random_.Normal());
      // The sum keeps its fractions and is cut only on return: 40 m3/h over 60 s adds 0.67, which
      // whole numbers would lose at every step.
      total_ += flow * step_seconds_ / 3600;
      return static_cast<std::int64_t>(total_);
    }
    case SignalKind::kCounter:
      if (random_.Chance(PerStep(45 * 60))) ++count_;
      return count_;
    case SignalKind::kMode:
      // A change may pick the mode already set: auto comes up with 0.7 + 0.3 / 3 = 0.8, the other
      // two with 0.1 each.
      if (random_.Chance(PerStep(12 * 3600)))
        mode_ = random_.Chance(0.7) ? 1 : random_.Between(0, 2);
      return mode_;
    case SignalKind::kStatus:
      NextStatus();
      return kStatus[status_].word;
    case SignalKind::kEventTime:
      if (random_.Chance(PerStep(4 * 3600))) event_us_ = time_us;
      return event_us_;
  }
  return std::monostate{};
}

void PlantSignal::Next(std::int64_t time_us, SignalSample& sample) {
  // The signal goes on during gaps and bad runs; only what is stored changes.
  StoredValue value = NextValue(time_us);
  // The caller may reuse one sample object, so both fields are set anew. In a gap, value keeps its
  // old content, so present must be checked first.
  sample.present = true;
  sample.quality = kGoodQuality;
  if (gap_left_ > 0) {
    --gap_left_;
    sample.present = false;
    return;
  }
  if (random_.Chance(kGapChance)) {
    // This sample is missing as well, so a draw of 2 makes a gap of three samples.
    gap_left_ = random_.Between(2, 180);
    sample.present = false;
    return;
  }
  // No new run starts inside a running one. A gap does not use up a bad run; the rest of it
  // follows after the gap.
  if (bad_left_ == 0 && random_.Chance(kBadChance)) {
    bad_left_ = random_.Between(1, 30);
    bad_quality_ = random_.Chance(0.6) ? kNotConnected : kSensorFailure;
  }
  if (bad_left_ > 0) {
    // The sample that starts a run is counted here, so a run lasts exactly the 1..30 samples
    // drawn.
    --bad_left_;
    sample.quality = bad_quality_;
    // Not connected: no value; a failed sensor repeats its last reading.
    sample.value = bad_quality_ == kNotConnected ? StoredValue{} : last_value_;
    return;
  }
  // Only good samples get here, so a failed sensor repeats the last good value through its whole
  // run.
  last_value_ = value;
  sample.value = value;
}

}  // namespace quorvel
