#!/usr/bin/env bash
# Parallel connections: Quorvel with connections=1 beside connections=8 on
# the same data, alternating, unpinned (the connections need the cores);
# prints medians, the speed-up and the peak memory of both.
#
#   - the benchmark set (20 float tags x 3 days at 1 s) with the output on a
#     RAM file system (/dev/shm), so that the disk does not set the pace;
#   - 2,000 tags x 1 day of 1-minute data, on the RAM file system;
#   - the benchmark set on the disk of BENCH_DIR, beside the disk's floor for
#     the same bytes: the time dd takes to write and fsync them;
#   - with BENCH_POSTGRES=URI (an empty UTF8 database the URI's user may
#     create the archive in), the benchmark set on that server too.
#
# Environment: RUNS (default 5), BENCH_DIR (default bench/out),
# BENCH_POSTGRES (default: no server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=${RUNS:-5}
out=${BENCH_DIR:-$root/bench/out}
pin=()

"$root/scripts/install-deps.sh"
build_bench quorvel quorvel-archive
mkdir -p "$out"
ram=/dev/shm/quorvel-bench-$$
[ -d /dev/shm ] || ram=$out/ram
mkdir -p "$ram"
trap 'rm -rf "$ram"' EXIT

cores=$(nproc)
echo "machine: $cores cores$( [ "$cores" -lt 8 ] && echo " (fewer than 8: connections=8 cannot reach its targets here)"), $runs runs each"

make_archive() {  # ARCHIVE TAGS FROM TO INTERVAL SEED
  [ -f "$1" ] && return
  "$bin/quorvel-archive" create "$1"
  "$bin/quorvel-archive" generate "$1" --tags "$2" --types float --from "$3" --to "$4" \
    --interval "$5" --seed "$6"
}

# settings.ini in DIR for the archive (or server) and tags, with the output
# in OUTPUT and the connections asked for.
settings() {  # DIR SERVER OUTPUT CONNECTIONS TAGS...
  local dir=$1 server=$2 output=$3 connections=$4
  shift 4
  mkdir -p "$dir"
  {
    printf '[General]\r\noutputDir=%s\r\n[Historian]\r\nserver=%s\r\n' "$output" "$server"
    printf 'samplingMode=RawByTime\r\nconnections=%d\r\n[Tags]\r\nnumberOfTags=%d\r\n' \
      "$connections" "$#"
    local i=0
    for t in "$@"; do i=$((i + 1)); printf '%d Tag=%s\r\n' "$i" "$t"; done
  } > "$dir/settings.ini"
}

# Runs connections=1 and connections=8 alternating on one data set and
# prints their medians and peak memory. OUTPUT is emptied before each run.
compare() {  # LABEL SERVER OUTPUT START END TAGS...
  local label=$1 server=$2 output=$3 start=$4 end=$5
  shift 5
  local n
  for n in 1 8; do settings "$out/c$n" "$server" "$output" "$n" "$@"; done
  # Removing the last run's files costs both routes alike (a quarter of a
  # second on a disk): it is done before the clock starts.
  prepare_c1() { rm -rf "$output" && mkdir -p "$output"; }
  prepare_c8() { prepare_c1; }
  route_c1() { (cd "$out/c1" && "$bin/quorvel" settings.ini "$start" "$end"); }
  route_c8() { (cd "$out/c8" && "$bin/quorvel" settings.ini "$start" "$end"); }
  times=()
  run_routes c1 c8
  local m1 m8
  m1=$(echo "${times[c1]}" | tr ' ' '\n' | grep . | median)
  m8=$(echo "${times[c8]}" | tr ' ' '\n' | grep . | median)
  echo "$label: connections=1 $m1 s, connections=8 $m8 s: $(ratio "$m1" "$m8")x faster"
  for n in 1 8; do
    rm -rf "$output" && mkdir -p "$output"
    echo "  peak memory, connections=$n: $(peak "$out/c$n" "$bin/quorvel" settings.ini "$start" "$end")"
  done
  bytes=$(cat "$output"/*.csv | wc -c)
}

archive=$out/export.qva
make_archive "$archive" 20 2018-02-14T00:00:00Z 2018-02-17T00:00:00Z 1 1
# shellcheck disable=SC2046
set -- $(sqlite3 "$archive" "SELECT name FROM tag ORDER BY id")
compare "20 tags x 3 days at 1 s, output in RAM (target >= 5x)" "$archive" "$ram/export" \
  201802140000 201802170000 "$@"

compare "20 tags x 3 days at 1 s, output on disk" "$archive" "$out/disk-export" \
  201802140000 201802170000 "$@"
# The floor moves by a fifth from one run to the next: its median over as
# many runs as the routes had.
floors=()
for ((i = 1; i <= runs; i++)); do
  sync
  t0=$(now)
  dd if=/dev/zero of="$out/floor.bin" bs=1M count=$((bytes / 1048576 + 1)) conv=fsync status=none
  t1=$(now)
  rm -f "$out/floor.bin"
  floors+=("$(calc "$t1 - $t0")")
done
floor=$(printf '%s\n' "${floors[@]}" | median)
echo "  the disk's floor for $((bytes / 1048576)) MiB (dd, write and fsync; median): $(cut -c1-5 <<<"$floor") s" \
  "(target: connections=8 within 1.3x of it)"

many=$out/many.qva
make_archive "$many" 2000 2018-01-01T00:00:00Z 2018-01-02T00:00:00Z 60 4
# shellcheck disable=SC2046
set -- $(sqlite3 "$many" "SELECT name FROM tag ORDER BY id")
compare "2,000 tags x 1 day at 1 min, output in RAM (target >= 5x)" "$many" "$ram/many" \
  201801010000 201801020000 "$@"

if [ -n "${BENCH_POSTGRES:-}" ]; then
  if ! "$bin/quorvel-archive" info "$BENCH_POSTGRES" >/dev/null 2>&1; then
    "$bin/quorvel-archive" create "$BENCH_POSTGRES"
    "$bin/quorvel-archive" generate "$BENCH_POSTGRES" --tags 20 --types float \
      --from 2018-02-14T00:00:00Z --to 2018-02-17T00:00:00Z --interval 1 --seed 1
  fi
  # shellcheck disable=SC2046
  set -- $(sqlite3 "$archive" "SELECT name FROM tag ORDER BY id")
  compare "server archive, 20 tags x 3 days at 1 s, output in RAM (target >= 4x)" \
    "$BENCH_POSTGRES" "$ram/server" 201802140000 201802170000 "$@"
fi
