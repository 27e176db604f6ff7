#!/usr/bin/env bash
# Benchmark of a plant's own tables on MariaDB, read in place through ODBC
# (odbc-mariadb): a throw-away local server (scripts/mariadb-test-server.sh)
# holding the benchmark data set (20 float tags x 3 days at 1 s, 5.2 million
# rows) in layout A (samples keyed by tag id and a TIMESTAMP(6), tags),
# written with plain SQL, reached on 127.0.0.1.
#
#   export:  one query per tag and day, one connection, two routes,
#            alternating, RUNS times each, the clients pinned to core CORE:
#              floor    mariadb --batch --quick running the same windows'
#                       SELECT on the same table, into /dev/null
#              quorvel  quorvel with source= on layout A, files synced
#   then the peak memory, also for one window of 5 million rows, the cost
#   per window beyond its rows (2,000 tags x 60 days of one sample a day,
#   against 1 day), and the cost of a tag's lookup on a large table with the
#   tag's name in the rows (2,000 tags x 1,000 days, 2 million rows): what
#   quorvel --check spends on each tag (its lookup and its newest window, no
#   file), 2,000 tags against 200, less the cost of a window there.
#
# Environment: RUNS (default 5), CORE (default 1; Quorvel also gets CORE + 1), BENCH_DIR (default
# bench/out/mariadb-tables).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=${RUNS:-5}
core=${CORE:-1}
out=${BENCH_DIR:-$root/bench/out/mariadb-tables}
pin=(taskset -c "$core")
# Quorvel's reader and its formatter/writer get a core each.
pin2=(taskset -c "$core,$((core + 1))")

"$root/scripts/install-deps.sh"
build_bench quorvel
rm -rf "$out"
mkdir -p "$out"

state=$out/server
"$root/scripts/mariadb-test-server.sh" start "$state" --owner $$ >/dev/null
trap '"$root/scripts/mariadb-test-server.sh" stop "$state"' EXIT
read_state "$state" || die "the MariaDB test server left no $state/server.env"
maria_client=(mariadb --no-defaults -h 127.0.0.1 -P "$QUORVEL_MARIADB_PORT" -u "$QUORVEL_MARIADB_USER"
              -p"$QUORVEL_MARIADB_PASSWORD" --default-character-set=utf8mb4)
maria() { "${maria_client[@]}" "$@"; }  # DATABASE ARGS...
odbc() { echo "odbc:Driver={MariaDB Unicode};Server=127.0.0.1;Port=$QUORVEL_MARIADB_PORT;Database=$1"; }

echo "machine: $(nproc) cores, $(mariadbd --version 2>/dev/null || /usr/sbin/mariadbd --version)," \
  "odbc-mariadb $(dpkg-query -W -f='${Version}' odbc-mariadb), clients pinned to core $core (quorvel to cores $core and $((core + 1))), $runs runs each"

make_tables() {  # DB TAGS FROM_S TO_S STEP_S
  local db=$1 tags=$2 from=$3 to=$4 step=$5
  mariadb --no-defaults -S "$QUORVEL_MARIADB_SOCKET" -u root -e "CREATE DATABASE $db"
  maria "$db" <<SQL
SET time_zone = '+00:00';
CREATE TABLE tags (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL);
CREATE TABLE samples (tag_id INT NOT NULL, ts TIMESTAMP(6) NOT NULL, value FLOAT,
  status VARCHAR(20) NOT NULL, PRIMARY KEY (tag_id, ts));
INSERT INTO tags SELECT seq, CONCAT('TAG', LPAD(seq, 4, '0')) FROM seq_1_to_$tags;
INSERT INTO samples SELECT t.seq, FROM_UNIXTIME(s.seq), 50 + 40 * SIN(s.seq / 3600.0 + t.seq),
  'Good NonSpecific' FROM seq_1_to_$tags t, seq_${from}_to_${to}_step_${step} s;
ANALYZE TABLE samples;
SQL
}
settings() {  # DIR DB TAGS
  local dir=$1 db=$2 tags=$3
  mapfile -t names < <(seq -f 'TAG%04g' 1 "$tags")
  write_settings "$dir" "$(odbc "$db")" "${names[@]}"
  sed -i "s|^\(server=.*\)\r$|\1\r\nuserName=$QUORVEL_MARIADB_USER\r\npassWord=$QUORVEL_MARIADB_PASSWORD\r\nsource=source.ini\r|" \
    "$dir/settings.ini"
  printf '[Samples]\ntable = samples\ntag = tag_id\ntime = ts\nvalue = value\nquality = status\n[Tags]\ntable = tags\nkey = id\nname = name\n' > "$dir/source.ini"
}

from_s=1518566400
to_s=1518825600
make_tables export 20 "$from_s" $((to_s - 1)) 1
settings "$out/quorvel" export 20

# Each tag's days, newest first; the older day leaves out the shared
# midnight, as Quorvel writes that sample once.
day=86400
for ((i = 1; i <= 20; i++)); do
  for ((end = to_s; end > from_s; end -= day)); do
    op=$([ "$end" -eq "$to_s" ] && echo '<=' || echo '<')
    echo "SELECT ts, value, status FROM samples WHERE tag_id = $i AND ts >= FROM_UNIXTIME($((end - day)))" \
      "AND ts $op FROM_UNIXTIME($end) ORDER BY ts DESC;"
  done
