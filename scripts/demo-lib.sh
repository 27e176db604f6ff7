# Shared by the demo scripts (sourced, not run).

# Writes DEMO/quorvel.ini for the archive SERVER, with the tags whose names
# come on standard input, one a line, and a bias that makes the export's
# days this host's days (shown time is UTC minus the bias).
write_demo_settings() {
  local demo=$1 server=$2
  local offset sign minutes bias
  offset=$(date +%z)                       # +hhmm or -hhmm
  sign=${offset:0:1}
  minutes=$((10#${offset:1:2} * 60 + 10#${offset:3:2}))
  [ "$sign" = "+" ] && bias=$((-minutes)) || bias=$minutes
  {
    printf '[General]\r\noutputDir=export\r\n\r\n'
    printf '[Historian]\r\nserver=%s\r\ntimezone=%s\r\ndaylightsavingtime=false\r\n' "$server" "$bias"
    printf '\r\n'
    printf '[Tags]\r\n'
    local i=0 name
    while IFS= read -r name; do
      i=$((i + 1))
      printf '%d Tag=%s\r\n' "$i" "$name"
    done
    printf 'numberOfTags=%d\r\n' "$i"
  } > "$demo/quorvel.ini"
}

# Runs quorvel without arguments in DEMO, as a nightly run would, and tells
# where the log and the files are, how many rows were written and how the
# run ended; returns quorvel's exit status.
run_demo_export() {
  local demo=$1 quorvel=$2
  local status=0 files rows=0
  (cd "$demo" && "$quorvel") || status=$?
  files=$(find "$demo/export" -maxdepth 1 -name '*.csv' 2>/dev/null | wc -l)
  if [ "$files" -gt 0 ]; then
    rows=$(cat "$demo/export"/*.csv | grep -vc '^tagName, TimeStamp, Value, Quality' || true)
  fi
  echo "log:          $demo/quorvel.log"
  echo "export files: $demo/export ($files files, $rows rows)"
  echo "last line:    $(tail -n 1 "$demo/quorvel.log" | tr -d '\r')"
  echo "exit status:  $status"
  return "$status"
}

# Builds quorvel and quorvel-archive in ROOT/build, saying so first: the
# build prints nothing and takes about a minute the first time.
build_demo_programs() {
  local root=$1
  echo "building Quorvel (about a minute the first time)..."
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target quorvel quorvel-archive >/dev/null
}

# Starts a throw-away PostgreSQL server of ROOT's scripts/pg-test-cluster.sh
# (a cluster of its own in a temporary directory, run as the `postgres`
# user when this runs as root, stopped by a watchdog should the script be
# killed) and reads its server.env; stop_server stops it and removes its
# directory, also on exit when a step fails. psql_as_admin runs psql as the
# server's administrator, stopping at the first error.
start_demo_server() {
  demo_root=$1
  state=$(mktemp -d)
  trap stop_server EXIT
  "$demo_root/scripts/pg-test-cluster.sh" start "$state" --owner $$ >/dev/null
  . "$state/server.env"
}
stop_server() {
  "$demo_root/scripts/pg-test-cluster.sh" stop "$state" || true
  rm -rf "$state"
}
psql_as_admin() {
  "$QUORVEL_PG_BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -h "$QUORVEL_PG_HOST" \
    -p "$QUORVEL_PG_PORT" -U "$QUORVEL_PG_USER" "$@"
}
