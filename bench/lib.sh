# Shared by the benchmark scripts (sourced, not run).

# die, as_owner (a command as the owner of the PostgreSQL test server),
# read_state.
test_server_name=$(basename "$0" .sh)
test_server_owner=postgres
# shellcheck source=scripts/lib/test-server.sh
. "$root/scripts/lib/test-server.sh"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

write_settings() {  # DIR ARCHIVE TAGS...
  local dir=$1 arch=$2
  shift 2
  mkdir -p "$dir/export"
  {
    printf '[General]\r\noutputDir=export\r\n[Historian]\r\nserver=%s\r\n' "$arch"
    printf 'samplingMode=RawByTime\r\n[Tags]\r\nnumberOfTags=%d\r\n' "$#"
    local i=0
    for t in "$@"; do i=$((i + 1)); printf '%d Tag=%s\r\n' "$i" "$t"; done
  } > "$dir/settings.ini"
}

# Peak resident memory of a run, and the same without the archive's pages
# that SQLite maps from the file (RssFile: they belong to the page cache and
# are given back under pressure). Usage: peak DIR COMMAND...
peak() {
  local dir=$1
  shift
  (cd "$dir" && exec "$@") >/dev/null 2>&1 &
  local pid=$! rss=0 anon=0 line
  while kill -0 "$pid" 2>/dev/null; do
    if [ -r "/proc/$pid/status" ]; then
      # The process may end between the test and the read.
      { while read -r line; do
        case $line in
          VmHWM:*) set -- $line; [ "$2" -gt "$rss" ] && rss=$2 ;;
          RssAnon:*) set -- $line; [ "$2" -gt "$anon" ] && anon=$2 ;;
        esac
      done < "/proc/$pid/status"; } 2>/dev/null || true
    fi
    sleep 0.01
  done
  wait "$pid" || true
  echo "$rss KiB resident, $anon KiB without the mapped archive pages"
}

# The cost per query beyond its rows: Quorvel over many days (FROM to
# LONG_TO) and over one day (FROM to SHORT_TO) of tags with one sample a day
# (settings.ini in DIR); the difference is QUERIES more queries (file
# creation and sync per tag cancel out). By default 2,000 tags over 60 days
# against 1 day: 118,000 queries. Prints "N us (all windows A s, one day
# B s". Uses runs and pin.
query_cost() {  # DIR QUORVEL [FROM LONG_TO SHORT_TO QUERIES]
  local dir=$1 quorvel=$2 from=${3:-201801010000} long_to=${4:-201803020000}
  local short_to=${5:-201801020000} queries=${6:-118000} long=() short=() t0 t1 i m_long m_short
  for ((i = 1; i <= runs; i++)); do
    rm -rf "$dir/export" && mkdir -p "$dir/export"
    t0=$(now); (cd "$dir" && "${pin[@]}" "$quorvel" settings.ini "$from" "$long_to"); t1=$(now)
    long+=("$(calc "$t1 - $t0")")
    rm -rf "$dir/export" && mkdir -p "$dir/export"
    t0=$(now); (cd "$dir" && "${pin[@]}" "$quorvel" settings.ini "$from" "$short_to"); t1=$(now)
    short+=("$(calc "$t1 - $t0")")
  done
  m_long=$(printf '%s\n' "${long[@]}" | median)
  m_short=$(printf '%s\n' "${short[@]}" | median)
  echo "$(calc "($m_long - $m_short) / $queries * 1000000" | cut -c1-5) us (all windows ${m_long} s, one day ${m_short} s"
}

# Runs each route (the function route_NAME) `runs` times, alternating,
# and adds the seconds of each run to `times`.
declare -A times
run_routes() {  # ROUTE...
  local i r t0 t1
  for ((i = 1; i <= runs; i++)); do
    for r in "$@"; do
      # Each route starts with no dirty pages left by the one before: routes
      # that do not sync leave hundreds of MB for the disk, and another
      # route's syncs would wait for them.
      # What a route needs before it runs (emptying its output, say) is
      # done by prepare_NAME, outside the timing.
      if declare -F "prepare_$r" >/dev/null; then "prepare_$r"; fi
      sync
      t0=$(now); "route_$r"; t1=$(now)
      times[$r]+="$(calc "$t1 - $t0") "
    done
  done
}

