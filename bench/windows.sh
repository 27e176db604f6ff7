#!/usr/bin/env bash
# The export benchmark with the Windows build under Wine beside the Linux
# build, in one run: the same data (20 float tags x 3 days at 1 s) in an
# archive file and in a server archive on a throw-away PostgreSQL server
# (over TCP on 127.0.0.1, as a Windows host reaches its server), each
# program run several times alternating on one pinned core; prints the
# medians and the ratios. A figure under Wine, not a target: it measures
# Wine (its sockets, its file calls) as much as the program; the server
# archive's route should stay within 1.3x the Linux build's.
#
#   bench/windows.sh
#
# Environment: RUNS (default 5), CORE (default 1), BENCH_DIR (default
# bench/out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=${RUNS:-5}
core=${CORE:-1}
out=${BENCH_DIR:-$root/bench/out}

"$root/scripts/install-deps.sh" wine wine64
build_bench quorvel quorvel-archive
"$root/scripts/build-windows.sh" >/dev/null
windows_bin=$root/build-windows
mkdir -p "$out"
pin=(taskset -c "$core")

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine-XXXXXX")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

archive=$out/export.qva
if [ ! -f "$archive" ]; then
  "$bin/quorvel-archive" create "$archive"
  "$bin/quorvel-archive" generate "$archive" --tags 20 --types float --from 2018-02-14T00:00:00Z \
    --to 2018-02-17T00:00:00Z --interval 1 --seed 1 -v
fi
tags=$(sqlite3 "$archive" "SELECT name FROM tag ORDER BY id")
# shellcheck disable=SC2086
write_settings "$out/linux" "$archive" $tags
# shellcheck disable=SC2086
write_settings "$out/windows" "$archive" $tags

prepare_linux() { rm -rf "$out/linux/export" && mkdir -p "$out/linux/export"; }
prepare_windows() { rm -rf "$out/windows/export" && mkdir -p "$out/windows/export"; }
route_linux() { (cd "$out/linux" && "${pin[@]}" "$bin/quorvel" settings.ini 201802140000 201802170000); }
route_windows() {
  (cd "$out/windows" &&
    "${pin[@]}" wine "$windows_bin/quorvel.exe" settings.ini 201802140000 201802170000 \
      </dev/null >/dev/null 2>&1)
}

# The same data in a server archive (the server's own cores are not pinned).
start_bench_server "$out/postgres"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"
      "$root/scripts/pg-test-cluster.sh" stop "$out/postgres" || true' EXIT
sql postgres -c "CREATE DATABASE export ENCODING 'UTF8' TEMPLATE template0"
"$bin/quorvel-archive" create "$(uri export)" >/dev/null
"$bin/quorvel-archive" generate "$(uri export)" --tags 20 --types float --from 2018-02-14T00:00:00Z \
  --to 2018-02-17T00:00:00Z --interval 1 --seed 1 >/dev/null
server="postgresql://$QUORVEL_PG_USER@127.0.0.1:$QUORVEL_PG_PORT/export"
export PGPASSWORD="$QUORVEL_PG_PASSWORD"
# shellcheck disable=SC2086
write_settings "$out/pg-linux" "$server" $tags
# shellcheck disable=SC2086
write_settings "$out/pg-windows" "$server" $tags
prepare_pg_linux() { rm -rf "$out/pg-linux/export" && mkdir -p "$out/pg-linux/export"; }
prepare_pg_windows() { rm -rf "$out/pg-windows/export" && mkdir -p "$out/pg-windows/export"; }
route_pg_linux() {
  (cd "$out/pg-linux" && "${pin[@]}" "$bin/quorvel" settings.ini 201802140000 201802170000)
}
route_pg_windows() {
  (cd "$out/pg-windows" &&
    "${pin[@]}" wine "$windows_bin/quorvel.exe" settings.ini 201802140000 201802170000 \
      </dev/null >/dev/null 2>&1)
}
run_routes linux windows pg_linux pg_windows

# The same files from every route.
for other in windows pg-linux pg-windows; do
  for f in "$out/linux/export"/*.csv; do
    tag=${f##*/????????_??????_}
    cmp -s "$f" "$(ls "$out/$other/export"/*_"$tag")" ||
      { echo "the $other export of $tag differs from the Linux one" >&2; exit 1; }
  done
done
rows=$(cat "$out/linux/export"/*.csv | grep -vc '^tagName' || true)
for r in linux windows pg_linux pg_windows; do
  med[$r]=$(echo "${times[$r]}" | tr ' ' '\n' | grep . | median)
  fastest[$r]=$(echo "${times[$r]}" | tr ' ' '\n' | grep . | sort -g | head -n 1)
done
echo
echo "machine: $(nproc) cores, $(wine --version), pinned to core $core, $runs runs each"
echo "data: 20 float tags x 3 days at 1 s, $rows rows; the files of every route are the same"
printf '%-14s %10s %10s %12s\n' route "median s" "fastest s" "rows/s"
for r in linux windows pg_linux pg_windows; do
  printf '%-14s %10.3f %10.3f %12.0f\n' "$r" "${med[$r]}" "${fastest[$r]}" "$(calc "$rows / ${med[$r]}")"
done
echo "archive file, windows under Wine / linux: $(ratio "${med[windows]}" "${med[linux]}")" \
  "(fastest runs $(ratio "${fastest[windows]}" "${fastest[linux]}"))"
echo "server archive, windows under Wine / linux: $(ratio "${med[pg_windows]}" "${med[pg_linux]}")" \
  "(fastest runs $(ratio "${fastest[pg_windows]}" "${fastest[pg_linux]}"); target 1.3 at most)"
echo "(a figure of Wine as much as of the program)"
