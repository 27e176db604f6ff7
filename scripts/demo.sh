#!/usr/bin/env bash
# Sets up a machine, builds Quorvel, generates a demo archive of 20 plant
# tags (10-second samples over the last four days) and runs quorvel without
# arguments in the demo folder, exactly as a nightly run would: it exports
# the two whole days before today. Safe to run again: each run starts from a
# fresh demo archive and export folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target quorvel quorvel-archive >/dev/null

demo="$root/demo"
archive="$demo/plant.qva"
mkdir -p "$demo"
rm -rf "$demo/export" "$archive" "$archive-wal" "$archive-shm" "$archive-journal"

"$root/build/quorvel-archive" create "$archive"
"$root/build/quorvel-archive" generate "$archive" --tags 20 --from now-4d --to now \
  --interval 10 --seed 42

# Shown time is UTC minus the bias: make the export's days this host's days.
offset=$(date +%z)                       # +hhmm or -hhmm
sign=${offset:0:1}
minutes=$((10#${offset:1:2} * 60 + 10#${offset:3:2}))
[ "$sign" = "+" ] && bias=$((-minutes)) || bias=$minutes

{
  printf '[General]\r\noutputDir=export\r\n\r\n'
  printf '[Historian]\r\nserver=plant.qva\r\ntimezone=%s\r\ndaylightsavingtime=false\r\n' "$bias"
  printf '\r\n'
  printf '[Tags]\r\n'
  i=0
  while IFS= read -r name; do
    i=$((i + 1))
    printf '%d Tag=%s\r\n' "$i" "$name"
  done < <(sqlite3 "$archive" "SELECT name FROM tag ORDER BY id")
  printf 'numberOfTags=%d\r\n' "$i"
} > "$demo/quorvel.ini"

status=0
(cd "$demo" && "$root/build/quorvel") || status=$?

files=$(find "$demo/export" -maxdepth 1 -name '*.csv' 2>/dev/null | wc -l)
rows=0
if [ "$files" -gt 0 ]; then
  rows=$(cat "$demo/export"/*.csv | grep -vc '^tagName, TimeStamp, Value, Quality' || true)
fi
echo "log:          $demo/quorvel.log"
echo "export files: $demo/export ($files files, $rows rows)"
echo "last line:    $(tail -n 1 "$demo/quorvel.log" | tr -d '\r')"
echo "exit status:  $status"
exit "$status"
