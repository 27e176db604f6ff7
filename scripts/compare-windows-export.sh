#!/usr/bin/env bash
# Exports the same data with the Linux build and with the Windows build
# under Wine, each route in a folder of its own with the same settings, and
# compares: the export files byte for byte, the logs but for the paths, the
# date-times and the durations, the exit status. The routes:
#
#   archive    an archive file, in the zone Europe/Berlin (Wine gives its
#              programs the zone of TZ as Windows' own zone rules) over the
#              autumn change of 2018 with its repeated hour
#   server     a PostgreSQL server archive over TCP, the server's
#              certificate verified (sslmode=verify-full) and the password
#              taken from the password file: on Windows both from where
#              libpq looks there, %APPDATA%\postgresql\root.crt and
#              pgpass.conf; on Linux from PGSSLROOTCERT and PGPASSFILE
#   pg-tables  a plant's own tables on PostgreSQL through libpq
#   mariadb    a plant's own tables on MariaDB through ODBC
#   sqlite     a plant's own tables in a SQLite file through ODBC
#   service    the server archive named by a service of the service file
#              (%APPDATA%\postgresql\.pg_service.conf on Windows,
#              PGSERVICEFILE on Linux), with connectWait and answerWait
#   masked     the server archive with the password in its URI, masked
#   check      quorvel --check and quorvel-archive info --source on the
#              plant's tables: the same report
#   refused    a login the server refuses
#   stopped    the server archive's server stopped while a tag is read
#
# The plant's tables, columns and tags have names beyond ASCII and the
# ODBC routes text values beyond it. Under Wine, odbc32.dll hands the calls
# to the host's unixODBC and its Linux drivers (MariaDB Unicode, SQLite3),
# so the same drivers serve both builds, and a SQLite file is named by its
# Unix path; the Windows build's wide calls reach them as they would
# Windows' own driver manager.
#
#   scripts/compare-windows-export.sh [ROUTE...]   # all by default; after build/ and
#                                                  # build-windows/; run by test-windows.sh
#
# The servers are throw-away ones on 127.0.0.1 (scripts/pg-test-cluster.sh
# --tls, scripts/mariadb-test-server.sh), stopped at the end, also when a
# route fails. Without WINEPREFIX a prefix of its own is made. With
# KEEP_COMPARE=1 the folders of the runs are left for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-compare-XXXXXX")
pg_state="$work/postgres"
mariadb_state="$work/mariadb"
own_prefix=""
finish() {
  scripts/pg-test-cluster.sh stop "$pg_state" >/dev/null 2>&1 || true
  scripts/mariadb-test-server.sh stop "$mariadb_state" >/dev/null 2>&1 || true
  if [ -n "$own_prefix" ]; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$own_prefix"
  fi
  if [ -n "${KEEP_COMPARE:-}" ]; then echo "compare-windows-export: left in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine-XXXXXX")
  export WINEPREFIX="$own_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >/dev/null 2>&1
fi

