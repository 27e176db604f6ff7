#!/usr/bin/env bash
# Instructions executed by two builds of Quorvel on the same data, counted
# by Valgrind's callgrind: unlike the wall clock, the count does not move
# with the load of a shared machine, so a change of a few per cent in the
# row loop shows in one run.
#
#   bench/instructions.sh OLD [NEW]
#
# OLD and NEW are each a build folder (one that holds quorvel and
# quorvel-archive) or a commit, built here in Release without tests; NEW is
# the working tree by default. The routes, each run once per build:
#   export     quorvel on the file archive: 4 float tags x 1 day at 10 s
#   server     the same on the archive of a throw-away local PostgreSQL
#              server, one connection, its Unix socket (the client's
#              instructions only)
# Prints each route's counts and the ratio new / old; fails when the two
# builds wrote different rows.
#
# Environment: BENCH_DIR (default bench/out/instructions), JOBS (compilers
# at once, default the cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
[ $# -ge 1 ] && [ $# -le 2 ] || die "usage: bench/instructions.sh OLD [NEW] (a build folder or a commit each)"
out=${BENCH_DIR:-$root/bench/out/instructions}

"$root/scripts/install-deps.sh" valgrind
rm -rf "$out"
mkdir -p "$out"
state=$out/cluster
worktrees=()
cleanup() {
  "$root/scripts/pg-test-cluster.sh" stop "$state" >/dev/null 2>&1 || true
  local tree
  for tree in "${worktrees[@]}"; do git -C "$root" worktree remove --force "$tree" 2>/dev/null || true; done
}
trap cleanup EXIT

set_build_jobs
build() {  # SOURCE BUILD
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$2" -j"$jobs" --target quorvel quorvel-archive >/dev/null
}
# A build folder as given, else the commit built in a worktree of its own
# (none: the working tree); leaves the folder in bin[NAME] and what it is
# in what[NAME].
declare -A bin what
take() {  # NAME BUILD-OR-COMMIT
  local name=$1 given=$2
  if [ -z "$given" ]; then
    build "$root" "$out/build-$name"
    bin[$name]=$out/build-$name
    what[$name]="working tree ($(git -C "$root" rev-parse --short HEAD))"
  elif [ -x "$given/quorvel" ] && [ -x "$given/quorvel-archive" ]; then
    bin[$name]=$(cd "$given" && pwd)
    what[$name]="build folder ${bin[$name]}"
  else
    local commit
    commit=$(git -C "$root" rev-parse --verify -q "$given^{commit}") ||
      die "$given is neither a build folder (with quorvel and quorvel-archive) nor a commit"
    worktrees+=("$out/src-$name")
    git -C "$root" worktree add --detach -q "$out/src-$name" "$commit"
    build "$out/src-$name" "$out/build-$name"
    bin[$name]=$out/build-$name
    what[$name]="commit $given (${commit:0:7})"
  fi
}
take old "$1"
take new "${2:-}"

# --- The data: one archive file and the same samples on a server -----------
from_iso=2018-02-14T00:00:00Z
to_iso=2018-02-15T00:00:00Z
archive=$out/export.qva
generate() {  # ARCHIVE
  "${bin[old]}/quorvel-archive" create "$1" >/dev/null
  "${bin[old]}/quorvel-archive" generate "$1" --tags 4 --types float --from "$from_iso" \
    --to "$to_iso" --interval 10 --seed 1 >/dev/null
}
generate "$archive"
tags=$(sqlite3 "$archive" "SELECT name FROM tag ORDER BY id")

"$root/scripts/pg-test-cluster.sh" start "$state" --owner $$ >/dev/null
read_state "$state" || die "the PostgreSQL test server left no $state/server.env"
sql postgres -c "CREATE DATABASE bench ENCODING 'UTF8' TEMPLATE template0"
server=$(uri bench)
generate "$server"

# Runs quorvel of BUILD on the settings in DIR under callgrind and prints
# the instructions it executed (all its threads).
count() {  # DIR BUILD
  local dir=$1 build=$2 log
  rm -rf "$dir/export" && mkdir -p "$dir/export"
  log=$dir/callgrind.log
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    "${bin[$build]}/quorvel" settings.ini 201802140000 201802150000) >/dev/null 2>"$log" ||
    { cat "$log" >&2; die "quorvel of the $build build failed under callgrind ($dir)"; }
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$log"
}
# The rows of an export folder in tag order: file names differ in the time
# they were made (yyyyMMdd_HHmmss_).
rows_of() {  # FOLDER
  (cd "$1" && for t in $(ls -- *.csv | cut -c17- | sort); do cat -- *_"$t"; done)
}

declare -A counts
for route in export server; do
  location=$archive
  [ "$route" = server ] && location=$server
  for b in old new; do
    # shellcheck disable=SC2086
    write_settings "$out/$route-$b" "$location" $tags
    counts[$route-$b]=$(count "$out/$route-$b" "$b")
  done
  if [ "$(rows_of "$out/$route-new/export" | md5sum)" != "$(rows_of "$out/$route-old/export" | md5sum)" ]; then
    die "the two builds exported different rows ($route)"
  fi
done

rows=$(rows_of "$out/export-new/export" | grep -vc '^tagName' || true)
echo
echo "builds: old = ${what[old]}, new = ${what[new]}"
echo "data: 4 float tags x 1 day at 10 s, $rows rows; instructions by callgrind, all threads"
printf '%-8s %16s %16s %8s\n' route "old" "new" ratio
for route in export server; do
  printf '%-8s %16s %16s %8s\n' "$route" "${counts[$route-old]}" "${counts[$route-new]}" \
    "$(calc "${counts[$route-new]} / ${counts[$route-old]}" | cut -c1-6)"
done
echo "ratio: new / old (1.0000 is the same)"
