#!/usr/bin/env bash
# Whole-program benchmark: Quorvel beside the routes a user would take
# instead, on the same archive, each run several times alternating; prints
# medians and ratios. The single-threaded routes run on one pinned core;
# Quorvel on one connection gets that core and the next (its reader and its
# formatter/writer each have one), with eight connections it runs unpinned.
# Also measures the cost per query and the peak memory.
#
#   bench/run.sh            the export comparison, per-query cost and memory
#   bench/run.sh --load     also the load check: 2,000 tags x 30 days of
#                           1-minute data (86 million rows), every file checked
#
# Environment: RUNS (default 5), CORE (default 1; Quorvel on one connection
# also gets CORE + 1), BENCH_DIR (default bench/out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=${RUNS:-5}
core=${CORE:-1}
out=${BENCH_DIR:-$root/bench/out}
load=false
[ "${1:-}" = "--load" ] && load=true

"$root/scripts/install-deps.sh"
build_bench quorvel quorvel-archive quorvel_bench bench_floor bench_handwritten
mkdir -p "$out"
pin=(taskset -c "$core")
pin2=(taskset -c "$core,$((core + 1))")

# --- The data set: 20 float tags x 3 days at 1 s --------------------------
archive=$out/export.qva
from_iso=2018-02-14T00:00:00Z
to_iso=2018-02-17T00:00:00Z
from_us=1518566400000000
to_us=1518825600000000
if [ ! -f "$archive" ]; then
  "$bin/quorvel-archive" create "$archive"
  "$bin/quorvel-archive" generate "$archive" --tags 20 --types float --from "$from_iso" \
    --to "$to_iso" --interval 1 --seed 1 -v
fi
tags=$(sqlite3 "$archive" "SELECT name FROM tag ORDER BY id")

# shellcheck disable=SC2086
write_settings "$out/quorvel" "$archive" $tags
# shellcheck disable=SC2086
write_settings "$out/quorvel8" "$archive" $tags
sed -i 's/^samplingMode=RawByTime\r$/&\nconnections=8\r/' "$out/quorvel8/settings.ini"

route_floor() { "${pin[@]}" "$bin/bench/bench_floor" "$archive" "$from_us" "$to_us" >/dev/null; }
route_handwritten() {
  rm -rf "$out/handwritten" && mkdir -p "$out/handwritten"
  "${pin[@]}" "$bin/bench/bench_handwritten" "$archive" "$from_us" "$to_us" "$out/handwritten" >/dev/null
}
route_quorvel() {
  rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
  (cd "$out/quorvel" && "${pin2[@]}" "$bin/quorvel" settings.ini 201802140000 201802170000)
}
route_quorvel8() {
  rm -rf "$out/quorvel8/export" && mkdir -p "$out/quorvel8/export"
  (cd "$out/quorvel8" && "$bin/quorvel" settings.ini 201802140000 201802170000)
}
# One sqlite3 call per tag and day, newest day first; the older day leaves out
# the shared midnight, as Quorvel writes that sample once.
route_sqlite3() {
  rm -rf "$out/sqlite3" && mkdir -p "$out/sqlite3"
  local day=86400000000
  for t in $tags; do
    local f="$out/sqlite3/$t.csv"
    printf 'tagName, TimeStamp, Value, Quality\r\n' > "$f"
    for ((end = to_us; end > from_us; end -= day)); do
      local start=$((end - day))
      "${pin[@]}" sqlite3 -csv "$archive" \
        "SELECT '$t', strftime('%Y-%m-%d %H:%M:%S', s.time_us / 1000000, 'unixepoch'), s.value, s.quality
         FROM sample s JOIN tag g ON g.id = s.tag_id WHERE g.name = '$t'
         AND s.time_us >= $start AND s.time_us $( [ "$end" -eq "$to_us" ] && echo '<=' || echo '<') $end
         ORDER BY s.time_us DESC" >> "$f"
    done
  done
}

routes=(floor handwritten quorvel quorvel8 sqlite3)
run_routes "${routes[@]}"

# Same files whatever the connections (the names carry the second they were
# made in, the rows must be the same).
files_by_tag() { (cd "$1" && for f in *.csv; do echo "${f:16} $(md5sum < "$f")"; done | sort); }
if [ "$(files_by_tag "$out/quorvel/export")" != "$(files_by_tag "$out/quorvel8/export")" ]; then
  echo "connections=8 wrote other rows than connections=1" >&2
  exit 1
