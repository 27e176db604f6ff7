#!/usr/bin/env bash
# Cross-builds Quorvel for 64-bit Windows on Debian and packs the zip:
#
#   scripts/build-windows.sh            # build-windows/quorvel-VERSION-windows-x64.zip
#
# It installs what it needs (the MinGW-w64 compilers, the tools that build
# the libraries), builds SQLite, libsodium and GoogleTest for Windows from
# Debian's own sources of this release into a cache outside the clone
# (QUORVEL_CACHE, else ~/.cache/quorvel; once: the folder there is named after
# the versions it was built from, so any later build on this machine, of any
# clone, reuses it), then
# cross-builds the file-archive programs and their tests into build-windows/
# with warnings as errors, statically linked, and packs the zip.
# scripts/test-windows.sh runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The versions of Debian 12's source packages the Windows build links in.
sqlite_version=3.40.1-2+deb12u2
sodium_version=1.0.18-1+deb12u1

scripts/install-deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 mingw-w64-common autoconf automake libtool tcl dpkg-dev zip
jobs=$(nproc)
triplet=x86_64-w64-mingw32
compiler_version=$($triplet-gcc-posix -dumpfullversion)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)

want="sqlite3=$sqlite_version libsodium=$sodium_version googletest=$gtest_version gcc=$compiler_version"
cache="${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}"
key=$(printf '%s' "$want" | sha256sum | cut -c1-16)
# The stamp is written last, so a build cut off half-way is built again.
deps="$cache/windows-deps-$key"
prefix="$deps/prefix"
stamp="$prefix/built-from"

# Fetches the two source packages from a deb-src list of this machine's own
# release, kept beside the sources being built (the machine's apt settings
# are left alone).
fetch_sources() {
  local apt_dir="$deps/apt"
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >"$apt_dir/sources/debian-src.sources"
  local apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
                     -o "Dir::State::Lists=$apt_dir/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" -qq update
  (cd "$deps/src" &&
    apt-get "${apt_options[@]}" -qq source --download-only \
      "sqlite3=$sqlite_version" "libsodium=$sodium_version" &&
    dpkg-source --no-check -x sqlite3_*.dsc sqlite3 >/dev/null &&
    dpkg-source --no-check -x libsodium_*.dsc libsodium >/dev/null)
}

# SQLite's own configure cannot cross-build (it runs the tools it builds), so
# the one-file amalgamation is made natively and compiled for Windows.
build_sqlite() {
  local tree="$deps/src/sqlite3" native="$deps/src/sqlite3-native"
  mkdir -p "$native"
  (cd "$native" && "$tree/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  mkdir -p "$prefix/include" "$prefix/lib"
  $triplet-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DQS=0 -c "$native/sqlite3.c" \
    -o "$native/sqlite3.o"
  rm -f "$prefix/lib/libsqlite3.a"
  $triplet-gcc-ar-posix rcs "$prefix/lib/libsqlite3.a" "$native/sqlite3.o"
  cp "$native/sqlite3.h" "$native/sqlite3ext.h" "$prefix/include/"
  mkdir -p "$prefix/licences"
  cp "$tree/debian/copyright" "$prefix/licences/sqlite3.txt"
}

build_sodium() {
  local tree="$deps/src/libsodium"
  (cd "$tree" &&
    { [ -x configure ] || ./autogen.sh -s >/dev/null 2>&1; } &&
    ./configure -q --host=$triplet --prefix="$prefix" --disable-shared --enable-static \
      CC=$triplet-gcc-posix >/dev/null &&
    make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null)
  cp "$tree/LICENSE" "$prefix/licences/libsodium.txt"
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$deps/src/googletest" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$deps/src/googletest" -j"$jobs" >/dev/null
  cmake --install "$deps/src/googletest" >/dev/null
}

if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "build-windows: building $want into $prefix"
  rm -rf "$deps"
  mkdir -p "$deps/src" "$prefix/licences"
  fetch_sources
  build_sqlite
  build_sodium
  build_googletest
  echo "$want" >"$stamp"
fi

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQUORVEL_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON \
  -DQUORVEL_SERVER_ARCHIVE=OFF >/dev/null
cmake --build build-windows -j"$jobs"

# The zip: both programs, the README, an example settings file, the task of
# the Task Scheduler, and the licences of what is linked into the programs
# (SQLite, libsodium, the MinGW-w64 runtime, GCC's runtime libraries).
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage="build-windows/quorvel-$version-windows-x64"
rm -rf "$stage" "$stage.zip"
mkdir -p "$stage/licences"
cp build-windows/quorvel.exe build-windows/quorvel-archive.exe "$stage/"
sed 's/$/\r/' README.md >"$stage/README.txt"
sed 's/$/\r/' packaging/windows/quorvel.ini >"$stage/quorvel.ini"
cp packaging/windows/quorvel-nightly.xml "$stage/"
cp "$prefix/licences/sqlite3.txt" "$prefix/licences/libsodium.txt" "$stage/licences/"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licences/gcc-runtime.txt"
(cd build-windows && zip -qr "quorvel-$version-windows-x64.zip" "quorvel-$version-windows-x64")
echo "build-windows: build-windows/quorvel-$version-windows-x64.zip"
