#!/usr/bin/env bash
# Tests the Debian package scripts/package.sh makes (from the release build
# in build/): its files and their modes, its control fields against the
# libraries the programs load, the systemd units and the copyright file;
# the programs unpacked from it (dpkg-deb -x) run --version, check the
# example settings file and export the demo's archive; lintian finds no
# error and no warning; apt can install it with what Debian 12 has.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/demo-lib.sh

scripts/install-deps.sh dpkg-dev lintian
scripts/package.sh >/dev/null
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/quorvel_${version}_amd64.deb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "package test: $*"
  failures=$((failures + 1))
}

# Every path of the package with its mode, owner and link target; nothing
# more, nothing less (the timer is not enabled: no .wants link).
expected="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/quorvel/
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/quorvel
-rwxr-xr-x root/root ./usr/bin/quorvel-archive
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/systemd/
drwxr-xr-x root/root ./usr/lib/systemd/system/
-rw-r--r-- root/root ./usr/lib/systemd/system/quorvel.service
-rw-r--r-- root/root ./usr/lib/systemd/system/quorvel.timer
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/quorvel/
-rw-r--r-- root/root ./usr/share/doc/quorvel/changelog.gz
drwxr-xr-x root/root ./usr/share/doc/quorvel/contrib/
-rw-r--r-- root/root ./usr/share/doc/quorvel/copyright
drwxr-xr-x root/root ./usr/share/doc/quorvel/docs/
drwxr-xr-x root/root ./usr/share/doc/quorvel/examples/
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/quorvel
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/quorvel-archive.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/quorvel.1.gz
drwxr-xr-x root/root ./usr/share/man/man5/
-rw-r--r-- root/root ./usr/share/man/man5/quorvel-source.5.gz"
# The documents, from the tree (whatever pages docs/ has), those over 4 kB
# compressed.
for document in README.md:README.md contrib/README.md:contrib/README.md \
                contrib/quorvel.ini:examples/quorvel.ini $(for page in docs/*.md; do echo "$page:$page"; done); do
  source=${document%%:*}
  name=${document#*:}
  [ "$(stat -c %s "$source")" -gt 4096 ] && name+=.gz
  expected+=$'\n'"-rw-r--r-- root/root ./usr/share/doc/quorvel/$name"
done
expected=$(printf '%s\n' "$expected" | LC_ALL=C sort -k3)
actual=$(dpkg-deb -c "$deb" | awk '{ line = $1 " " $2 " " $6; for (i = 7; i <= NF; i++) line = line " " $i; print line }' |
         LC_ALL=C sort -k3)
if [ "$actual" != "$expected" ]; then
  fail "the package's files differ from the expected ones (< expected, > in the package):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep '^[<>]' || true
fi

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
field() { dpkg-deb -f "$deb" "$1"; }

# Depends: the package of every library the programs load (as
# dpkg-shlibdeps finds them), adduser (postinst) and tzdata (local time);
# the servers and the ODBC drivers are only suggested.
# names LIST: the package names of a relation field, one a line.
names() { printf '%s\n' "$1" | tr ',|' '\n' | sed 's/^ *//; s/[ (].*//' | grep -v '^$' || true; }
depends=$(names "$(field Depends)")
needed=$(for program in quorvel quorvel-archive; do
           readelf -d "$work/root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
         done | LC_ALL=C sort -u)
library_packages=""
for soname in $needed; do
  path=$(/sbin/ldconfig -p | awk -v so="$soname" '$1 == so && /x86-64/ { print $NF; exit }')
  # The file the name links to, under the name dpkg knows it by (/lib or
  # /usr/lib: the same folder on a merged /usr).
  [ -L "$path" ] && path=$(dirname "$path")/$(basename "$(readlink "$path")")
  owner=$({ dpkg -S "$path" || dpkg -S "/usr$path" || dpkg -S "${path#/usr}"; } 2>/dev/null |
          head -n 1 | sed 's/[:,].*//') || true
  if [ -z "$owner" ]; then
    fail "no Debian package holds $soname ($path)"
    continue
  fi
  library_packages+=" $owner"
  printf '%s\n' "$depends" | grep -qxF "$owner" ||
    fail "Depends lacks $owner, the package of $soname: $(field Depends)"
done
for package in adduser tzdata; do
  printf '%s\n' "$depends" | grep -qxF "$package" || fail "Depends lacks $package: $(field Depends)"
done
suggests=$(names "$(field Suggests)")
stronger=$(names "$(field Depends), $(field Recommends), $(field Pre-Depends)")
for package in postgresql odbc-postgresql odbc-mariadb libsqliteodbc tdsodbc; do
  printf '%s\n' "$suggests" | grep -qxF "$package" || fail "Suggests lacks $package: $(field Suggests)"
  printf '%s\n' "$stronger" | grep -qxF "$package" && fail "$package is more than a suggestion"
done
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "DEBIAN/$script is not a valid shell script"
done

# The units: the service runs the packaged program in /var/lib/quorvel and
# is started by the timer alone (no [Install] of its own).
service=$work/root/usr/lib/systemd/system/quorvel.service
timer=$work/root/usr/lib/systemd/system/quorvel.timer
for line in ExecStart=/usr/bin/quorvel WorkingDirectory=/var/lib/quorvel User=quorvel; do
  grep -qx "$line" "$service" || fail "quorvel.service lacks '$line'"
done
grep -q '^\[Install\]' "$service" && fail "quorvel.service has an [Install] section"
grep -qx 'WantedBy=timers.target' "$timer" || fail "quorvel.timer lacks WantedBy=timers.target"
if command -v systemd-analyze >/dev/null; then
  # systemd-analyze looks the program up in the running system: point the
  # service at the unpacked one.
  mkdir -p "$work/units"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$work/root/usr/bin/|" "$service" >"$work/units/quorvel.service"
  cp "$timer" "$work/units/"
  # It reports a line it cannot parse, and goes on: any output is a fault.
  verify_status=0
  verify=$(cd "$work/units" && systemd-analyze verify --man=no quorvel.service quorvel.timer 2>&1) ||
    verify_status=$?
  if [ "$verify_status" -ne 0 ] || [ -n "$verify" ]; then
    fail "systemd-analyze verify (exit status $verify_status): $verify"
  fi
fi

# The copyright file: machine-readable, and naming the package of every
# library the programs load.
copyright=$work/root/usr/share/doc/quorvel/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable form"
for owner in $library_packages; do
  grep -q "($owner)" "$copyright" || fail "the copyright file does not name $owner"
done
for page in quorvel.1 quorvel-archive.1; do
  zcat "$work/root/usr/share/man/man1/$page.gz" | grep -q '^\.TH' || fail "$page.gz is no man page"
done
zcat "$work/root/usr/share/man/man5/quorvel-source.5.gz" | grep -q '^\.TH' ||
  fail "quorvel-source.5.gz is no man page"

# The unpacked programs.
bin=$work/root/usr/bin
[ "$("$bin/quorvel" --version)" = "quorvel $version" ] || fail "quorvel --version: $("$bin/quorvel" --version)"
[ "$("$bin/quorvel-archive" --version)" = "quorvel-archive $version" ] ||
  fail "quorvel-archive --version: $("$bin/quorvel-archive" --version)"

# The example settings file is one tonight's run takes without a warning:
# its one problem is the archive it names, which this host does not have.
mkdir -p "$work/check/export"
status=0
check=$(cd "$work/check" &&
        TZ=Europe/Berlin "$bin/quorvel" --check "$work/root/usr/share/doc/quorvel/examples/quorvel.ini" \
          202701010000 202701020000) || status=$?
if [ "$status" -ne 1 ] ||
   [ "$(printf '%s\n' "$check" | grep -c '^warning: ')" -ne 0 ] ||
   [ "$(printf '%s\n' "$check" | grep -c '^problem: ')" -ne 1 ] ||
   ! printf '%s\n' "$check" | grep -q '^problem: .*archive file not found: /var/lib/plant/plant.qva$'; then
  fail "quorvel --check on the example settings file (exit status $status):"
  printf '%s\n' "$check"
fi

# The demo's export with the unpacked programs: an archive of three tags,
# the two days before today.
demo=$work/demo
mkdir -p "$demo"
"$bin/quorvel-archive" create "$demo/plant.qva" >/dev/null
"$bin/quorvel-archive" generate "$demo/plant.qva" --tags 3 --from now-3d --to now --interval 60 \
  --seed 42 >/dev/null
sqlite3 "$demo/plant.qva" "SELECT name FROM tag ORDER BY id" | write_demo_settings "$demo" plant.qva
status=0
summary=$(run_demo_export "$demo" "$bin/quorvel") || status=$?
files=$(find "$demo/export" -maxdepth 1 -name '*.csv' | wc -l)
if [ "$status" -ne 0 ] || [ "$files" -ne 3 ] ||
   [ "$(tail -n 1 "$demo/quorvel.log" | tr -d '\r' | awk '{ $1 = $2 = $3 = ""; print }' | sed 's/^ *//')" != \
     "Finished succesfully" ]; then
  fail "the demo's export with the unpacked quorvel:"
  printf '%s\n' "$summary"
fi

# lintian: no error, no warning (overrides in packaging/debian/lintian-overrides,
# each with its reason).
lintian_status=0
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
if [ "$lintian_status" -ne 0 ]; then
  fail "lintian (exit status $lintian_status):"
  printf '%s\n' "$findings" | grep -v '^running with root privileges' || true
fi

# apt finds every dependency on this Debian release.
if ! simulation=$(apt-get -s -o Debug::NoLocking=1 install "$root/$deb" 2>&1); then
  fail "apt-get cannot install the package:"
  printf '%s\n' "$simulation" | tail -n 20
fi

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures failures in $deb"
  exit 1
fi
echo "package test: $deb passed (contents, dependencies, units, programs, demo export, lintian)"