routes=("$@")
all_routes=(archive server pg-tables mariadb sqlite service masked check refused stopped)
[ ${#routes[@]} -gt 0 ] || routes=("${all_routes[@]}")

fail() {
  echo "compare-windows-export: $*"
  exit 1
}

# libpq's own environment reaches neither build (Wine hands the Unix
# environment to its programs), nor does ODBC's.
clean_env=(env -u PGHOST -u PGHOSTADDR -u PGPORT -u PGDATABASE -u PGUSER -u PGPASSWORD
           -u PGPASSFILE -u PGSERVICE -u PGSERVICEFILE -u PGSYSCONFDIR -u PGSSLMODE
           -u PGSSLROOTCERT -u PGAPPNAME -u PGOPTIONS -u PGCONNECT_TIMEOUT -u ODBCINI
           -u ODBCSYSINI)
linux_env=()

# settings ROUTE SERVER [LINE...] <TAGS: quorvel.ini in ROUTE/linux and
# ROUTE/windows, the tags (one a line) from standard input, CR LF as
# Windows editors write it. fileEncoding=utf-8: the Windows build writes
# the files as Linux does (its default is the system's ANSI code page).
settings() {
  local route=$1 server=$2
  shift 2
  local tags count=0 line
  tags=$(cat)
  {
    printf '[General]\noutputDir=export\nfileEncoding=utf-8\n[Historian]\nserver=%s\n' "$server"
    for line in "$@"; do printf '%s\n' "$line"; done
    printf '[Tags]\nnumberOfTags=%s\n' "$(grep -c . <<<"$tags")"
    while IFS= read -r line; do
      count=$((count + 1))
      printf '%s Tag=%s\n' "$count" "$line"
    done <<<"$tags"
  } | sed 's/$/\r/' >"$work/$route.ini"
  mkdir -p "$work/$route/linux" "$work/$route/windows"
  cp "$work/$route.ini" "$work/$route/linux/quorvel.ini"
  cp "$work/$route.ini" "$work/$route/windows/quorvel.ini"
}

# quorvel_linux ROUTE ARG... and quorvel_windows ROUTE ARG...: quorvel in
# the route's folder, its exit status theirs. Wine makes file names in the
# Unix locale's character set: C.UTF-8 there, so that names beyond ASCII
# can be made at all (the program takes it for the C locale).
quorvel_linux() {
  local route=$1
  shift
  (cd "$work/$route/linux" && "${clean_env[@]}" "${linux_env[@]}" LC_ALL=C TZ="${zone:-UTC}" \
    "$root/build/quorvel" quorvel.ini "$@" >/dev/null 2>&1)
}
quorvel_windows() {
  local route=$1
  shift
  (cd "$work/$route/windows" && "${clean_env[@]}" LC_ALL=C.UTF-8 TZ="${zone:-UTC}" \
    wine "$root/build-windows/quorvel.exe" quorvel.ini "$@" </dev/null >/dev/null 2>&1)
}
# run_linux and run_windows: the same, the status in linux_status and
# windows_status.
run_linux() { linux_status=0; quorvel_linux "$@" || linux_status=$?; }
run_windows() { windows_status=0; quorvel_windows "$@" || windows_status=$?; }

# The log's lines: the level and the message, the current directory and
# the durations masked.
normalized() {
  sed -E 's/^([A-Z]+) +[0-9-]+ [0-9:]+ +/\1 /; s/^(DEBUG started in :).*/\1 DIR/;
          s/ [0-9.e-]+  seconds/ N seconds/g' "$1"
}

# The files by tag (their names begin with the moment they were made).
by_tag() {
  local f
  for f in "$1"/export/*.csv; do
    [ -e "$f" ] || continue
    printf '%s %s\n' "${f##*/????????_??????_}" "$f"
  done | sort
}

# compare ROUTE [MIN_FILES]: the two runs' exit status, files and logs.
compare() {
  local route=$1 least=${2:-1}
  local linux="$work/$route/linux" windows="$work/$route/windows"
  [ "$linux_status" = "$windows_status" ] ||
    fail "$route: exit status $linux_status on Linux, $windows_status on Windows"
  local linux_files windows_files
  linux_files=$(by_tag "$linux")
  windows_files=$(by_tag "$windows")
  if [ "$(cut -d' ' -f1 <<<"$linux_files")" != "$(cut -d' ' -f1 <<<"$windows_files")" ]; then
    diff <(cut -d' ' -f1 <<<"$linux_files") <(cut -d' ' -f1 <<<"$windows_files") || true
    fail "$route: the tags' files differ"
  fi
  local count=0 tag linux_file windows_file
  if [ -n "$linux_files" ]; then
    while read -r tag linux_file && read -r _ windows_file <&3; do
      cmp -s "$linux_file" "$windows_file" ||
        fail "$route: $tag differs between the Linux and the Windows export"
      count=$((count + 1))
    done <<<"$linux_files" 3<<<"$windows_files"
  fi
  [ "$count" -ge "$least" ] || fail "$route: $count export files, $least expected"
  if ! diff <(normalized "$linux/quorvel.log") <(normalized "$windows/quorvel.log"); then
    fail "$route: the logs differ (beyond paths, date-times and durations)"
  fi
  echo "compare-windows-export: $route: exit status $linux_status, $count export files and the logs are the same on Linux and Windows"
}

# --- The servers --------------------------------------------------------

# The fixtures' SQL is UTF-8 (the test cluster's sessions default to
# LATIN1).
psql_admin() {
  PGCLIENTENCODING=UTF8 "$QUORVEL_PG_BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -h "$QUORVEL_PG_HOST" -p "$QUORVEL_PG_PORT" \
    -U "$QUORVEL_PG_USER" "$@"
}

# A PostgreSQL cluster with TLS and the database plant, its server archive
# generated into it; the password and the root certificate where each
# build's libpq takes them.
start_postgres() {
  scripts/pg-test-cluster.sh start "$pg_state" --tls --owner $$ >/dev/null
  # shellcheck disable=SC1091 # written by pg-test-cluster.sh
  . "$pg_state/server.env"
  psql_admin -d postgres -c "CREATE DATABASE plant ENCODING 'UTF8' TEMPLATE template0"
  local socket_uri="postgresql://$QUORVEL_PG_USER@/plant?host=$QUORVEL_PG_HOST&port=$QUORVEL_PG_PORT"
  "$root/build/quorvel-archive" create "$socket_uri" >/dev/null
  "$root/build/quorvel-archive" generate "$socket_uri" --tags 6 --from 2018-02-14T00:00:00Z \
    --to 2018-02-17T00:00:00Z --interval 60 --seed 5 >/dev/null
  tcp_uri="postgresql://$QUORVEL_PG_USER@localhost:$QUORVEL_PG_PORT/plant?hostaddr=127.0.0.1"
  tcp_uri+="&sslmode=verify-full"
  local pgpass_line="localhost:$QUORVEL_PG_PORT:*:$QUORVEL_PG_USER:$QUORVEL_PG_PASSWORD"
  (umask 077 && echo "$pgpass_line" >"$work/pgpass")
  printf '[plant]\nhost=localhost\nhostaddr=127.0.0.1\nport=%s\ndbname=plant\nuser=%s\n' \
    "$QUORVEL_PG_PORT" "$QUORVEL_PG_USER" >"$work/pg_service.conf"
  printf 'sslmode=verify-full\n' >>"$work/pg_service.conf"
  linux_env=(PGPASSFILE="$work/pgpass" PGSSLROOTCERT="$QUORVEL_PG_TLS_ROOT"
             PGSERVICEFILE="$work/pg_service.conf")
  local appdata
  appdata=$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d '\r')
  appdata=$(winepath -u "$appdata" 2>/dev/null)
  mkdir -p "$appdata/postgresql"
  cp "$work/pgpass" "$appdata/postgresql/pgpass.conf"
  cp "$QUORVEL_PG_TLS_ROOT" "$appdata/postgresql/root.crt"
  cp "$work/pg_service.conf" "$appdata/postgresql/.pg_service.conf"
}

