#!/usr/bin/env bash
# Sets up a machine, builds Quorvel, generates a demo archive of 20 plant
# tags (10-second samples over the last four days) and runs quorvel without
# arguments in the demo folder, exactly as a nightly run would: it exports
# the two whole days before today. Safe to run again: each run starts from a
# fresh demo archive and export folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/demo-lib.sh"

"$root/scripts/install-deps.sh"
build_demo_programs "$root"

demo="$root/demo"
archive="$demo/plant.qva"
mkdir -p "$demo"
rm -rf "$demo/export" "$archive" "$archive-wal" "$archive-shm" "$archive-journal"

"$root/build/quorvel-archive" create "$archive"
"$root/build/quorvel-archive" generate "$archive" --tags 20 --from now-4d --to now \
  --interval 10 --seed 42

sqlite3 "$archive" "SELECT name FROM tag ORDER BY id" | write_demo_settings "$demo" plant.qva
status=0
run_demo_export "$demo" "$root/build/quorvel" || status=$?
exit "$status"
