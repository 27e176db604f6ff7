#!/usr/bin/env bash
# Runs the Windows build's unit and end-to-end suites under Wine:
#
#   scripts/test-windows.sh             # after scripts/build-windows.sh
#
# One Wine prefix in a temporary folder for the pass, made without asking
# the network for anything (no Mono, no Gecko), one wineserver kept running
# for it, and each test program run once with all its cases (CTest starts
# it through Wine: a Wine process per case would cost seconds each).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh wine wine64
jobs=$(nproc)

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine-XXXXXX")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap stop_wine EXIT
# Wine's own services keep the standard streams of the process that started
# them: they get none, so that CTest's pipes close when a test ends.
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

(cd build-windows && LC_ALL=C TZ=UTC ctest --output-on-failure -j"$jobs")

# The same archive exported on Linux and on Windows gives the same files.
if [ -x build/quorvel ] && [ -x build/quorvel-archive ]; then
  scripts/compare-windows-export.sh
else
  echo "test-windows: no Linux build in build/: the comparison with its export is left out"
fi
