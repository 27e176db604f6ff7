#!/usr/bin/env bash
# Starts and stops a throw-away InfluxDB 1.x server for the tests.
#
#   influxdb-test-server.sh start STATE_DIR [--owner PID] [--tls]
#   influxdb-test-server.sh stop STATE_DIR
#
# `start` writes a configuration into a fresh directory under /tmp (the
# server's meta, data and WAL directories live there), runs
# `influxd run -config FILE` with its HTTP API and its RPC service bound to
# free loopback ports, makes an admin user (authentication is on, so that
# the login tests see the server refuse) and writes what a test needs to
# reach it into STATE_DIR/server.env, one NAME=VALUE a line:
#
#   QUORVEL_INFLUXDB_PORT      the HTTP port on 127.0.0.1
#   QUORVEL_INFLUXDB_USER      an admin user
#   QUORVEL_INFLUXDB_PASSWORD  its password
#   QUORVEL_INFLUXDB_ROOT      the server's directory; its pid in influxd.pid
#   QUORVEL_INFLUXDB_TLS_ROOT  with --tls: the server's self-signed certificate,
#                              the root a client verifies it with (it names
#                              localhost, not 127.0.0.1)
#
# `--tls` makes that certificate with the openssl program and serves HTTPS
# only.
#
# A server left behind by an earlier run in STATE_DIR is stopped first. A
# watchdog stops the server and removes its directory as soon as the owner
# process ends (by default the caller: CTest, a test, a shell), so a crashed
# or killed run leaves no server behind. Debian's influxdb package may run
# a system server on port 8086: it is never used.
set -euo pipefail

user=qtest

test_server_name=influxdb-test-server
test_server_owner=nobody
# shellcheck source=scripts/lib/test-server.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/test-server.sh"

# Stops the server of the pid file in `root` and waits for it.
stop_server() { stop_pid_file "$1/influxd.pid"; }

stop() {
  local state=$1
  (
    read_state "$state" || exit 0
    if [ -n "${QUORVEL_INFLUXDB_WATCHDOG:-}" ]; then
      kill "$QUORVEL_INFLUXDB_WATCHDOG" 2>/dev/null || true
    fi
    case "$QUORVEL_INFLUXDB_ROOT" in
      /tmp/qinflux.*)
        stop_server "$QUORVEL_INFLUXDB_ROOT"
        rm -rf "$QUORVEL_INFLUXDB_ROOT"
        ;;
    esac
  )
  rm -f "$state/server.env"
}

# The configuration of a server on HTTP port PORT and RPC port PORT+1: only
# what differs from influxd's defaults (`influxd config` prints them all).
write_config() {  # PORT
  cat >"$root/influxdb.conf" <<EOF
reporting-enabled = false
bind-address = "127.0.0.1:$(($1 + 1))"
[meta]
  dir = "$root/meta"
  logging-enabled = false
[data]
  dir = "$root/data"
  wal-dir = "$root/wal"
  query-log-enabled = false
  index-version = "inmem"
[monitor]
  store-enabled = false
[subscriber]
  enabled = false
[continuous_queries]
  enabled = false
[http]
  bind-address = "127.0.0.1:$1"
  auth-enabled = true
  log-enabled = false
  pprof-enabled = false$https
[logging]
  level = "warn"
  suppress-logo = true
EOF
}

# Starts influxd on PORT (HTTP) and PORT+1 (RPC) and waits until it
# answers; a start that fails is stopped again, its log left for the caller.
start_server() {  # PORT
  local ready=0 pid
  rm -f "$root/server.log"
  write_config "$1"
  as_owner /usr/bin/influxd run -config "$root/influxdb.conf" -pidfile "$root/influxd.pid" \
    </dev/null >"$root/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    if curl -sf -o /dev/null "${ping[@]}" "$scheme://localhost:$1/ping"; then
      ready=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ $ready = 1 ] && return 0
  stop_server "$root"
  return 1
}

start() {
  local state=$1 owner=$2 tls=$3
  mkdir -p "$state"
  stop "$state"
  [ -x /usr/bin/influxd ] || die "no influxd (scripts/install-deps.sh installs influxdb)"
  command -v curl >/dev/null || die "no curl (scripts/install-deps.sh installs curl)"

  local root password
  root=$(mktemp -d /tmp/qinflux.XXXXXX)
  chmod 755 "$root"
  if [ "$(id -u)" -eq 0 ]; then chown nobody: "$root"; fi
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')

  https="" scheme=http ping=()
  if [ "$tls" = 1 ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
      -addext subjectAltName=DNS:localhost -keyout "$root/server.key" -out "$root/server.crt" \
      >/dev/null 2>&1 || { rm -rf "$root"; die "openssl cannot make the certificate"; }
    if [ "$(id -u)" -eq 0 ]; then chown nobody: "$root/server.key"; fi
    https="
  https-enabled = true
  https-certificate = \"$root/server.crt\"
  https-private-key = \"$root/server.key\""
    scheme=https
    ping=(--cacert "$root/server.crt")
  fi

  local port
  start_on_free_port start_server "$root/server.log" 'address already in use' ||
    { rm -rf "$root"; die "the server did not start"; }

  # With authentication on and no user yet, the server takes the first
  # admin user from anyone.
  curl -sf -o /dev/null "${ping[@]}" "$scheme://localhost:$port/query" \
    --data-urlencode "q=CREATE USER $user WITH PASSWORD '$password' WITH ALL PRIVILEGES" ||
    { stop_server "$root"; rm -rf "$root"; die "cannot make the test user"; }

  local watchdog
  start_watchdog "$owner" "$root" '
    state=$1
    if [ -f "$root/influxd.pid" ]; then
      kill -CONT "$(cat "$root/influxd.pid")" 2>/dev/null
      kill -9 "$(cat "$root/influxd.pid")" 2>/dev/null
    fi
    rm -rf "$root"
    if grep -qxF "QUORVEL_INFLUXDB_ROOT=$root" "$state/server.env" 2>/dev/null; then
      rm -f "$state/server.env"
    fi' "$state"

  umask 077
  cat >"$state/server.env.new" <<EOF
QUORVEL_INFLUXDB_PORT=$port
QUORVEL_INFLUXDB_USER=$user
QUORVEL_INFLUXDB_PASSWORD=$password
QUORVEL_INFLUXDB_ROOT=$root
QUORVEL_INFLUXDB_WATCHDOG=$watchdog
EOF
  if [ "$tls" = 1 ]; then echo "QUORVEL_INFLUXDB_TLS_ROOT=$root/server.crt" >>"$state/server.env.new"; fi
  mv "$state/server.env.new" "$state/server.env"
  echo "influxdb-test-server: InfluxDB on 127.0.0.1 port $port (state in $state/server.env)"
}

command=${1:-}
state=${2:-}
[ -n "$command" ] && [ -n "$state" ] || die "usage: influxdb-test-server.sh start|stop STATE_DIR [--owner PID]"
shift 2
owner=$PPID
tls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --owner) owner=$2; shift 2 ;;
    --tls) tls=1; shift ;;
    *) die "unknown option $1" ;;
  esac
done

case "$command" in
  start) start "$state" "$owner" "$tls" ;;
  stop) stop "$state" ;;
  *) die "unknown command $command (start or stop)" ;;
esac