fi
# Same work: the rows of every tag, Quorvel's against the sqlite3 route's.
q_rows=$(cat "$out/quorvel/export"/*.csv | grep -vc '^tagName' || true)
s_rows=$(cat "$out/sqlite3"/*.csv | grep -vc '^tagName' || true)
if [ "$q_rows" != "$s_rows" ]; then
  echo "row counts differ: quorvel $q_rows, sqlite3 route $s_rows" >&2
  exit 1
fi
# The same tag and time stamps, sorted (values differ in form: the sqlite3
# route prints the stored double of a float sample).
q_pairs=$(cat "$out/quorvel/export"/*.csv | grep -v '^tagName' | cut -d, -f1,2 | sort | md5sum)
s_pairs=$(cat "$out/sqlite3"/*.csv | grep -v '^tagName' | awk -F, '{ print "\"" $1 "\"," $2 }' |
          sort | md5sum)
if [ "$q_pairs" != "$s_pairs" ]; then
  echo "the routes exported different samples (tag and time stamps differ)" >&2
  exit 1
fi

echo
echo "machine: $(nproc) cores, SQLite $(sqlite3 --version | cut -d' ' -f1), pinned to core $core" \
  "(quorvel on one connection: cores $core and $((core + 1)); quorvel8: 8 connections, unpinned), $runs runs each"
echo "data: 20 float tags x 3 days at 1 s, $q_rows rows, $(du -sh "$out/quorvel/export" | cut -f1) of CSV"
route_table "$q_rows" "${routes[@]}"
echo "quorvel / handwritten: $(ratio "${med[quorvel]}" "${med[handwritten]}") (target <= 0.9;" \
  "fastest runs $(ratio "${fastest[quorvel]}" "${fastest[handwritten]}"))"
echo "quorvel / floor:       $(ratio "${med[quorvel]}" "${med[floor]}") (target <= 1.2;" \
  "fastest runs $(ratio "${fastest[quorvel]}" "${fastest[floor]}"))"
echo "quorvel / quorvel8:    $(ratio "${med[quorvel]}" "${med[quorvel8]}") (the files synced on the disk:" \
  "bench/connections.sh has the speed-up with the output in RAM)"
echo "sqlite3 / quorvel:     $(ratio "${med[sqlite3]}" "${med[quorvel]}") (target >= 5;" \
  "fastest runs $(ratio "${fastest[sqlite3]}" "${fastest[quorvel]}"))"

# --- Peak memory -----------------------------------------------------------
rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
echo "peak memory, 20 tags x 3 days: $(peak "$out/quorvel" "$bin/quorvel" settings.ini 201802140000 201802170000)"
rm -rf "$out/quorvel8/export" && mkdir -p "$out/quorvel8/export"
echo "peak memory, 20 tags x 3 days, 8 connections: $(peak "$out/quorvel8" "$bin/quorvel" settings.ini 201802140000 201802170000)"

# --- One window of 5 million rows ------------------------------------------
warchive=$out/window.qva
if [ ! -f "$warchive" ]; then
  "$bin/quorvel-archive" create "$warchive"
  "$bin/quorvel-archive" generate "$warchive" --tags 1 --types float --from 2018-02-14T00:00:00Z \
    --to 2018-02-14T23:59:59Z --interval 0.017 --seed 4
fi
write_settings "$out/window" "$warchive" "$(sqlite3 "$warchive" "SELECT name FROM tag")"
rm -rf "$out/window/export" && mkdir -p "$out/window/export"
echo "peak memory, one window of $(sqlite3 "$warchive" "SELECT count(*) FROM sample") rows:" \
  "$(peak "$out/window" "$bin/quorvel" settings.ini 201802140000 201802150000)"

# --- Per-query cost: 2,000 tags, one sample per tag and day ------------------
# The same tags over 60 days and over 1 day: the difference is the cost of
# 118,000 more queries (file creation and sync per tag cancel out).
qarchive=$out/queries.qva
if [ ! -f "$qarchive" ]; then
  "$bin/quorvel-archive" create "$qarchive"
  "$bin/quorvel-archive" generate "$qarchive" --tags 2000 --types float --from 2018-01-01T12:00:00Z \
    --to 2018-03-01T12:00:00Z --interval 86400 --seed 2
fi
# shellcheck disable=SC2046
write_settings "$out/queries" "$qarchive" $(sqlite3 "$qarchive" "SELECT name FROM tag ORDER BY id")
echo "per query: $(query_cost "$out/queries" "$bin/quorvel"); target <= 6 us)"
rm -rf "$out/queries/export" && mkdir -p "$out/queries/export"
echo "peak memory, 2,000 tags x 60 days: $(peak "$out/queries" "$bin/quorvel" settings.ini 201801010000 201803020000)"

"$bin/bench/quorvel_bench" --benchmark_min_time=0.2

if $load; then
  larchive=$out/load.qva
  if [ ! -f "$larchive" ]; then
    "$bin/quorvel-archive" create "$larchive"
    "$bin/quorvel-archive" generate "$larchive" --tags 2000 --types float --from 2018-01-01T00:00:00Z \
      --to 2018-01-31T00:00:00Z --interval 60 --seed 3 -v
  fi
  # shellcheck disable=SC2046
  write_settings "$out/load" "$larchive" $(sqlite3 "$larchive" "SELECT name FROM tag ORDER BY id")
  rm -rf "$out/load/export" && mkdir -p "$out/load/export"
  t0=$(now)
  rss=$(peak "$out/load" "$bin/quorvel" settings.ini 201801010000 201801310000)
  t1=$(now)
  rows=$(cat "$out/load/export"/*.csv | grep -vc '^tagName' || true)
  expected=$(sqlite3 "$larchive" "SELECT count(*) FROM sample")
  echo "load: $rows rows in $(calc "$t1 - $t0" | cut -c1-6) s, peak memory $rss (archive holds $expected)"
  [ "$rows" = "$expected" ] || { echo "load check failed: row counts differ" >&2; exit 1; }
fi
