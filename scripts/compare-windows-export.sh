#!/usr/bin/env bash
# Exports the same archive with the Linux build and with the Windows build
# under Wine, both in the zone Europe/Berlin (Wine gives its programs the
# zone of TZ as Windows' own zone rules) over the autumn change of 2018 with
# its repeated hour, and compares: the export files byte for byte, the logs
# but for the paths, the date-times and the durations.
#
#   scripts/compare-windows-export.sh   # after build/ and build-windows/; run by test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$root/build/quorvel-archive" create "$work/plant.qva" >/dev/null
"$root/build/quorvel-archive" generate "$work/plant.qva" --tags 12 --from 2018-10-26T00:00:00Z \
  --to 2018-10-30T00:00:00Z --interval 60 --seed 11 >/dev/null
tags=$("$root/build/quorvel-archive" info "$work/plant.qva" --format ini | tr -d '\r')

for side in linux windows; do
  mkdir -p "$work/$side"
  # fileEncoding=utf-8: the Windows build writes the files as Linux does
  # (its default is the system's ANSI code page).
  { printf '[General]\noutputDir=export\nfileEncoding=utf-8\n[Historian]\nserver=../plant.qva\n'
    printf 'timezone=-60\ndaylightsavingtime=true\n'
    printf '%s\n' "$tags"
    printf '%s\n' "13 Tag=not.in.archive"; } | sed 's/^numberOfTags=12$/numberOfTags=13/; s/$/\r/' \
    >"$work/$side/quorvel.ini"
done
period=(201810270000 201810300000)
(cd "$work/linux" && LC_ALL=C TZ=Europe/Berlin "$root/build/quorvel" quorvel.ini "${period[@]}") ||
  linux_status=$?
(cd "$work/windows" && LC_ALL=C TZ=Europe/Berlin \
  wine "$root/build-windows/quorvel.exe" quorvel.ini "${period[@]}" </dev/null >/dev/null 2>&1) ||
  windows_status=$?
if [ "${linux_status:-0}" != "${windows_status:-0}" ]; then
  echo "compare-windows-export: exit status ${linux_status:-0} on Linux, ${windows_status:-0} on Windows"
  exit 1
fi

# The files by tag (their names begin with the moment they were made).
by_tag() { for f in "$1"/export/*.csv; do printf '%s %s\n' "${f##*/????????_??????_}" "$f"; done | sort; }
linux_files=$(by_tag "$work/linux")
windows_files=$(by_tag "$work/windows")
if [ "$(cut -d' ' -f1 <<<"$linux_files")" != "$(cut -d' ' -f1 <<<"$windows_files")" ]; then
  echo "compare-windows-export: the tags' files differ:"
  diff <(cut -d' ' -f1 <<<"$linux_files") <(cut -d' ' -f1 <<<"$windows_files") || true
  exit 1
fi
count=0
while read -r tag linux_file && read -r _ windows_file <&3; do
  if ! cmp -s "$linux_file" "$windows_file"; then
    echo "compare-windows-export: $tag differs between the Linux and the Windows export"
    exit 1
  fi
  count=$((count + 1))
done <<<"$linux_files" 3<<<"$windows_files"

# The logs: the level and the message, the current directory and the
# durations masked.
normalized() {
  sed -E 's/^([A-Z]+) +[0-9-]+ [0-9:]+ +/\1 /; s/^(DEBUG started in :).*/\1 DIR/;
          s/ [0-9.e-]+  seconds/ N seconds/g' "$1"
}
if ! diff <(normalized "$work/linux/quorvel.log") <(normalized "$work/windows/quorvel.log"); then
  echo "compare-windows-export: the logs differ (beyond paths, date-times and durations)"
  exit 1
fi
echo "compare-windows-export: $count export files and the logs are the same on Linux and Windows"
