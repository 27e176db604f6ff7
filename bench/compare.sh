#!/usr/bin/env bash
# Two builds of Quorvel side by side: the working tree against another
# commit (default main), on the same data, alternating run by run on one
# pinned core, so that a change of the code shows against the noise of the
# machine. Prints the medians, the fastest runs and the ratios.
#
#   bench/compare.sh [REV]
#
# The routes, each for both builds:
#   export     quorvel on the file archive: 20 float tags x 3 days at 1 s,
#              one query per tag and day (5.2 million rows)
#   server     the same on the archive of a throw-away local PostgreSQL
#              server, one connection, its Unix socket
#   import     quorvel-archive import of those 20 export files into a new
#              archive file
#
# Environment: RUNS (default 5), CORE (default 1), BENCH_DIR (default
# bench/out/compare), JOBS (compilers at once, default the cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
rev=${1:-main}
runs=${RUNS:-5}
core=${CORE:-1}
out=${BENCH_DIR:-$root/bench/out/compare}
pin=(taskset -c "$core")

"$root/scripts/install-deps.sh"
base_src=$out/base-src
rm -rf "$out"
mkdir -p "$out"
git -C "$root" worktree add --detach -q "$base_src" "$rev"
state=$out/cluster
cleanup() {
  "$root/scripts/pg-test-cluster.sh" stop "$state" >/dev/null 2>&1 || true
  git -C "$root" worktree remove --force "$base_src" 2>/dev/null || true
}
trap cleanup EXIT

build() {  # SOURCE BUILD
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$2" -j"$jobs" --target quorvel quorvel-archive >/dev/null
}
set_build_jobs
build "$root" "$out/build-new"
build "$base_src" "$out/build-base"
declare -A bin=([new]=$out/build-new [base]=$out/build-base)

# --- The data: one archive file and the same samples on a server -----------
from_iso=2018-02-14T00:00:00Z
to_iso=2018-02-17T00:00:00Z
archive=$out/export.qva
"${bin[base]}/quorvel-archive" create "$archive"
"${bin[base]}/quorvel-archive" generate "$archive" --tags 20 --types float --from "$from_iso" \
  --to "$to_iso" --interval 1 --seed 1
tags=$(sqlite3 "$archive" "SELECT name FROM tag ORDER BY id")

"$root/scripts/pg-test-cluster.sh" start "$state" --owner $$ >/dev/null
read_state "$state" || die "the PostgreSQL test server left no $state/server.env"
uri="postgresql://$QUORVEL_PG_USER@/bench?host=$QUORVEL_PG_HOST&port=$QUORVEL_PG_PORT"
"$QUORVEL_PG_BINDIR/psql" -X -q -h "$QUORVEL_PG_HOST" -p "$QUORVEL_PG_PORT" -U "$QUORVEL_PG_USER" \
  -d postgres -c "CREATE DATABASE bench ENCODING 'UTF8' TEMPLATE template0"
"${bin[base]}/quorvel-archive" create "$uri"
"${bin[base]}/quorvel-archive" generate "$uri" --tags 20 --types float --from "$from_iso" \
  --to "$to_iso" --interval 1 --seed 1

for b in new base; do
  # shellcheck disable=SC2086
  write_settings "$out/export-$b" "$archive" $tags
  # shellcheck disable=SC2086
  write_settings "$out/server-$b" "$uri" $tags
done

export_run() {  # DIR BUILD
  rm -rf "$1/export" && mkdir -p "$1/export"
  (cd "$1" && "${pin[@]}" "${bin[$2]}/quorvel" settings.ini 201802140000 201802170000)
}
# The archive an import writes to, with its tags, is made outside the timing.
import_prepare() {  # BUILD
  rm -f "$out/import-$1.qva"
  "${bin[$1]}/quorvel-archive" create "$out/import-$1.qva" >/dev/null
  for t in $tags; do "${bin[$1]}/quorvel-archive" add-tag "$out/import-$1.qva" "$t" float >/dev/null; done
}
import_run() {  # BUILD
  "${pin[@]}" "${bin[$1]}/quorvel-archive" import "$out/import-$1.qva" "$out/export-base/export"/*.csv \
    >/dev/null
}
route_export_new() { export_run "$out/export-new" new; }
route_export_base() { export_run "$out/export-base" base; }
route_server_new() { export_run "$out/server-new" new; }
route_server_base() { export_run "$out/server-base" base; }
prepare_import_new() { import_prepare new; }
prepare_import_base() { import_prepare base; }
route_import_new() { import_run new; }
route_import_base() { import_run base; }

routes=(export_new export_base server_new server_base import_new import_base)
run_routes "${routes[@]}"

# Both builds wrote the same files, byte for byte; their names differ in the
# time they were made (yyyyMMdd_HHmmss_), so they are taken in tag order.
same() {
  (cd "$1" && for t in $(ls -- *.csv | cut -c17- | sort); do cat -- *_"$t"; done | md5sum)
}
for r in export server; do
  if [ "$(same "$out/$r-new/export")" != "$(same "$out/$r-base/export")" ]; then
    echo "the two builds exported different rows ($r)" >&2
    exit 1
  fi
done

rows=$(cat "$out/export-new/export"/*.csv | grep -vc '^tagName' || true)
echo
echo "machine: $(nproc) cores, pinned to core $core, $runs runs each, alternating"
echo "builds: new = working tree ($(git -C "$root" rev-parse --short HEAD)), base = $rev" \
  "($(git -C "$root" rev-parse --short "$rev"))"
echo "data: 20 float tags x 3 days at 1 s, $rows rows"
printf '%-8s %12s %12s %12s %12s %8s %8s\n' route "new median" "base median" "new fastest" \
  "base fastest" ratio "fastest"
for r in export server import; do
  n=$(echo "${times[${r}_new]}" | tr ' ' '\n' | grep . | median)
  b=$(echo "${times[${r}_base]}" | tr ' ' '\n' | grep . | median)
  nf=$(echo "${times[${r}_new]}" | tr ' ' '\n' | grep . | sort -g | head -n 1)
  bf=$(echo "${times[${r}_base]}" | tr ' ' '\n' | grep . | sort -g | head -n 1)
  printf '%-8s %12.3f %12.3f %12.3f %12.3f %8s %8s\n' "$r" "$n" "$b" "$nf" "$bf" \
    "$(ratio "$n" "$b")" "$(ratio "$nf" "$bf")"
done
echo "ratio: new / base (1.00 is the same; the fastest runs show the noise)"
