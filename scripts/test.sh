#!/usr/bin/env bash
# Sets up a machine, builds Quorvel and runs every test: the unit and
# end-to-end suites in an optimised build with warnings as errors, then the
# same suites under AddressSanitizer and UndefinedBehaviorSanitizer, then
# under ThreadSanitizer, then every libFuzzer target for a bounded time, and
# finally the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang-format
jobs=$(nproc)

# The layout of the code is clang-format's (.clang-format).
unformatted=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -ne 0 ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | head -n 20
  echo "test: $unformatted places are not formatted with clang-format (run clang-format -i)"
  exit 1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
(cd build && LC_ALL=C TZ=UTC ctest --output-on-failure -j"$jobs") | tee -a "$summary"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_WERROR=ON -DQUORVEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && LC_ALL=C TZ=UTC ctest --output-on-failure -j"$jobs") | tee -a "$summary"

# The same suites under ThreadSanitizer, for the code that runs threads (the
# export's file completer and its parallel connections, quorvel-archive's
# sample inserter and writers) and everything they touch. It cannot share a
# build with AddressSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON -DQUORVEL_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs"
# GCC 12's ThreadSanitizer cannot start where the kernel spreads mappings
# wider than it expects (vm.mmap_rnd_bits above 28 on newer kernels); the
# tests run with address-space randomisation off, which it never minds.
(cd build-tsan && LC_ALL=C TZ=UTC setarch "$(uname -m)" -R ctest --output-on-failure -j"$jobs") |
  tee -a "$summary"

# Every parser fuzzed for a bounded time (FUZZ_SECONDS, default 30 each).
scripts/fuzz.sh

# The README's first command: a real export on a generated demo archive.
scripts/demo.sh

# One closing line for the CTest runs (each test counted once per build).
passed=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$summary" |
         awk '{ n += $1 } END { print n + 0 }')
echo "tests: $passed passed, 0 failed"
