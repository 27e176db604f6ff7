#!/usr/bin/env bash
# Sets up a machine, builds Quorvel and runs every test: clang-tidy on the
# code, the unit and end-to-end suites in an optimised build with warnings as
# errors and that build's Debian package, then the Windows build's suites
# under Wine, then the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, then every
# libFuzzer target for a bounded time, and finally the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

# libclang-rt-14-dev: libFuzzer's FuzzedDataProvider.h, for the replay of
# the fuzz corpora in the test builds.
scripts/install-deps.sh clang-format clang-tidy libclang-rt-14-dev
jobs=$(nproc)

# Each step's seconds, printed at the end, so that a slow machine shows
# where the time goes.
step_times=()
step_start=$SECONDS
step_done() {
  step_times+=("$(printf '  %-34s %5d s' "$1" $((SECONDS - step_start)))")
  step_start=$SECONDS
}
step_done "install"

# The layout of the code is clang-format's (.clang-format).
unformatted=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -ne 0 ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | head -n 20
  echo "test: $unformatted places are not formatted with clang-format (run clang-format -i)"
  exit 1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
step_done "release build"
summary=$(mktemp)
tidy_log=$(mktemp)
trap 'rm -f "$summary" "$tidy_log"' EXIT

# clang-tidy (.clang-tidy: its checks, every finding an error) on every unit
# of src/ and tools/, with the release build's compile commands, in parallel:
# about 4 minutes on 2 cores. The units are picked by the source directory as
# the compile commands spell it; none picked would be a silent pass.
root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' build/CMakeCache.txt)
root_pattern=$(printf '%s' "$root" | sed 's/[][\\.^$*+?(){}|]/\\&/g')
if ! run-clang-tidy -p build -j"$jobs" -quiet "^$root_pattern/(src|tools)/" >"$tidy_log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" |
    grep -Ev '^(clang-tidy-[0-9]+ |[0-9]+ warnings( and [0-9]+ errors?)? generated\.$)' || true
  echo "test: clang-tidy found problems (its checks are in .clang-tidy)"
  exit 1
fi
tidied=$(sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -c '^clang-tidy-[0-9]* ' || true)
if [ "$tidied" -eq 0 ]; then
  echo "test: clang-tidy found no unit of $root/src or $root/tools in build/compile_commands.json"
  exit 1
fi
echo "clang-tidy: $tidied units, no findings"
step_done "clang-tidy"

(cd build && LC_ALL=C TZ=UTC ctest --output-on-failure -j"$jobs") | tee -a "$summary"
step_done "release tests"

# The Debian package of this build: its contents, the programs unpacked from
# it (--version, the demo's export), lintian.
scripts/test-package.sh
step_done "Debian package"

# The Windows build (the file archive only, for now): cross-built with
# MinGW-w64, its libraries built from Debian's sources once into a cache
# outside the clone (reused by later runs on this machine), its unit and
# end-to-end suites run under Wine.
scripts/build-windows.sh
step_done "Windows build"
scripts/test-windows.sh | tee -a "$summary"
step_done "Windows tests"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_WERROR=ON -DQUORVEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
step_done "ASan build"
(cd build-asan && LC_ALL=C TZ=UTC ctest --output-on-failure -j"$jobs") | tee -a "$summary"
step_done "ASan tests"

# The same suites under ThreadSanitizer, for the code that runs threads (the
# export's file completer and its parallel connections, quorvel-archive's
# sample inserter and writers) and everything they touch. It cannot share a
# build with AddressSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON -DQUORVEL_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs"
step_done "TSan build"
# GCC 12's ThreadSanitizer cannot start where the kernel spreads mappings
# wider than it expects (vm.mmap_rnd_bits above 28 on newer kernels); the
# tests run with address-space randomisation off, which it never minds.
(cd build-tsan && LC_ALL=C TZ=UTC setarch "$(uname -m)" -R ctest --output-on-failure -j"$jobs") |
  tee -a "$summary"
step_done "TSan tests"

# Every parser fuzzed for a bounded time (FUZZ_SECONDS, default 30 each).
scripts/fuzz.sh
step_done "fuzzing"

# The README's first command: a real export on a generated demo archive.
scripts/demo.sh
step_done "demo"

# One closing line for the CTest runs (each test counted once per build).
passed=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$summary" |
         awk '{ n += $1 } END { print n + 0 }')
echo "tests: $passed passed, 0 failed"
echo "time: $SECONDS s in all on $jobs cores"
printf '%s\n' "${step_times[@]}"
