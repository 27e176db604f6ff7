#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each one for FUZZ_SECONDS seconds
# (default 30) on a copy of its seed corpus in fuzz/corpus/<name>/, so the
# corpus in the repository does not grow. Exits non-zero when any target
# finds a crash, a leak, a timeout or a broken property; the input that did
# it is kept in build-fuzz/findings/<name>/ and named in the report.
#
# FUZZ_TARGETS="a b" runs only the named targets (names without _fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)
build=build-fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -DQUORVEL_FUZZ=ON -DQUORVEL_SANITIZE=ON \
         -DQUORVEL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j"$jobs" --target fuzz; } >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  echo "fuzz: FAIL the fuzz targets do not build"
  exit 1
fi
findings="$build/findings"
rm -rf "$findings"

names=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a names <<<"$FUZZ_TARGETS"
else
  for corpus in fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi

# Runs one target for its time; its report goes to $work/NAME/report, and
# $work/NAME/failed exists when it failed.
fuzz_target() {
  local name=$1 program="$build/fuzz/${1}_fuzz"
  local corpus="$work/$name/corpus" artifacts="$work/$name/artifacts" log="$work/$name/log"
  local report="$work/$name/report" status=0 runs
  mkdir -p "$corpus" "$artifacts"
  if [ -d "fuzz/corpus/$name" ]; then cp fuzz/corpus/"$name"/* "$corpus"/; fi
  LC_ALL=C TZ=UTC "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ] && [ -z "$(ls -A "$artifacts")" ]; then
    echo "fuzz: PASS $name (${runs:-?} runs in ${seconds}s)" >"$report"
    return 0
  fi
  touch "$work/$name/failed"
  mkdir -p "$findings/$name"
  cp "$artifacts"/* "$findings/$name"/ 2>/dev/null || true
  cp "$log" "$findings/$name/log"
  {
    echo "fuzz: FAIL $name (exit status $status)"
    # The fuzzer's own report: the broken property or the sanitizer's error.
    grep -E -m 8 -A 3 'property broken|ERROR: |runtime error|Test unit written' "$log" |
      sed 's/^/    /' || true
    for input in "$findings/$name"/*; do
      [ "$(basename "$input")" = log ] && continue
      echo "    input: $input ($(wc -c <"$input") bytes)"
      echo "    replay: $program $input"
    done
    echo "    full log: $findings/$name/log"
  } >"$report"
}

# Each target runs on one core: as many at once as there are cores, each
# for its own FUZZ_SECONDS; the reports come in the targets' order.
ran=()
for name in "${names[@]}"; do
  if [ ! -x "$build/fuzz/${name}_fuzz" ]; then
    # A target is built only once the unit it fuzzes is in the tree.
    echo "fuzz: SKIP $name (no ${name}_fuzz was built)"
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_target "$name" &
  ran+=("$name")
done
wait
failed=()
for name in "${ran[@]}"; do
  if [ -f "$work/$name/report" ]; then
    cat "$work/$name/report"
  else
    echo "fuzz: FAIL $name (its run left no report)"
    touch "$work/$name/failed"
  fi
  if [ -e "$work/$name/failed" ]; then failed+=("$name"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: every target passed"
