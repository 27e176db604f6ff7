#!/usr/bin/env bash
# Benchmark of the archive on a PostgreSQL server: a throw-away local
# server (scripts/pg-test-cluster.sh, made durable again for the writing
# figures: fsync and full-page writes on), reached on its Unix socket.
#
#   writing: quorvel-archive generate and import of the benchmark data set
#            (as one file, and as one file per tag)
#   export:  the benchmark data set (20 float tags x 3 days at 1 s, one query
#            per tag and day) three ways, alternating, RUNS times each, the
#            clients pinned to core CORE (the server runs on the others):
#              floor   psql running COPY (SELECT time, value, quality ...) TO
#                      STDOUT for the same windows, on one connection, into
#                      /dev/null: what the server takes to hand the rows over
#              \copy   psql \copy of formatted rows to one CSV file per tag
#                      and day, on one connection: the route a user scripts
#              quorvel one connection, every file synced before its rename
#   then the peak memory, also for one window of 5 million rows, and the
#   cost per query beyond its rows (2,000 tags x 60 days of one sample a
#   day, against 1 day; 20 tags x 5 years of monthly partitions likewise).
#
# Environment: RUNS (default 5), CORE (default 1; Quorvel also gets CORE + 1), BENCH_DIR (default
# bench/out/postgres).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=${RUNS:-5}
core=${CORE:-1}
out=${BENCH_DIR:-$root/bench/out/postgres}
pin=(taskset -c "$core")
# Quorvel's reader and its formatter/writer get a core each.
pin2=(taskset -c "$core,$((core + 1))")

"$root/scripts/install-deps.sh" postgresql-15 libpq-dev
build_bench quorvel quorvel-archive
rm -rf "$out"
mkdir -p "$out"

state=$out/cluster
# A server set up as for real work, not as the tests' small one.
start_bench_server "$state" fsync=on full_page_writes=on shared_buffers=1GB max_wal_size=8GB \
  checkpoint_timeout=30min
new_archive() {  # DATABASE
  sql postgres -c "CREATE DATABASE $1 ENCODING 'UTF8' TEMPLATE template0"
  "$bin/quorvel-archive" create "$(uri "$1")"
}

echo "machine: $(nproc) cores, $("$QUORVEL_PG_BINDIR/postgres" --version), clients pinned to core $core (quorvel to cores $core and $((core + 1))), $runs runs each"

# --- Writing -----------------------------------------------------------------
from_iso=2018-02-14T00:00:00Z
to_iso=2018-02-17T00:00:00Z
from_us=1518566400000000
to_us=1518825600000000
# Every write but the first starts after a checkpoint: the dirty pages of
# the one before are written out, and the write-ahead log files it filled
# are kept for reuse, as on a server that has been writing for a while. The
# first one runs on the new server, which makes each of its log files (16
# MB, written and synced) as it fills: the same write is timed again at the
# end, the log files there already.
checkpoint() { sql postgres -c CHECKPOINT; }
generate() {  # DATABASE
  "$bin/quorvel-archive" generate "$(uri "$1")" --tags 20 --types float --from "$from_iso" \
    --to "$to_iso" --interval 1 --seed 1 -v 2>&1
}
new_archive export
echo "generate, 20 float tags x 3 days at 1 s, a new server: $(generate export)"
sql export -c "VACUUM ANALYZE quorvel.sample"
# The same samples again, from one plain CSV file of 5.2 million lines.
sql export -A -t -c "SET extra_float_digits = 1" -c "COPY (SELECT t.name || ',' ||
  to_char(to_timestamp(s.time_us / 1e6) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') || ','
  || coalesce(s.value_real::text, '') || ',' || convert_from(s.quality_text, 'UTF8') FROM
  quorvel.sample s JOIN quorvel.tag t ON t.id = s.tag_id ORDER BY s.time_us, t.id) TO STDOUT" |
  { echo "tag,time,value,quality"; cat; } > "$out/import.csv"
new_archive import
checkpoint
sql export -A -t -c "SELECT name FROM quorvel.tag ORDER BY id" | while read -r t; do
  "$bin/quorvel-archive" add-tag "$(uri import)" "$t" float
done
echo "import, one file of $(($(wc -l < "$out/import.csv") - 1)) lines: $("$bin/quorvel-archive" \
  import "$(uri import)" "$out/import.csv" -v 2>&1 | tail -n 1)"
# The same as one file per tag, which import shares out to its writers.
mkdir -p "$out/import"
tail -n +2 "$out/import.csv" | awk -F, -v dir="$out/import" '{ f = dir "/" $1 ".csv"
  if (!(f in seen)) { print "tag,time,value,quality" > f; seen[f] = 1 } print > f }'
