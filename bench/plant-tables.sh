#!/usr/bin/env bash
# Benchmark of a plant's own tables read in place (Historian/source): a
# throw-away local PostgreSQL server (scripts/pg-test-cluster.sh, set up as
# bench/postgres.sh sets it up), reached on its Unix socket, holding the
# benchmark data set (20 float tags x 3 days at 1 s, 5.2 million rows)
# twice, written with plain SQL: in layout A (history.samples keyed by tag
# id and a timestamptz, history.tags) and in layout D (the tag-history
# tables, one data table for the month).
#
#   export:  one query per tag and day, one connection, four routes,
#            alternating, RUNS times each, the clients pinned to core CORE:
#              floor_a, floor_d  psql running COPY (SELECT time, value,
#                                quality ...) TO STDOUT for the same windows
#                                on the same table, into /dev/null
#              quorvel, quorvel_d  quorvel with source= on layout A and D,
#                                files synced
#   then the peak memory, also for one window of 5 million rows, and the
#   cost per window beyond its rows (2,000 tags x 60 days of one sample a
#   day, against 1 day), in both layouts.
#
# Environment: RUNS (default 5), CORE (default 1; Quorvel also gets CORE + 1), BENCH_DIR (default
# bench/out/plant-tables).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=${RUNS:-5}
core=${CORE:-1}
out=${BENCH_DIR:-$root/bench/out/plant-tables}
pin=(taskset -c "$core")
# Quorvel's reader and its formatter/writer get a core each.
pin2=(taskset -c "$core,$((core + 1))")

"$root/scripts/install-deps.sh" postgresql-15 libpq-dev
build_bench quorvel
rm -rf "$out"
mkdir -p "$out"

state=$out/cluster
start_bench_server "$state" shared_buffers=1GB max_wal_size=8GB

echo "machine: $(nproc) cores, $("$QUORVEL_PG_BINDIR/postgres" --version), clients pinned to core $core (quorvel to cores $core and $((core + 1))), $runs runs each"

# --- The tables, written as a plant's collectors would ------------------------
# TAGS TIMES(FROM_S TO_S STEP_S): layout A in database DB_a, layout D in DB_d.
make_tables() {  # DB TAGS FROM_S TO_S STEP_S
  local db=$1 tags=$2 from=$3 to=$4 step=$5
  sql postgres -c "CREATE DATABASE ${db}_a" -c "CREATE DATABASE ${db}_d"
  sql "${db}_a" <<SQL
CREATE SCHEMA history;
CREATE TABLE history.tags (id integer PRIMARY KEY, name text NOT NULL);
CREATE TABLE history.samples (tag_id integer NOT NULL, ts timestamptz NOT NULL, value real,
  status text NOT NULL, PRIMARY KEY (tag_id, ts));
INSERT INTO history.tags SELECT i, 'TAG' || lpad(i::text, 4, '0') FROM generate_series(1, $tags) i;
INSERT INTO history.samples SELECT i, to_timestamp(s), (50 + 40 * sin(s / 3600.0 + i))::real,
  'Good NonSpecific' FROM generate_series(1, $tags) i, generate_series($from, $to, $step) s;
VACUUM ANALYZE history.samples;
SQL
  sql "${db}_d" <<SQL
CREATE TABLE sqlth_te (id integer PRIMARY KEY, tagpath varchar(255), scid integer,
  datatype integer, querymode integer, created bigint, retired bigint);
CREATE TABLE sqlth_partitions (pname varchar(255), drvid integer, start_time bigint,
  end_time bigint, blocksize integer, flags integer);
INSERT INTO sqlth_te SELECT i, 'TAG' || lpad(i::text, 4, '0'), 1, 1, 3, 0, NULL
  FROM generate_series(1, $tags) i;
DO \$\$
DECLARE month timestamptz; name text;
BEGIN
  FOR month IN SELECT generate_series(date_trunc('month', to_timestamp($from) AT TIME ZONE 'UTC'),
                                      to_timestamp($to) AT TIME ZONE 'UTC', interval '1 month')
                      AT TIME ZONE 'UTC' LOOP
    name := 'sqlt_data_1_' || to_char(month AT TIME ZONE 'UTC', 'YYYY_MM');
    EXECUTE format('CREATE TABLE %I (tagid integer, intvalue bigint, floatvalue double precision, '
                   'stringvalue varchar(255), datevalue timestamp, dataintegrity integer, '
                   't_stamp bigint, PRIMARY KEY (tagid, t_stamp))', name);
    INSERT INTO sqlth_partitions VALUES (name, 1, extract(epoch FROM month)::bigint * 1000,
      extract(epoch FROM month + interval '1 month')::bigint * 1000, 86400000, 0);
    EXECUTE format('INSERT INTO %I SELECT i, NULL, (50 + 40 * sin(s / 3600.0 + i))::real, NULL, NULL, 192, s::bigint * 1000 '
                   'FROM generate_series(1, $tags) i, generate_series(greatest($from, extract(epoch FROM \$1)::bigint), '
                   'least($to, extract(epoch FROM \$1 + interval ''1 month'')::bigint - 1), $step) s', name)
      USING month;
    EXECUTE format('ANALYZE %I', name);
  END LOOP;
END \$\$;
VACUUM;
SQL
}
settings() {  # DIR DB LAYOUT TAGS
  local dir=$1 db=$2 layout=$3 tags=$4
  mapfile -t names < <(seq -f 'TAG%04g' 1 "$tags")
  write_settings "$dir" "$(uri "${db}_$layout")" "${names[@]}"
  sed -i 's|^\(server=.*\)\r$|\1\r\nsource=source.ini\r|' "$dir/settings.ini"
  if [ "$layout" = a ]; then
    printf '[Samples]\ntable = history.samples\ntag = tag_id\ntime = ts\nvalue = value\nquality = status\n[Tags]\ntable = history.tags\nkey = id\nname = name\n' > "$dir/source.ini"
  else
    printf '[Samples]\nlayout = tag history\n' > "$dir/source.ini"
  fi
}