start_mariadb() {
  scripts/mariadb-test-server.sh start "$mariadb_state" --owner $$ >/dev/null
  # shellcheck disable=SC1091 # written by mariadb-test-server.sh
  . "$mariadb_state/server.env"
}

mariadb_admin() {
  mariadb --no-defaults --default-character-set=utf8mb4 -S "$QUORVEL_MARIADB_SOCKET" -u root "$@"
}

# The plant's tags: names beyond ASCII (Latin-1 and beyond it), and their
# values in the ODBC routes.
plant_tags=(FIC101.PV "Säule-7.TEMP" "Ofen-Ω.DRUCK")
plant_texts=("läuft" "Störung" "Ω-Alarm" "off")

# One row per sample, the tag's name in the row, times in epoch seconds.
plant_description() {
  printf '[Samples]\ntable = Meßwerte\ntag = Meßstelle\ntime = zeit\ntime unit = s\n'
  printf 'value = Wert\nquality = Güte\n'
}

# The rows of the plant's table, as SQL VALUES lists: a sample every 10
# minutes of 15 and 16 February 2018 for each tag, VALUE_SQL making its
# value from n.
plant_rows() {
  local value_sql=$1 tag n rows=""
  for tag in "${plant_tags[@]}"; do
    for ((n = 0; n < 288; n++)); do
      rows+="${rows:+,}('$tag', $((1518652800 + n * 600)), $(value_sql_of "$value_sql" "$n"), 192)"
    done
  done
  printf '%s' "$rows"
}
value_sql_of() {
  case $1 in
    number) printf '%s' "$(( ($2 * 37) % 1000 )).$(( ($2 * 13) % 100 ))" ;;
    text) printf "'%s'" "${plant_texts[$(($2 % ${#plant_texts[@]}))]}" ;;
  esac
}

for_each_side() {
  local side
  for side in linux windows; do "$@" "$side"; done
}

# --- The routes ---------------------------------------------------------

route_archive() {
  "$root/build/quorvel-archive" create "$work/plant.qva" >/dev/null
  "$root/build/quorvel-archive" generate "$work/plant.qva" --tags 12 --from 2018-10-26T00:00:00Z \
    --to 2018-10-30T00:00:00Z --interval 60 --seed 11 >/dev/null
  "$root/build/quorvel-archive" info "$work/plant.qva" --format ini | tr -d '\r' |
    sed -n 's/^[0-9]* Tag=//p' | { cat; echo not.in.archive; } |
    settings archive ../../plant.qva timezone=-60 daylightsavingtime=true
  zone=Europe/Berlin
  run_linux archive 201810270000 201810300000
  run_windows archive 201810270000 201810300000
  zone=UTC
  compare archive 12
}