rm -f "$out/import.csv"
new_archive import_files
for f in "$out/import"/*.csv; do "$bin/quorvel-archive" add-tag "$(uri import_files)" "$(basename "$f" .csv)" float; done
checkpoint
echo "import, one file per tag: $("$bin/quorvel-archive" import "$(uri import_files)" \
  "$out/import"/*.csv -v 2>&1 | tail -n 1)"
rm -rf "$out/import"
new_archive generate_again
checkpoint
echo "generate again, the log files there: $(generate generate_again)"
sql postgres -c "DROP DATABASE generate_again"

# --- The export, three routes --------------------------------------------------
mapfile -t tags < <(sql export -A -t -c "SELECT name FROM quorvel.tag ORDER BY id")
mapfile -t ids < <(sql export -A -t -c "SELECT id FROM quorvel.tag ORDER BY id")
day=86400000000
# Each tag's days, newest first; the older day leaves out the shared
# midnight, as Quorvel writes that sample once.
windows() {  # calls: FUNCTION INDEX START END LAST
  for ((i = 0; i < ${#ids[@]}; i++)); do
    for ((end = to_us; end > from_us; end -= day)); do
      "$1" "$i" $((end - day)) "$end" "$( [ "$end" -eq "$to_us" ] && echo '<=' || echo '<')"
    done
  done
}
floor_query() {
  echo "COPY (SELECT time_us, value_real, quality_text FROM quorvel.sample WHERE tag_id = ${ids[$1]}
  AND time_us >= $2 AND time_us $4 $3 ORDER BY time_us DESC) TO STDOUT;"
}
copy_query() {
  echo "\\copy (SELECT '${tags[$1]}', to_char(to_timestamp(time_us / 1e6) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), value_real::real, convert_from(quality_text, 'UTF8') FROM quorvel.sample WHERE tag_id = ${ids[$1]} AND time_us >= $2 AND time_us $4 $3 ORDER BY time_us DESC) TO '$out/copy/${tags[$1]}_$2.csv' WITH CSV"
}
windows floor_query > "$out/floor.sql"
{ echo "SET extra_float_digits = 1;"; windows copy_query; } > "$out/copy.sql"
write_settings "$out/quorvel" "$(uri export)" "${tags[@]}"

route_floor() { "${pin[@]}" "$QUORVEL_PG_BINDIR/psql" -X -q -h "$QUORVEL_PG_HOST" \
  -p "$QUORVEL_PG_PORT" -U "$QUORVEL_PG_USER" -d export -f "$out/floor.sql" >/dev/null; }
route_copy() {
  rm -rf "$out/copy" && mkdir -p "$out/copy"
  "${pin[@]}" "$QUORVEL_PG_BINDIR/psql" -X -q -h "$QUORVEL_PG_HOST" -p "$QUORVEL_PG_PORT" \
    -U "$QUORVEL_PG_USER" -d export -f "$out/copy.sql" >/dev/null
}
route_quorvel() {
  rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
  (cd "$out/quorvel" && "${pin2[@]}" "$bin/quorvel" settings.ini 201802140000 201802170000)
}

if ! route_quorvel; then
  echo "quorvel cannot export from the server archive: $(tail -n 1 "$out/quorvel/quorvel.log" | tr -d '\r')"
  echo "(the export figures need the PostgreSQL provider)"
  exit 1
fi
routes=(floor copy quorvel)
run_routes "${routes[@]}"
q_rows=$(cat "$out/quorvel/export"/*.csv | grep -vc '^tagName' || true)
c_rows=$(cat "$out/copy"/*.csv | wc -l)
if [ "$q_rows" != "$c_rows" ]; then
  echo "row counts differ: quorvel $q_rows, \\copy route $c_rows" >&2
  exit 1
fi
echo "export: $q_rows rows, $(du -sh "$out/quorvel/export" | cut -f1) of CSV"
route_table "$q_rows" "${routes[@]}"
echo "quorvel / floor:  $(ratio "${med[quorvel]}" "${med[floor]}") (target <= 1.15;" \
  "fastest runs $(ratio "${fastest[quorvel]}" "${fastest[floor]}"))"
echo "\\copy / quorvel:  $(ratio "${med[copy]}" "${med[quorvel]}") (target >= 2;" \
  "fastest runs $(ratio "${fastest[copy]}" "${fastest[quorvel]}"))"
rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
echo "peak memory, 20 tags x 3 days: $(peak "$out/quorvel" "$bin/quorvel" settings.ini 201802140000 201802170000)"

# --- One window of 5 million rows -----------------------------------------------
new_archive one_window
"$bin/quorvel-archive" generate "$(uri one_window)" --tags 1 --types float --from 2018-02-14T00:00:00Z \
  --to 2018-02-14T23:59:59Z --interval 0.017 --seed 4
write_settings "$out/window" "$(uri one_window)" FIC101.PV
echo "peak memory, one window of $(sql one_window -A -t -c "SELECT count(*) FROM quorvel.sample") rows:" \
  "$(peak "$out/window" "$bin/quorvel" settings.ini 201802140000 201802150000)"

# --- Per-query cost: 2,000 tags, one sample per tag and day --------------------
new_archive queries
"$bin/quorvel-archive" generate "$(uri queries)" --tags 2000 --types float \
  --from 2018-01-01T12:00:00Z --to 2018-03-01T12:00:00Z --interval 86400 --seed 2
mapfile -t qtags < <(sql queries -A -t -c "SELECT name FROM quorvel.tag ORDER BY id")
write_settings "$out/queries" "$(uri queries)" "${qtags[@]}"
echo "per query, 2,000 tags x 60 days: $(query_cost "$out/queries" "$bin/quorvel"); target <= 50 us)"

# --- Per-query cost on five years of monthly partitions: 20 tags, one sample
# per tag and day from 2016 to 2020 (61 partitions); 20 x 1,826 queries more.
new_archive years
"$bin/quorvel-archive" generate "$(uri years)" --tags 20 --types float \
  --from 2016-01-01T12:00:00Z --to 2021-01-01T12:00:00Z --interval 86400 --seed 3
echo "partitions: $(sql years -A -t -c "SELECT count(*) FROM pg_inherits WHERE inhparent = 'quorvel.sample'::regclass")"
mapfile -t ytags < <(sql years -A -t -c "SELECT name FROM quorvel.tag ORDER BY id")
write_settings "$out/years" "$(uri years)" "${ytags[@]}"
echo "per query, 20 tags x 5 years: $(query_cost "$out/years" "$bin/quorvel" 201601010000 \
  202101020000 201601020000 36520); target <= 50 us)"
