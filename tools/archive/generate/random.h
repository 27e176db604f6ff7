#pragma once

#include <cstdint>

namespace quorvel {

// A small pseudo-random generator (xoshiro256**, seeded through
// splitmix64) whose numbers are the same on every platform and library
// version, so that generated data is reproducible from its seed. Only
// integer and basic IEEE arithmetic is used.
class Random {
 public:
  explicit Random(std::uint64_t seed);

  std::uint64_t Next();
  // Uniform in [0, 1).
  double Uniform();
  double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
  // Uniform in [low, high], both included; requires low <= high.
  std::int64_t Between(std::int64_t low, std::int64_t high);
  // Roughly normal with mean 0 and standard deviation 1 (a scaled sum of
  // four uniform numbers, within -3.5..3.5).
  double Normal();
  // True with probability p (p <= 0: never, p >= 1: always).
  bool Chance(double p) { return Uniform() < p; }

 private:
  std::uint64_t state_[4];
};

// The splitmix64 step: mixes a 64-bit value into a well-spread one.
std::uint64_t SplitMix64(std::uint64_t& state);

}  // namespace quorvel