# The table of routes from the run times in `times` (route -> the seconds
# of each run, separated by blanks): median, fastest, rows per second and
# the ratio to Quorvel's median. Leaves the medians and fastest runs in
# `med` and `fastest`.
declare -A med fastest
route_table() {  # ROWS ROUTE...
  local rows=$1 r
  shift
  printf '%-14s %10s %10s %12s %10s\n' route "median s" "fastest s" "rows/s" "ratio"
  for r in "$@"; do
    med[$r]=$(echo "${times[$r]}" | tr ' ' '\n' | grep . | median)
    fastest[$r]=$(echo "${times[$r]}" | tr ' ' '\n' | grep . | sort -g | head -n 1)
  done
  for r in "$@"; do
    printf '%-14s %10.3f %10.3f %12.0f %10.2f\n' "$r" "${med[$r]}" "${fastest[$r]}" \
      "$(calc "$rows / ${med[$r]}")" "$(calc "${med[$r]} / ${med[quorvel]}")"
  done
}
# Medians are the measure; the fastest runs show how much of a difference
# is the noise of a shared machine.
ratio() { calc "$1 / $2" | cut -c1-5; }

# How many compilers a benchmark's build runs at once, in `jobs`: JOBS,
# by default and at most as many as the cores the caller may use (nproc
# counts those a taskset leaves it), so that a shared machine can keep
# cores for others.
set_build_jobs() {
  local cores
  cores=$(nproc)
  jobs=${JOBS:-$cores}
  case "$jobs" in
    '' | *[!0-9]* | 0) die "JOBS=$jobs: give the number of compilers to run at once (1 to $cores)" ;;
  esac
  [ "$jobs" -le "$cores" ] || jobs=$cores
}

# Builds the given targets of the optimised benchmark build (build-bench/,
# without tests) with `jobs` compilers (set_build_jobs) and sets `bin` to
# its folder.
build_bench() {  # TARGET...
  set_build_jobs
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON \
    -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench" -j"$jobs" --target "$@" >/dev/null
  bin=$root/build-bench
}

# A throw-away local PostgreSQL server (scripts/pg-test-cluster.sh) with its
# state in STATE, stopped when the calling script exits, restarted with the
# given server settings (NAME=VALUE, set by ALTER SYSTEM). With sql
# DATABASE ARGS... (psql that stops at the first error) and uri DATABASE
# (the database on the server's socket).
start_bench_server() {  # STATE NAME=VALUE...
  local state=$1 setting
  shift
  trap '"$root/scripts/pg-test-cluster.sh" stop "'"$state"'" || true' EXIT
  "$root/scripts/pg-test-cluster.sh" start "$state" --owner $$ >/dev/null
  read_state "$state" || die "the PostgreSQL test server left no $state/server.env"
  local alter=()
  for setting in "$@"; do alter+=(-c "ALTER SYSTEM SET ${setting%%=*} = '${setting#*=}'"); done
  if [ ${#alter[@]} -gt 0 ]; then
    sql postgres "${alter[@]}"
    as_owner "$QUORVEL_PG_BINDIR/pg_ctl" -D "$QUORVEL_PG_DATA" -w restart >/dev/null
  fi
}
sql() {  # DATABASE ARGS...
  local db=$1
  shift
  "$QUORVEL_PG_BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -h "$QUORVEL_PG_HOST" -p "$QUORVEL_PG_PORT" \
    -U "$QUORVEL_PG_USER" -d "$db" "$@"
}
uri() { echo "postgresql://$QUORVEL_PG_USER@/$1?host=$QUORVEL_PG_HOST&port=$QUORVEL_PG_PORT"; }
