#!/usr/bin/env bash
# Runs the Windows build's unit and end-to-end suites under Wine:
#
#   scripts/test-windows.sh             # after scripts/build-windows.sh
#
# One Wine prefix in a temporary folder for the pass, made without asking
# the network for anything (no Mono, no Gecko), one wineserver kept running
# for it, and each test program run once with all its cases (CTest starts
# it through Wine: a Wine process per case would cost seconds each), the
# check that the zip holds its README.txt, then the check of the Windows
# libpq and OpenSSL against a throw-away PostgreSQL server
# (scripts/windows-libpq-check.c), then the exports of both builds compared
# (scripts/compare-windows-export.sh: an archive file, and the servers'
# routes against throw-away PostgreSQL and MariaDB servers). The suites run with LC_ALL=C.UTF-8
# (CMakeLists.txt), under which Wine's ANSI code page is 1252, the one the
# text-encoding cases are written for (they check it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh wine wine64 unzip
jobs=$(nproc)

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine-XXXXXX")
pg_state="$prefix/postgres"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  scripts/pg-test-cluster.sh stop "$pg_state" >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap stop_wine EXIT
# Wine's own services keep the standard streams of the process that started
# them: they get none, so that CTest's pipes close when a test ends.
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

(cd build-windows && LC_ALL=C TZ=UTC ctest --output-on-failure -j"$jobs")

# The zip holds the Windows build's own README.txt (not the Linux README),
# its lines ended by CR LF.
check_zip_readme() {
  local version folder zip
  version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  folder="quorvel-$version-windows-x64"
  zip="build-windows/$folder.zip"
  if ! cmp -s <(unzip -p "$zip" "$folder/README.txt") <(sed 's/$/\r/' packaging/windows/README.txt); then
    echo "test-windows: $zip does not hold packaging/windows/README.txt as $folder/README.txt with CR LF line ends"
    exit 1
  fi
  echo "test-windows: $zip holds README.txt"
}
check_zip_readme

# The Windows builds of libpq and OpenSSL log in to a throw-away PostgreSQL
# server on 127.0.0.1 (SCRAM): without TLS, with it, verifying the server's
# certificate against its root, and refusing it against another root.
check_libpq() {
  scripts/pg-test-cluster.sh start "$pg_state" --tls >/dev/null
  (
    # shellcheck disable=SC1091 # written by pg-test-cluster.sh
    . "$pg_state/server.env"
    export PGPASSWORD="$QUORVEL_PG_PASSWORD"
    local login="port=$QUORVEL_PG_PORT user=$QUORVEL_PG_USER dbname=postgres connect_timeout=30"
    local check=build-windows/windows-libpq-check.exe
    wine "$check" "host=127.0.0.1 $login sslmode=disable" plain &&
      wine "$check" "host=127.0.0.1 $login sslmode=require" tls &&
      wine "$check" "host=localhost hostaddr=127.0.0.1 $login sslmode=verify-full sslrootcert=$QUORVEL_PG_TLS_ROOT" tls &&
      wine "$check" "host=localhost hostaddr=127.0.0.1 $login sslmode=verify-full sslrootcert=$QUORVEL_PG_TLS_OTHER_ROOT" untrusted
  )
  scripts/pg-test-cluster.sh stop "$pg_state"
}
check_libpq

# The same data exported on Linux and on Windows, from an archive file and
# from the servers, gives the same files and logs.
if [ -x build/quorvel ] && [ -x build/quorvel-archive ]; then
  scripts/compare-windows-export.sh
else
  echo "test-windows: no Linux build in build/: the comparison with its export is left out"
fi
