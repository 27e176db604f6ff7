#!/usr/bin/env bash
# The demo of scripts/demo.sh on a PostgreSQL server archive: sets up a
# machine, builds Quorvel, starts a throw-away local PostgreSQL server (a
# cluster of its own in a temporary directory, never one of the machine's),
# generates the same 20 plant tags of 10-second samples over the last four
# days into it and runs quorvel without arguments in demo-postgres/,
# exactly as a nightly run would: it exports the two whole days before
# today. The server is stopped and its directory removed at the end, also
# when a step fails; the settings file left in demo-postgres/ then names a
# server that is gone, which the summary says.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/demo-lib.sh"

"$root/scripts/install-deps.sh" postgresql-15 libpq-dev
build_demo_programs "$root"
start_demo_server "$root"
psql_as_admin -d postgres -c "CREATE DATABASE plant ENCODING 'UTF8' TEMPLATE template0"

server="postgresql://$QUORVEL_PG_USER@/plant?host=$QUORVEL_PG_HOST&port=$QUORVEL_PG_PORT"
demo="$root/demo-postgres"
mkdir -p "$demo"
rm -rf "$demo/export"

"$root/build/quorvel-archive" create "$server"
"$root/build/quorvel-archive" generate "$server" --tags 20 --from now-4d --to now \
  --interval 10 --seed 42

psql_as_admin -A -t -d plant -c "SELECT name FROM quorvel.tag ORDER BY id" | write_demo_settings "$demo" "$server"
status=0
run_demo_export "$demo" "$root/build/quorvel" || status=$?
# The settings file stays behind, naming a server that is gone once this
# script ends: say so, so that a quorvel run there is not taken for a fault.
trap - EXIT
stop_server
echo "settings:     $demo/quorvel.ini names the demo's PostgreSQL server, which is now"
echo "              stopped and removed with its data: a quorvel run there cannot connect."
echo "              To start the demo again, run $root/scripts/demo-postgres.sh"
exit "$status"
