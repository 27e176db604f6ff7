#!/usr/bin/env bash
# The demo of scripts/demo.sh on a PostgreSQL server archive: sets up a
# machine, builds Quorvel, starts a throw-away local PostgreSQL server (its
# own cluster in a temporary directory, reached only through a Unix socket
# there, never the machine's own clusters), generates the same 20 plant tags
# of 10-second samples over the last four days into it and runs quorvel
# without arguments in demo-postgres/, exactly as a nightly run would: it
# exports the two whole days before today. The server is stopped and its
# directory removed at the end, also when a step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/demo-lib.sh"
bindir=${QUORVEL_PG_BINDIR:-/usr/lib/postgresql/15/bin}

"$root/scripts/install-deps.sh" postgresql-15 libpq-dev
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target quorvel quorvel-archive >/dev/null

# PostgreSQL refuses to run as root: as root the server runs as the
# `postgres` user that Debian's package makes.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A short path: a socket's path must stay under 108 bytes.
cluster=$(mktemp -d /tmp/qpg-demo.XXXXXX)
stop_server() {
  if [ -f "$cluster/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$cluster/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$cluster"
}
trap stop_server EXIT
[ "$(id -u)" -eq 0 ] && chown postgres "$cluster"
user=$(as_owner id -un)
port=5432  # the socket lives in the cluster's own directory: no clash

as_owner "$bindir/initdb" -D "$cluster/data" -U "$user" -A trust -E UTF8 --locale=C.UTF-8 \
  >"$cluster/initdb.log" 2>&1 || { cat "$cluster/initdb.log" >&2; exit 1; }
as_owner "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w \
  -o "-k $cluster -p $port -c listen_addresses=''" start >/dev/null ||
  { cat "$cluster/server.log" >&2; exit 1; }
as_owner "$bindir/psql" -X -q -h "$cluster" -p "$port" -U "$user" -d postgres \
  -c "CREATE DATABASE plant ENCODING 'UTF8' TEMPLATE template0"

server="postgresql://$user@/plant?host=$cluster&port=$port"
demo="$root/demo-postgres"
mkdir -p "$demo"
rm -rf "$demo/export"

"$root/build/quorvel-archive" create "$server"
"$root/build/quorvel-archive" generate "$server" --tags 20 --from now-4d --to now \
  --interval 10 --seed 42

as_owner "$bindir/psql" -X -A -t -h "$cluster" -p "$port" -U "$user" -d plant \
  -c "SELECT name FROM quorvel.tag ORDER BY id" | write_demo_settings "$demo" "$server"
status=0
run_demo_export "$demo" "$root/build/quorvel" || status=$?
exit "$status"
