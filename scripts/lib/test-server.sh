# What the throw-away test servers' scripts share (sourced, not run):
# scripts/pg-test-cluster.sh, scripts/mariadb-test-server.sh,
# scripts/influxdb-test-server.sh and the benchmarks' bench/lib.sh. The sourcing script sets
#
#   test_server_name   the name its errors start with (die)
#   test_server_owner  the user its server runs as when it runs as root
#                      (as_owner): root may not run a database server

# Prints an error and ends the script.
die() {
  echo "${test_server_name:-test-server}: $*" >&2
  exit 1
}

# Runs a server program as the user the server belongs to.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$test_server_owner" -- "$@"
  else
    "$@"
  fi
}

# Reads the NAME=VALUE lines a start wrote into STATE_DIR/server.env; fails
# when there are none.
read_state() {  # STATE_DIR
  local file=$1/server.env
  [ -f "$file" ] || return 1
  # shellcheck disable=SC1090
  . "$file"
}

# Stops the server whose pid PID_FILE holds and waits up to 30 seconds for
# it to end, then kills it.
stop_pid_file() {  # PID_FILE
  local pid
  [ -f "$1" ] || return 0
  pid=$(cat "$1")
  # A server a test stopped with SIGSTOP ends only once it runs again.
  kill -CONT "$pid" 2>/dev/null || true
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    # Ended, and waiting for runuser to take its exit status.
    [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" = Z ] && return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# Runs START PORT with a random free port until it succeeds, and leaves
# that port in `port`. A port taken meanwhile fails a start, and the next
# try takes another: a start that fails while LOG matches BUSY (a basic
# regular expression) is retried, up to ten tries. Any other failure
# prints LOG and fails.
start_on_free_port() {  # START LOG BUSY
  local start=$1 log=$2 busy=$3 tries=0
  while :; do
    port=$((20000 + RANDOM % 40000))
    if "$start" "$port"; then return 0; fi
    tries=$((tries + 1))
    if [ $tries -ge 10 ] || ! grep -q "$busy" "$log" 2>/dev/null; then
      cat "$log" >&2 || true
      return 1
    fi
  done
}

# Starts the watchdog of a server: once the process OWNER has ended (or
# the server's directory ROOT is gone) it runs CLEANUP, a shell script
# that gets ARGS as $1, $2... It leaves the session and the caller's
# output, so that CTest does not wait for it. Leaves its pid in `watchdog`.
start_watchdog() {  # OWNER ROOT CLEANUP ARGS...
  local owner=$1 root=$2 cleanup=$3
  shift 3
  setsid bash -c '
    owner=$1 root=$2
    while kill -0 "$owner" 2>/dev/null && [ -d "$root" ]; do sleep 1; done
    shift 2
    '"$cleanup" watchdog "$owner" "$root" "$@" </dev/null >/dev/null 2>&1 &
  watchdog=$!
}
