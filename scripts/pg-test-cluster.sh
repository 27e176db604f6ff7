#!/usr/bin/env bash
# Starts and stops throw-away PostgreSQL clusters for the tests.
#
#   pg-test-cluster.sh start STATE_DIR [--owner PID] [--standby-of PRIMARY_STATE_DIR]
#                            [--tls]
#   pg-test-cluster.sh stop STATE_DIR
#
# `start` makes a new cluster in a fresh directory under /tmp (the Unix
# socket lives there, so its path stays well under the 107 bytes a socket
# path may have), starts it on a free loopback port and writes what a test
# needs to reach it into STATE_DIR/server.env, one NAME=VALUE a line:
#
#   QUORVEL_PG_HOST      the socket directory (trust: any password is accepted)
#   QUORVEL_PG_PORT      the port, for the socket and for 127.0.0.1
#   QUORVEL_PG_USER      the superuser
#   QUORVEL_PG_PASSWORD  its password (TCP logins use scram-sha-256)
#   QUORVEL_PG_DATA      the data directory; QUORVEL_PG_BINDIR the server programs
#   QUORVEL_PG_TLS_ROOT  with --tls: the server's self-signed certificate, the
#                        root a client verifies it with (it names localhost)
#   QUORVEL_PG_TLS_OTHER_ROOT  with --tls: a self-signed certificate that did
#                        not sign the server's
#
# `--tls` makes the certificates above with the openssl program and turns
# SSL on (TCP only: a socket never uses SSL).
#
# A cluster left behind by an earlier run in STATE_DIR is stopped first. A
# watchdog stops the cluster (also one the owner stopped and started again
# with pg_ctl) and removes its directory as soon as the owner process ends (by default the caller: CTest, a test, a shell), so a crashed
# or killed run leaves no server behind. `--standby-of` makes a hot standby
# of a running cluster with pg_basebackup -R instead of a new cluster.
#
# PostgreSQL refuses to run as root: run as root, the server runs as the
# `postgres` user that Debian's package creates.
set -euo pipefail

bindir=${QUORVEL_PG_BINDIR:-/usr/lib/postgresql/15/bin}
superuser=qtest

test_server_name=pg-test-cluster
test_server_owner=postgres
# shellcheck source=scripts/lib/test-server.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/test-server.sh"

stop_cluster() {
  local state=$1
  (
    read_state "$state" || exit 0
    if [ -n "${QUORVEL_PG_WATCHDOG:-}" ]; then
      kill "$QUORVEL_PG_WATCHDOG" 2>/dev/null || true
    fi
    if [ -f "$QUORVEL_PG_DATA/postmaster.pid" ]; then
      as_owner "$QUORVEL_PG_BINDIR/pg_ctl" -D "$QUORVEL_PG_DATA" -m fast -t 30 -w stop >/dev/null 2>&1 ||
        as_owner "$QUORVEL_PG_BINDIR/pg_ctl" -D "$QUORVEL_PG_DATA" -m immediate -w stop >/dev/null 2>&1 ||
        true
    fi
    case "$QUORVEL_PG_ROOT" in
      /tmp/qpg.*) rm -rf "$QUORVEL_PG_ROOT" ;;
    esac
  )
  rm -f "$state/server.env"
}

# Settings that keep a test cluster small and fast (its data is thrown
# away), and session defaults chosen to differ from what a client expects,
# so that a client that does not pin its own session settings shows it.
write_settings() {
  local data=$1
  cat >>"$data/postgresql.conf" <<'EOF'

# pg-test-cluster.sh
listen_addresses = '127.0.0.1'
fsync = off
full_page_writes = off
shared_buffers = 32MB
max_connections = 60
logging_collector = off
lc_messages = 'C'
timezone = 'America/St_Johns'
datestyle = 'SQL, DMY'
intervalstyle = 'sql_standard'
extra_float_digits = -3
bytea_output = 'escape'
client_encoding = 'LATIN1'
EOF
}

# The server's certificate and key in the data directory, and the client's
# roots in $root/tls.
make_tls() {
  local data=$1 root=$2
  mkdir -p "$root/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost \
    -keyout "$data/server.key" -out "$data/server.crt" >"$root/tls.log" 2>&1 &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
      -subj /CN=other-root -keyout "$root/tls/other.key" -out "$root/tls/other.crt" \
      >>"$root/tls.log" 2>&1 || { cat "$root/tls.log" >&2; return 1; }
  cp "$data/server.crt" "$root/tls/root.crt"
  chmod 600 "$data/server.key"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$data/server.key" "$data/server.crt"; fi
  cat >>"$data/postgresql.conf" <<'EOF'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
EOF
}

