#!/usr/bin/env bash
# Installs the Debian packages needed to build and test Quorvel, when missing.
set -euo pipefail

# postgresql-15 is the server the tests start throw-away clusters of (its
# default cluster is never used); libpq-dev the client library Quorvel reads
# a server archive with, libssl-dev the TLS library under it; tzdata the
# zones of the daylight-saving tests; openssl the program the TLS tests make
# their certificates with. unixodbc-dev is the ODBC driver manager a plant's
# tables on other engines are read through (odbcinst lists its drivers);
# the drivers of the tests' engines are libsqliteodbc (SQLite), odbc-mariadb,
# odbc-postgresql and tdsodbc (SQL Server, loaded only); mariadb-server-core
# and mariadb-client-core give the programs of the tests' throw-away MariaDB
# server without a system server. dpkg-dev (dpkg-shlibdeps, dpkg-gencontrol)
# and lintian make and check the Debian package (scripts/package.sh).
# libcurl4-openssl-dev and libsimdjson-dev are the HTTP client and the
# JSON parser an InfluxDB server is read with; influxdb gives the influxd
# of the tests' throw-away server (its system server is kept from starting
# and never used) and curl writes the tests' line protocol to it.
packages=(build-essential cmake pkg-config libsqlite3-dev libsodium-dev
          libgtest-dev libgmock-dev libbenchmark-dev sqlite3 util-linux
          postgresql-15 libpq-dev libssl-dev tzdata openssl
          unixodbc-dev odbcinst libsqliteodbc odbc-mariadb odbc-postgresql tdsodbc
          mariadb-server-core mariadb-client-core libcurl4-openssl-dev libsimdjson-dev
          influxdb curl dpkg-dev lintian "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
# Debian's influxdb package starts a system server on port 8086 when it is
# installed; the tests start servers of their own, so the install runs
# under a policy that starts no service (unless the machine has one).
policy=/usr/sbin/policy-rc.d
made_policy=0
if [[ " ${missing[*]} " == *" influxdb "* ]] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  made_policy=1
fi
status=0
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" ||
  status=$?
if [ $made_policy = 1 ]; then "${sudo[@]}" rm -f "$policy"; fi
# Nor at the next boot.
if [[ " ${missing[*]} " == *" influxdb "* ]] && [ -d /run/systemd/system ]; then
  "${sudo[@]}" systemctl disable --now influxdb >/dev/null 2>&1 || true
fi
exit $status