done > "$out/floor.sql"
route_floor() { "${pin[@]}" "${maria_client[@]}" export --batch --quick < "$out/floor.sql" >/dev/null; }
route_quorvel() {
  rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
  (cd "$out/quorvel" && "${pin2[@]}" "$bin/quorvel" settings.ini 201802140000 201802170000)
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
echo "layout A / mariadb --batch --quick: $(ratio "${med[quorvel]}" "${med[floor]}") (target <= 1.3;" \
  "fastest runs $(ratio "${fastest[quorvel]}" "${fastest[floor]}"))"
rm -rf "$out/quorvel/export" && mkdir -p "$out/quorvel/export"
echo "peak memory, 20 tags x 3 days: $(peak "$out/quorvel" "$bin/quorvel" settings.ini 201802140000 201802170000)"

# --- One window of 5 million rows -----------------------------------------------
mariadb --no-defaults -S "$QUORVEL_MARIADB_SOCKET" -u root -e "CREATE DATABASE window_a"
maria window_a <<SQL
CREATE TABLE readings (sensor VARCHAR(10), t_us BIGINT, reading DOUBLE, KEY (sensor, t_us));
INSERT INTO readings SELECT 'TAG0001', $from_s * 1000000 + seq * 17000, seq FROM seq_0_to_5000000;
SQL
write_settings "$out/window" "$(odbc window_a)" TAG0001
sed -i "s|^\(server=.*\)\r$|\1\r\nuserName=$QUORVEL_MARIADB_USER\r\npassWord=$QUORVEL_MARIADB_PASSWORD\r\nsource=source.ini\r|" \
  "$out/window/settings.ini"
printf '[Samples]\ntable = readings\ntag = sensor\ntime = t_us\ntime unit = us\nvalue = reading\n' > "$out/window/source.ini"
echo "peak memory, one window of 5,000,001 rows: $(peak "$out/window" "$bin/quorvel" settings.ini 201802140000 201802150000)"

# --- Per-window cost: 2,000 tags, one sample per tag and day ------------------
make_tables queries 2000 1514808000 1519905600 86400
settings "$out/queries" queries 2000
echo "per window, layout A, 2,000 tags x 60 days: $(query_cost "$out/queries" "$bin/quorvel"); target <= 150 us)"

# --- Per-tag lookup: 2,000 tags named in the rows of a 2-million-row table ----
# The table and its index (160 MB) in memory, as bench/plant-tables.sh gives
# PostgreSQL 1 GB of shared buffers: the test server's 32 MB would make this
# the cost of reading pages from the file system.
mariadb --no-defaults -S "$QUORVEL_MARIADB_SOCKET" -u root \
  -e "SET GLOBAL innodb_buffer_pool_size = 1073741824; CREATE DATABASE lookups"
maria lookups <<SQL
CREATE TABLE readings (sensor VARCHAR(20) NOT NULL, t BIGINT NOT NULL, reading DOUBLE,
  KEY (sensor, t));
INSERT INTO readings SELECT CONCAT('TAG', LPAD(s.seq, 4, '0')), 1437825600 + d.seq * 86400, d.seq
  FROM seq_1_to_2000 s, seq_1_to_1000 d;
ANALYZE TABLE readings;
SQL
lookup_settings() {  # DIR TAGS
  local dir=$1 tags=$2
  mapfile -t names < <(seq -f 'TAG%04g' 1 "$tags")
  write_settings "$dir" "$(odbc lookups)" "${names[@]}"
  sed -i "s|^\(server=.*\)\r$|\1\r\nuserName=$QUORVEL_MARIADB_USER\r\npassWord=$QUORVEL_MARIADB_PASSWORD\r\nsource=source.ini\r|" \
    "$dir/settings.ini"
  printf '[Samples]\ntable = readings\ntag = sensor\ntime = t\ntime unit = s\nvalue = reading\n' > "$dir/source.ini"
}
lookup_settings "$out/lookups" 2000
lookup_settings "$out/lookups_few" 200
# The median seconds of quorvel --check over DIR's tags, after a run that
# brings the table's pages into the server's memory.
check_time() {  # DIR
  local dir=$1 i t0 t1 all=()
  for ((i = 0; i <= runs; i++)); do
    t0=$(now); (cd "$dir" && "${pin[@]}" "$bin/quorvel" --check settings.ini 201802140000 201802150000 >/dev/null); t1=$(now)
    if [ "$i" -gt 0 ]; then all+=("$(calc "$t1 - $t0")"); fi
  done
  printf '%s\n' "${all[@]}" | median
}
many=$(check_time "$out/lookups")
few=$(check_time "$out/lookups_few")
per_tag=$(calc "($many - $few) / 1800 * 1000000")
window_line=$(query_cost "$out/lookups" "$bin/quorvel" 201802140000 201804150000 201802150000 118000)
per_window=${window_line%% us*}
echo "per window, name in the rows, 2,000 tags x 60 days of 2,000,000 rows: $window_line)"
echo "per tag, name in the rows, 2,000,000 rows: $(calc "$per_tag" | cut -c1-6) us for its lookup and" \
  "newest window (--check, 2,000 tags $many s, 200 tags $few s), lookup $(calc "$per_tag - $per_window" | cut -c1-6) us" \
  "(target <= 2x PostgreSQL's per window, bench/plant-tables.sh)"