server_tags() {
  psql_admin -A -t -d plant -c "SELECT name FROM quorvel.tag ORDER BY id"
}

route_server() {
  server_tags | settings server "$tcp_uri" connections=3
  run_linux server 201802140000 201802170000
  run_windows server 201802140000 201802170000
  compare server 6
  # --check and info --source say the same of it on both.
}

route_pg_tables() {
  psql_admin -d plant -c "CREATE TABLE \"Meßwerte\" (\"Meßstelle\" text, zeit bigint,
    \"Wert\" double precision, \"Güte\" integer, PRIMARY KEY (\"Meßstelle\", zeit));
    INSERT INTO \"Meßwerte\" VALUES $(plant_rows number)"
  printf '%s\n' "${plant_tags[@]}" | settings pg-tables "$tcp_uri" source=../../plant-pg.ini
  plant_description >"$work/plant-pg.ini"
  run_linux pg-tables 201802150000 201802170000
  run_windows pg-tables 201802150000 201802170000
  compare pg-tables 3
}

route_mariadb() {
  start_mariadb
  mariadb_admin -e "CREATE DATABASE plant CHARACTER SET utf8mb4;
    CREATE TABLE plant.Meßwerte (Meßstelle VARCHAR(40), zeit BIGINT, Wert VARCHAR(40),
      Güte INT, PRIMARY KEY (Meßstelle, zeit));
    INSERT INTO plant.Meßwerte VALUES $(plant_rows text);"
  local server="odbc:Driver={MariaDB Unicode};Server=127.0.0.1;Port=$QUORVEL_MARIADB_PORT;Database=plant"
  printf '%s\n' "${plant_tags[@]}" | settings mariadb "$server" source=../../plant-odbc.ini \
    "userName=$QUORVEL_MARIADB_USER" "passWord=$QUORVEL_MARIADB_PASSWORD"
  plant_description >"$work/plant-odbc.ini"
  run_linux mariadb 201802150000 201802170000
  run_windows mariadb 201802150000 201802170000
  compare mariadb 3
  grep -q "Störung" "$work"/mariadb/windows/export/*Säule-7.TEMP.csv ||
    fail "mariadb: the text values beyond ASCII did not arrive"
}

route_sqlite() {
  sqlite3 "$work/plant.db" "CREATE TABLE Meßwerte (Meßstelle TEXT, zeit INTEGER, Wert TEXT,
    Güte INTEGER, PRIMARY KEY (Meßstelle, zeit)); INSERT INTO Meßwerte VALUES $(plant_rows text);"
  printf '%s\n' "${plant_tags[@]}" |
    settings sqlite "odbc:Driver={SQLite3};Database=$work/plant.db" source=../../plant-odbc.ini
  plant_description >"$work/plant-odbc.ini"
  run_linux sqlite 201802150000 201802170000
  run_windows sqlite 201802150000 201802170000
  compare sqlite 3
}

# Each build in turn reads the server archive while a session holds a
# lock on February's samples, and the server stops once the run waits
# for it: both end with the same ERROR line and status 1.
# The cluster's server, stopped and started again on its port as its
# owner (pg-test-cluster.sh's watchdog still stops it at the end).
pg_ctl_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$QUORVEL_PG_BINDIR/pg_ctl" -D "$QUORVEL_PG_DATA" "$@"
  else
    "$QUORVEL_PG_BINDIR/pg_ctl" -D "$QUORVEL_PG_DATA" "$@"
  fi
}

route_stopped() {
  local side run_pid holder waited status
  server_tags | settings stopped "$tcp_uri"
  for side in linux windows; do
    [ "$side" = linux ] || pg_ctl_as_owner -l "$QUORVEL_PG_HOST/server.log" -w -t 60 \
      -o "-p $QUORVEL_PG_PORT -k $QUORVEL_PG_HOST" start >/dev/null
    psql_admin -d plant -c "BEGIN; LOCK TABLE quorvel.sample_2018_02 IN ACCESS EXCLUSIVE MODE;
      SELECT pg_sleep(600)" >/dev/null 2>&1 &
    holder=$!
    "quorvel_$side" stopped 201802140000 201802170000 &
    run_pid=$!
    waited=0
    until [ "$(psql_admin -A -t -d plant -c "SELECT count(*) FROM pg_stat_activity
             WHERE wait_event_type = 'Lock' AND datname = 'plant'")" -ge 1 ]; do
      sleep 0.2
      waited=$((waited + 1))
      [ "$waited" -lt 300 ] || fail "stopped: the $side run never came to wait for the lock"
    done
    pg_ctl_as_owner -m fast -w stop >/dev/null
    wait "$holder" || true
    status=0
    wait "$run_pid" || status=$?
    printf -v "${side}_status" '%s' "$status"
  done
  compare stopped 0
  [ "$linux_status" = 1 ] || fail "stopped: the run did not fail"
  grep -q "terminating connection due to administrator command" "$work/stopped/windows/quorvel.log" ||
    fail "stopped: the log does not give the server's reason"
}

route_service() {
  server_tags | settings service "postgresql:///?service=plant" connections=2 connectWait=20 \
    answerWait=60
  run_linux service 201802140000 201802170000
  run_windows service 201802140000 201802170000
  compare service 6
}

route_masked() {
  local uri="postgresql://$QUORVEL_PG_USER:$QUORVEL_PG_PASSWORD@localhost:$QUORVEL_PG_PORT/plant"
  server_tags | settings masked "$uri?hostaddr=127.0.0.1&sslmode=verify-full"
  run_linux masked 201802140000 201802150000
  run_windows masked 201802140000 201802150000
  compare masked 6
  ! grep -q "$QUORVEL_PG_PASSWORD" "$work/masked/windows/quorvel.log" ||
    fail "masked: the password is in the log"
}

# tool_both ROUTE PROGRAM ARG...: PROGRAM (quorvel or quorvel-archive) of
# each build in the route's folder, its standard output and exit status
# compared, CR LF as LF.
tool_both() {
  local route=$1 program=$2
  shift 2
  local linux_out windows_out
  linux_status=0
  windows_status=0
  linux_out=$(cd "$work/$route/linux" && "${clean_env[@]}" "${linux_env[@]}" LC_ALL=C TZ=UTC \
    "$root/build/$program" "$@" 2>&1) || linux_status=$?
  windows_out=$(cd "$work/$route/windows" && "${clean_env[@]}" LC_ALL=C.UTF-8 TZ=UTC \
    wine "$root/build-windows/$program.exe" "$@" </dev/null 2>&1 | tr -d '\r') ||
    windows_status=$?
  [ "$linux_status" = "$windows_status" ] ||
    fail "$route: $program $*: exit status $linux_status on Linux, $windows_status on Windows"
  # The current directory (and the folders the run would write to) aside.
  local here="s/(started in *: ).*/\1DIR/"
  if ! diff <(sed -E "$here" <<<"$linux_out") <(sed -E "$here" <<<"$windows_out"); then
    fail "$route: $program $* says other things on Linux and on Windows"
  fi
  echo "compare-windows-export: $route: $program $1: exit status $linux_status, the same report on Linux and Windows"
}

