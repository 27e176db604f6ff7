#!/usr/bin/env bash
# Benchmark of samples on an InfluxDB server, read in place: a throw-away
# local influxd (scripts/influxdb-test-server.sh) holding the benchmark data
# set (20 float tags x 3 days at 1 s, 5.2 million points) in layout E1 (one
# measurement, the tag's name in the tag key `tag`), written through /write
# with line protocol, reached on 127.0.0.1.
#
#   export:  one query per tag and day, one connection, two routes,
#            alternating, RUNS times each, the clients pinned to core CORE:
#              floor    curl fetching the same windows (the same statements
#                       and bound parameters, chunked JSON) into /dev/null,
#                       one connection for all of them
#              quorvel  quorvel with source= on layout E1, files synced
#   then the peak memory, also for one window of 5 million points.
#
# Environment: RUNS (default 5), CORE (default 1), BENCH_DIR (default
# bench/out/influxdb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=${RUNS:-5}
core=${CORE:-1}
out=${BENCH_DIR:-$root/bench/out/influxdb}
pin=(taskset -c "$core")

"$root/scripts/install-deps.sh"
build_bench quorvel
rm -rf "$out"
mkdir -p "$out"

state=$out/server
trap '"$root/scripts/influxdb-test-server.sh" stop "'"$state"'" || true' EXIT
"$root/scripts/influxdb-test-server.sh" start "$state" --owner $$ >/dev/null
read_state "$state" || die "the InfluxDB test server left no $state/server.env"
base=http://127.0.0.1:$QUORVEL_INFLUXDB_PORT
login=$QUORVEL_INFLUXDB_USER:$QUORVEL_INFLUXDB_PASSWORD

echo "machine: $(nproc) cores, $(influxd version 2>/dev/null), libcurl" \
  "$(dpkg-query -W -f='${Version}' libcurl4-openssl-dev), clients pinned to core $core, $runs runs each"

query() { curl -sf -u "$login" "$base/query" --data-urlencode "q=$1" >/dev/null; }
# Writes TAGS tags of one point every STEP_MS from FROM_S for COUNT points
# each into DATABASE, in batches of 100,000 lines.
write_points() {  # DATABASE TAGS FROM_S STEP_MS COUNT
  local db=$1 tags=$2 from=$3 step=$4 count=$5 t
  query "CREATE DATABASE $db"
  for ((t = 1; t <= tags; t++)); do
    awk -v tag="$(printf 'TAG%04d' "$t")" -v from="$from" -v step="$step" -v count="$count" \
      -v dir="$out" -v t="$t" 'BEGIN {
        for (i = 0; i < count; i++) {
          if (i % 100000 == 0) { if (file) close(file); file = dir "/points." t "." i }
          printf "process,tag=%s value=%.6f %d%03d000000\n", tag, 50 + 40 * sin(i / 3600.0 + t),
            from + int(i * step / 1000), (i * step) % 1000 >> file
        }
      }'
    for f in "$out"/points."$t".*; do
      curl -sf -u "$login" "$base/write?db=$db" --data-binary @"$f" || die "cannot write $f"
      rm -f "$f"
    done
  done
}
settings() {  # DIR DATABASE TAGS...
  local dir=$1 db=$2
  shift 2
  write_settings "$dir" "influxdb://127.0.0.1:$QUORVEL_INFLUXDB_PORT/$db" "$@"
  sed -i "s|^\(server=.*\)\r$|\1\r\nuserName=$QUORVEL_INFLUXDB_USER\r\npassWord=$QUORVEL_INFLUXDB_PASSWORD\r\nsource=source.ini\r|" \
    "$dir/settings.ini"
  printf '[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\nfield = value\n' \
    > "$dir/source.ini"
}

from_s=1518566400
to_s=1518825600
day=86400
write_points export 20 "$from_s" 1000 $((to_s - from_s))
mapfile -t names < <(seq -f 'TAG%04g' 1 20)
settings "$out/quorvel" export "${names[@]}"

# Each tag's days, newest first, as Quorvel asks for them: the statement
# and its bound parameters, chunked, nanosecond times.
for ((i = 1; i <= 20; i++)); do
  for ((end = to_s; end > from_s; end -= day)); do
    cat <<EOF
url = "$base/query"
user = "$login"
get
data-urlencode = "db=export"
data-urlencode = "q=SELECT \\"value\\" FROM \\"process\\" WHERE \\"tag\\" = \$tag AND time >= \$first AND time <= \$last ORDER BY time DESC"
data-urlencode = "params={\\"tag\\":\\"$(printf 'TAG%04d' "$i")\\",\\"first\\":$((end - day))000000000,\\"last\\":${end}000000999}"
data-urlencode = "epoch=ns"
data-urlencode = "chunked=true"
data-urlencode = "chunk_size=10000"
output = "/dev/null"
next
EOF
  done
done | head -n -1 > "$out/floor.curl"  # no "next" after the last
route_floor() { "${pin[@]}" curl -sf -K "$out/floor.curl"; }
route_quorvel() {
  rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
  (cd "$out/quorvel" && "${pin[@]}" "$bin/quorvel" settings.ini 201802140000 201802170000)
}
if ! route_quorvel; then
  echo "quorvel cannot export: $(tail -n 1 "$out/quorvel/quorvel.log" | tr -d '\r')"
  exit 1
fi
routes=(floor quorvel)
run_routes "${routes[@]}"
rows=$(cat "$out/quorvel/export"/*.csv | grep -vc '^tagName' || true)
echo "export: $rows rows"
route_table "$rows" "${routes[@]}"
echo "layout E1 / curl: $(ratio "${med[quorvel]}" "${med[floor]}") (target <= 1.3;" \
  "fastest runs $(ratio "${fastest[quorvel]}" "${fastest[floor]}"))"
rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
echo "peak memory, 20 tags x 3 days: $(peak "$out/quorvel" "$bin/quorvel" settings.ini 201802140000 201802170000)"

# --- One window of 5 million points ----------------------------------------------
write_points window 1 "$from_s" 17 5000000
settings "$out/window" window TAG0001
echo "peak memory, one window of 5,000,000 points: $(peak "$out/window" "$bin/quorvel" settings.ini 201802140000 201802150000)"
