#!/usr/bin/env bash
# Builds the Debian package build/quorvel_VERSION_amd64.deb from the release
# build in build/ (configured and built here when it is missing or behind):
# CMake's install rules put the programs, the man pages, the systemd units
# and the documentation under /usr of a staging tree; Debian's rules are
# applied to it (man pages and large documents compressed, the changelog
# and the machine-readable copyright file beside the documents) and
# dpkg-shlibdeps computes the library dependencies from the programs, as a
# Debian build does. The package's control file, changelog, copyright and
# maintainer scripts are in packaging/debian/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh dpkg-dev
umask 022

version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "package: packaging/debian/changelog is at version $changelog_version, CMakeLists.txt" \
       "at $version: add a changelog entry for $version" >&2
  exit 1
fi

# The package holds the optimised build that the test command tests, never
# a sanitizer or fuzzing build.
if [ -f build/CMakeCache.txt ]; then
  for option in QUORVEL_SANITIZE QUORVEL_TSAN QUORVEL_FUZZ; do
    if grep -q "^$option:BOOL=ON$" build/CMakeCache.txt; then
      echo "package: build/ is configured with $option=ON; package an optimised build" >&2
      exit 1
    fi
  done
  if grep -q "^QUORVEL_SERVER_ARCHIVE:BOOL=OFF$" build/CMakeCache.txt; then
    echo "package: build/ is configured without the server archive (QUORVEL_SERVER_ARCHIVE=OFF);" \
         "the package holds the whole program" >&2
    exit 1
  fi
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' build/CMakeCache.txt)
  case "$build_type" in
    Release | RelWithDebInfo) ;;
    *)
      echo "package: build/ is a '$build_type' build; package a Release or RelWithDebInfo one" >&2
      exit 1
      ;;
  esac
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON >/dev/null
fi
cmake --build build -j"$(nproc)" --target quorvel quorvel-archive >/dev/null

work=build/package
stage=$work/root
doc=$stage/usr/share/doc/quorvel
rm -rf "$work"
mkdir -p "$work/debian"
DESTDIR="$root/$stage" cmake --install build --prefix /usr >/dev/null
# Stripped as Debian strips programs: no symbols, no debugging sections, no
# compiler notes (.comment, .note).
strip --remove-section=.comment --remove-section=.note "$stage/usr/bin/quorvel" \
  "$stage/usr/bin/quorvel-archive"

# Debian's layout: man pages and documents over 4 kB gzip-compressed
# (without a time stamp, so that the same tree gives the same package),
# the changelog compressed and the copyright file as it is.
find "$stage/usr/share/man" -type f -exec gzip -9n {} +
find "$doc" -type f -size +4k -exec gzip -9n {} +
gzip -9n <packaging/debian/changelog >"$doc/changelog.gz"
install -m 0644 packaging/debian/copyright "$doc/copyright"
install -d -m 0755 "$stage/etc/quorvel"
install -D -m 0644 packaging/debian/lintian-overrides "$stage/usr/share/lintian/overrides/quorvel"

# The control file: the fields of packaging/debian/control, the library
# dependencies dpkg-shlibdeps finds for the programs and the installed
# size, as dpkg-gencontrol writes them.
cp packaging/debian/control packaging/debian/changelog "$work/debian/"
mkdir -p "$stage/DEBIAN"
(cd "$work" &&
  dpkg-shlibdeps -Tdebian/substvars root/usr/bin/quorvel root/usr/bin/quorvel-archive &&
  dpkg-gencontrol -pquorvel -Proot -Tdebian/substvars -fdebian/files)
install -m 0755 packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm \
  "$stage/DEBIAN/"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb=build/quorvel_${version}_amd64.deb
rm -f "$deb"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)} \
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package: $deb"
