#!/usr/bin/env bash
# Starts and stops a throw-away MariaDB server for the tests.
#
#   mariadb-test-server.sh start STATE_DIR [--owner PID]
#   mariadb-test-server.sh stop STATE_DIR
#
# `start` makes a new data directory in a fresh directory under /tmp (the
# Unix socket lives there), starts mariadbd on it on a free loopback port
# and writes what a test needs to reach it into STATE_DIR/server.env, one
# NAME=VALUE a line:
#
#   QUORVEL_MARIADB_SOCKET    the socket (root logs in there without a password)
#   QUORVEL_MARIADB_PORT      the port on 127.0.0.1
#   QUORVEL_MARIADB_USER      a user with every right, for 127.0.0.1
#   QUORVEL_MARIADB_PASSWORD  its password
#
# A server left behind by an earlier run in STATE_DIR is stopped first. A
# watchdog stops the server and removes its directory as soon as the owner
# process ends (by default the caller: CTest, a shell), so a crashed or
# killed run leaves no server behind.
#
# The server runs as the user running this script, or as `nobody` when that
# is root. Its session defaults differ from what a client expects (time zone
# -05:00, a case- and accent-insensitive collation), so that a client that
# does not pin its own session shows it.
set -euo pipefail

user=qtest

test_server_name=mariadb-test-server
test_server_owner=nobody
# shellcheck source=scripts/lib/test-server.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/test-server.sh"

# Stops the server of the pid file in `root` and waits for it.
stop_server() { stop_pid_file "$1/mariadbd.pid"; }

stop() {
  local state=$1
  (
    read_state "$state" || exit 0
    if [ -n "${QUORVEL_MARIADB_WATCHDOG:-}" ]; then
      kill "$QUORVEL_MARIADB_WATCHDOG" 2>/dev/null || true
    fi
    case "$QUORVEL_MARIADB_ROOT" in
      /tmp/qmdb.*)
        stop_server "$QUORVEL_MARIADB_ROOT"
        rm -rf "$QUORVEL_MARIADB_ROOT"
        ;;
    esac
  )
  rm -f "$state/server.env"
}

# Starts mariadbd on the data directory in `root` on PORT and waits until
# it answers; a start that fails is stopped again, its log left for the
# caller. A log of an earlier try goes first.
start_server() {  # PORT
  local ready=0
  rm -f "$root/server.log"
  as_owner /usr/sbin/mariadbd --no-defaults --datadir="$root/data" --socket="$root/s.sock" \
    --port="$1" --bind-address=127.0.0.1 --pid-file="$root/mariadbd.pid" --tmpdir="$root/tmp" \
    --log-error="$root/server.log" --skip-log-bin --innodb-buffer-pool-size=32M \
    --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 --skip-name-resolve \
    --max-connections=60 --default-time-zone=-05:00 --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if [ -S "$root/s.sock" ] && mariadb --no-defaults -S "$root/s.sock" -u root -e 'SELECT 1' \
      >/dev/null 2>&1; then
      ready=1
      break
    fi
    grep -q 'Do you already have another server running\|Can.t start server' \
      "$root/server.log" 2>/dev/null && break
    sleep 0.1
  done
  [ $ready = 1 ] && return 0
  stop_server "$root"
  return 1
}

start() {
  local state=$1 owner=$2
  mkdir -p "$state"
  stop "$state"
  command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] ||
    die "no mariadbd (scripts/install-deps.sh installs mariadb-server-core)"

  local root password
  root=$(mktemp -d /tmp/qmdb.XXXXXX)
  chmod 755 "$root"
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  # Its temporary tables go to a directory of its own too, also while the
  # system tables are made: servers installed at once in /tmp take each
  # other's temporary tables.
  mkdir "$root/tmp"
  if [ "$(id -u)" -eq 0 ]; then chown nobody: "$root" "$root/tmp"; fi
  as_owner mariadb-install-db --no-defaults --datadir="$root/data" --tmpdir="$root/tmp" \
    --auth-root-authentication-method=normal --skip-test-db >"$root/install.log" 2>&1 ||
    { cat "$root/install.log" >&2; rm -rf "$root"; die "mariadb-install-db failed"; }

  local port
  start_on_free_port start_server "$root/server.log" 'another server running\|Address already in use' ||
    { rm -rf "$root"; die "the server did not start"; }

  mariadb --no-defaults -S "$root/s.sock" -u root -e "
    CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
    GRANT ALL ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;" ||
    { stop_server "$root"; rm -rf "$root"; die "cannot make the test user"; }

  local watchdog
  start_watchdog "$owner" "$root" '
    state=$1
    if [ -f "$root/mariadbd.pid" ]; then kill -9 "$(cat "$root/mariadbd.pid")" 2>/dev/null; fi
    rm -rf "$root"
    if grep -qxF "QUORVEL_MARIADB_ROOT=$root" "$state/server.env" 2>/dev/null; then
      rm -f "$state/server.env"
    fi' "$state"

  umask 077
  cat >"$state/server.env.new" <<EOF
QUORVEL_MARIADB_SOCKET=$root/s.sock
QUORVEL_MARIADB_PORT=$port
QUORVEL_MARIADB_USER=$user
QUORVEL_MARIADB_PASSWORD=$password
QUORVEL_MARIADB_ROOT=$root
QUORVEL_MARIADB_WATCHDOG=$watchdog
EOF
  mv "$state/server.env.new" "$state/server.env"
  echo "mariadb-test-server: MariaDB on $root/s.sock and 127.0.0.1 port $port (state in $state/server.env)"
}

command=${1:-}
state=${2:-}
[ -n "$command" ] && [ -n "$state" ] || die "usage: mariadb-test-server.sh start|stop STATE_DIR [--owner PID]"
shift 2
owner=$PPID
while [ $# -gt 0 ]; do
  case "$1" in
    --owner) owner=$2; shift 2 ;;
    *) die "unknown option $1" ;;
  esac
done

case "$command" in
  start) start "$state" "$owner" ;;
  stop) stop "$state" ;;
  *) die "unknown command $command (start or stop)" ;;
esac