from_s=1518566400
to_s=1518825600
make_tables export 20 "$from_s" $((to_s - 1)) 1
settings "$out/quorvel_a" export a 20
settings "$out/quorvel_d" export d 20

# --- The export ----------------------------------------------------------------
day=86400
# Each tag's days, newest first; the older day leaves out the shared
# midnight, as Quorvel writes that sample once.
windows() {  # FUNCTION: called with TAG START END OPERATOR
  for ((i = 1; i <= 20; i++)); do
    for ((end = to_s; end > from_s; end -= day)); do
      "$1" "$i" $((end - day)) "$end" "$( [ "$end" -eq "$to_s" ] && echo '<=' || echo '<')"
    done
  done
}
floor_a_query() {
  echo "COPY (SELECT ts, value, status FROM history.samples WHERE tag_id = $1 AND ts >= to_timestamp($2)
  AND ts $4 to_timestamp($3) ORDER BY ts DESC) TO STDOUT;"
}
floor_d_query() {
  echo "COPY (SELECT t_stamp, floatvalue, dataintegrity FROM sqlt_data_1_2018_02 WHERE tagid = $1
  AND t_stamp >= $2000 AND t_stamp $4 $3000 ORDER BY t_stamp DESC) TO STDOUT;"
}
windows floor_a_query > "$out/floor_a.sql"
windows floor_d_query > "$out/floor_d.sql"
floor() {  # DB FILE
  "${pin[@]}" "$QUORVEL_PG_BINDIR/psql" -X -q -h "$QUORVEL_PG_HOST" -p "$QUORVEL_PG_PORT" \
    -U "$QUORVEL_PG_USER" -d "$1" -f "$2" >/dev/null
}
route_floor_a() { floor export_a "$out/floor_a.sql"; }
route_floor_d() { floor export_d "$out/floor_d.sql"; }
quorvel_in() {  # DIR
  rm -rf "$1/export" && mkdir -p "$1/export"
  (cd "$1" && "${pin2[@]}" "$bin/quorvel" settings.ini 201802140000 201802170000)
}
route_quorvel() { quorvel_in "$out/quorvel_a"; }
route_quorvel_d() { quorvel_in "$out/quorvel_d"; }

route_quorvel_a() { route_quorvel; }
for layout in a d; do
  if ! "route_quorvel_$layout"; then
    echo "quorvel cannot export layout $layout: $(tail -n 1 "$out/quorvel_$layout/quorvel.log" | tr -d '\r')"
    exit 1
  fi
done
routes=(floor_a quorvel floor_d quorvel_d)
run_routes "${routes[@]}"
rows=$(cat "$out/quorvel_a/export"/*.csv | grep -vc '^tagName' || true)
echo "export: $rows rows per layout"
route_table "$rows" "${routes[@]}"
echo "layout A / its floor: $(ratio "${med[quorvel]}" "${med[floor_a]}") (target <= 1.15;" \
  "fastest runs $(ratio "${fastest[quorvel]}" "${fastest[floor_a]}"))"
echo "layout D / its floor: $(ratio "${med[quorvel_d]}" "${med[floor_d]}") (target <= 1.3;" \
  "fastest runs $(ratio "${fastest[quorvel_d]}" "${fastest[floor_d]}"))"
for layout in a d; do
  rm -rf "$out/quorvel_$layout/export" && mkdir -p "$out/quorvel_$layout/export"
  echo "peak memory, layout $layout, 20 tags x 3 days: $(peak "$out/quorvel_$layout" "$bin/quorvel" \
    settings.ini 201802140000 201802170000)"
done

# --- One window of 5 million rows -----------------------------------------------
sql postgres -c "CREATE DATABASE window_a"
sql window_a <<SQL
CREATE TABLE readings (sensor text, t_us bigint, reading double precision);
INSERT INTO readings SELECT 'TAG0001', $from_s * 1000000::bigint + s::bigint * 17000, s FROM generate_series(0, 5000000) s;
CREATE INDEX ON readings (sensor, t_us);
VACUUM ANALYZE readings;
SQL
write_settings "$out/window" "$(uri window_a)" TAG0001
sed -i 's|^\(server=.*\)\r$|\1\r\nsource=source.ini\r|' "$out/window/settings.ini"
printf '[Samples]\ntable = readings\ntag = sensor\ntime = t_us\ntime unit = us\nvalue = reading\n' > "$out/window/source.ini"
echo "peak memory, one window of 5,000,001 rows: $(peak "$out/window" "$bin/quorvel" settings.ini 201802140000 201802150000)"

# --- Per-window cost: 2,000 tags, one sample per tag and day ------------------
make_tables queries 2000 1514808000 1519905600 86400
settings "$out/queries_a" queries a 2000
settings "$out/queries_d" queries d 2000
echo "per window, layout A, 2,000 tags x 60 days: $(query_cost "$out/queries_a" "$bin/quorvel"); target <= 50 us)"
echo "per window, layout D, 2,000 tags x 60 days: $(query_cost "$out/queries_d" "$bin/quorvel"); target <= 50 us)"