# Starts the server of the data directory `data` on PORT (root: its
# directory, for the socket and the log).
start_server() {  # PORT
  as_owner "$bindir/pg_ctl" -D "$data" -l "$root/server.log" -w -t 60 \
    -o "-p $1 -k $root" start >/dev/null 2>&1
}

start_cluster() {
  local state=$1 owner=$2 primary=$3
  mkdir -p "$state"
  stop_cluster "$state"
  # The tests' libpq finds its service files here (see CMakeLists.txt): none.
  : >"$state/pg_service.conf"
  [ -x "$bindir/initdb" ] || die "no PostgreSQL server programs in $bindir (scripts/install-deps.sh installs postgresql-15)"

  local root data password
  root=$(mktemp -d /tmp/qpg.XXXXXX)
  data=$root/data
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$root"; fi

  if [ -z "$primary" ]; then
    printf '%s\n' "$password" >"$root/password"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$root/password"; fi
    as_owner "$bindir/initdb" -D "$data" -U "$superuser" --pwfile="$root/password" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync \
      >"$root/initdb.log" 2>&1 || { cat "$root/initdb.log" >&2; rm -rf "$root"; die "initdb failed"; }
    rm -f "$root/password"
    write_settings "$data"
  else
    read_state "$primary" || { rm -rf "$root"; die "no cluster recorded in $primary"; }
    password=$QUORVEL_PG_PASSWORD
    as_owner "$bindir/pg_basebackup" -h "$QUORVEL_PG_HOST" -p "$QUORVEL_PG_PORT" -U "$superuser" \
      -D "$data" -R -X stream --checkpoint=fast --no-sync >"$root/basebackup.log" 2>&1 ||
      { cat "$root/basebackup.log" >&2; rm -rf "$root"; die "pg_basebackup failed"; }
  fi

  if [ "$tls" = 1 ]; then
    make_tls "$data" "$root" || { rm -rf "$root"; die "cannot make the TLS certificates"; }
  fi

  local port
  start_on_free_port start_server "$root/server.log" 'could not \(bind\|create\)' ||
    { rm -rf "$root"; die "the server did not start"; }

  local watchdog
  start_watchdog "$owner" "$root" '
    data=$1 bindir=$2 state=$3
    if [ -f "$data/postmaster.pid" ]; then
      if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$bindir/pg_ctl" -D "$data" -m immediate -w stop
      else
        "$bindir/pg_ctl" -D "$data" -m immediate -w stop
      fi
    fi
    rm -rf "$root"
    if grep -qxF "QUORVEL_PG_ROOT=$root" "$state/server.env" 2>/dev/null; then
      rm -f "$state/server.env"
      # A test'"'"'s own state directory (historian/libpq/testing) goes with it.
      case "$state" in /tmp/qpg-state.*) rm -f "$state/pg_service.conf"; rmdir "$state" 2>/dev/null ;; esac
    fi' "$data" "$bindir" "$state"

  umask 077
  cat >"$state/server.env.new" <<EOF
QUORVEL_PG_HOST=$root
QUORVEL_PG_PORT=$port
QUORVEL_PG_USER=$superuser
QUORVEL_PG_PASSWORD=$password
QUORVEL_PG_DATA=$data
QUORVEL_PG_BINDIR=$bindir
QUORVEL_PG_ROOT=$root
QUORVEL_PG_WATCHDOG=$watchdog
EOF
  if [ "$tls" = 1 ]; then
    printf 'QUORVEL_PG_TLS_ROOT=%s\nQUORVEL_PG_TLS_OTHER_ROOT=%s\n' "$root/tls/root.crt" \
      "$root/tls/other.crt" >>"$state/server.env.new"
  fi
  mv "$state/server.env.new" "$state/server.env"
  echo "pg-test-cluster: PostgreSQL on $root port $port (state in $state/server.env)"
}

command=${1:-}
state=${2:-}
[ -n "$command" ] && [ -n "$state" ] || die "usage: pg-test-cluster.sh start|stop STATE_DIR [--owner PID] [--standby-of STATE_DIR] [--tls]"
shift 2
owner=$PPID
primary=
tls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --owner) owner=$2; shift 2 ;;
    --standby-of) primary=$2; shift 2 ;;
    --tls) tls=1; shift ;;
    *) die "unknown option $1" ;;
  esac
done

case "$command" in
  start) start_cluster "$state" "$owner" "$primary" ;;
  stop) stop_cluster "$state" ;;
  *) die "unknown command $command (start or stop)" ;;
esac