# The plant's tables through libpq and through ODBC, checked, and the
# source's tags listed.
route_check() {
  [ -f "$work/pg-tables/linux/quorvel.ini" ] || route_pg_tables
  [ -f "$work/mariadb/linux/quorvel.ini" ] || route_mariadb
  tool_both pg-tables quorvel --check quorvel.ini 201802150000 201802170000
  tool_both mariadb quorvel --check quorvel.ini 201802150000 201802170000
  tool_both pg-tables quorvel-archive info --source ../../plant-pg.ini "$tcp_uri" --tags
}

route_refused() {
  server_tags | settings refused "$tcp_uri" "passWord=not-the-password"
  run_linux refused 201802140000 201802150000
  run_windows refused 201802140000 201802150000
  compare refused 0
  [ "$linux_status" = 1 ] || fail "refused: the run did not fail"
  grep -q "password authentication failed" "$work/refused/windows/quorvel.log" ||
    fail "refused: the log does not say why"
}

needs_postgres=0
for route in "${routes[@]}"; do
  case $route in
    archive | mariadb | sqlite) ;;
    server | pg-tables | service | masked | check | refused | stopped) needs_postgres=1 ;;
    *) fail "unknown route '$route'; the routes: ${all_routes[*]}" ;;
  esac
done
[ "$needs_postgres" = 0 ] || start_postgres
for route in "${routes[@]}"; do
  "route_${route//-/_}"
done
