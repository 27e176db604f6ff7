#!/usr/bin/env bash
# Cross-builds Quorvel for 64-bit Windows on Debian and packs the zip:
#
#   scripts/build-windows.sh            # build-windows/quorvel-VERSION-windows-x64.zip
#
# It installs what it needs (the MinGW-w64 compilers, the tools that build
# the libraries), builds SQLite, libsodium, OpenSSL, libpq and GoogleTest for
# Windows from Debian's own sources of this release (GoogleTest from
# /usr/src/googletest) into a cache outside the clone
# (QUORVEL_CACHE, else ~/.cache/quorvel; once: the folder there is named after
# the versions it was built from, so any later build on this machine, of any
# clone, reuses it), then
# cross-builds the programs (every backend: the file archive, PostgreSQL
# through libpq, a plant's tables through libpq, SQLite and ODBC) and their
# tests into build-windows/ with warnings as errors, statically linked, and
# packs the zip. Beside them
# it builds build-windows/windows-libpq-check.exe, the check of the libpq and
# OpenSSL builds (scripts/windows-libpq-check.c).
# scripts/test-windows.sh runs the tests and that check under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The versions of Debian 12's source packages the Windows build links in.
sqlite_version=3.40.1-2+deb12u2
sodium_version=1.0.18-1+deb12u1
openssl_version=3.0.22-1~deb12u2
postgresql_version=15.20-0+deb12u1
# How the libraries are built from them: raised when that changes, so that
# a cache built the old way is built again.
recipe=3

scripts/install-deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 mingw-w64-common autoconf automake libtool tcl dpkg-dev zip
jobs=$(nproc)
triplet=x86_64-w64-mingw32
compiler_version=$($triplet-gcc-posix -dumpfullversion)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)

want="sqlite3=$sqlite_version libsodium=$sodium_version openssl=$openssl_version"
want+=" postgresql-15=$postgresql_version googletest=$gtest_version gcc=$compiler_version"
want+=" recipe=$recipe"
cache="${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}"
key=$(printf '%s' "$want" | sha256sum | cut -c1-16)
# The stamp is written last, so a build cut off half-way is built again.
deps="$cache/windows-deps-$key"
prefix="$deps/prefix"
stamp="$prefix/built-from"

# Fetches the source packages from a deb-src list of this machine's own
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
      "sqlite3=$sqlite_version" "libsodium=$sodium_version" "openssl=$openssl_version" \
      "postgresql-15=$postgresql_version" &&
    dpkg-source --no-check -x sqlite3_*.dsc sqlite3 >/dev/null &&
    dpkg-source --no-check -x libsodium_*.dsc libsodium >/dev/null &&
    dpkg-source --no-check -x openssl_*.dsc openssl >/dev/null &&
    dpkg-source --no-check -x postgresql-15_*.dsc postgresql-15 >/dev/null)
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

# Runs a build step with its output in LOG, shown (the end of it) only when
# the step fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "build-windows: failed: $* (log: $log)" >&2; return 1; }
}

# OpenSSL's two libraries, nothing else (no programs, tests or modules). The
# folders it reads openssl.cnf, engines and modules from are compiled in:
# the default, a folder in this cache, would on Windows name a folder on the
# current drive (C:\root\.cache\...) that any user may create, so they are
# set to those of OpenSSL's own Windows builds, which only administrators
# may write.
build_openssl() {
  local tree="$deps/src/openssl" ssl_dir="C:/Program Files/Common Files/SSL"
  local dirs=(OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" MODULESDIR="$ssl_dir/ossl-modules")
  (cd "$tree" &&
    CC=gcc-posix logged configure.log ./Configure mingw64 --cross-compile-prefix=$triplet- \
      no-shared no-tests --prefix="$prefix" --libdir=lib &&
    logged build.log make -j"$jobs" build_libs "${dirs[@]}" &&
    logged install.log make install_dev "${dirs[@]}")
  cp "$tree/LICENSE.txt" "$prefix/licences/openssl.txt"
}

# libpq alone, from PostgreSQL's tree: its configure cross-builds for
# MinGW-w64 (--host), then only the generated headers, the frontend archives
# of src/port and src/common that libpq links (the _shlib ones) and libpq's
# object files are built, no server, programs or docs. libpq's own make
# would link a DLL and its import library; the static libpq.a is archived
# from the object files (without the DLL's version resource) instead.
build_libpq() {
  local tree="$deps/src/postgresql-15"
  local libpq="$tree/src/interfaces/libpq"
  # Which object files make libpq, in libpq's Makefile's own words.
  # shellcheck disable=SC2016 # make's variables, for make
  printf '%s\n\t%s\n' 'quorvel-libpq-objects: $(filter-out $(WIN32RES),$(OBJS))' \
    '@echo $^ >objects.list' >"$tree/libpq-objects.mk"
  # libpq reads the server's answer into a buffer of 16 kB, one socket read
  # each time; under Wine (and to a lesser degree on Windows) every read
  # costs a round trip to the system, so the rows of a window come in
  # reads of up to 256 kB instead: a few times fewer reads, the same rows.
  local connect_c="$tree/src/interfaces/libpq/fe-connect.c"
  grep -q 'conn->inBufSize = 16 \* 1024;' "$connect_c" ||
    { echo "build-windows: libpq's input buffer is not where it was; look at $connect_c" >&2; return 1; }
  sed -i 's/conn->inBufSize = 16 \* 1024;/conn->inBufSize = 256 * 1024;/' "$connect_c"
  # The static libcrypto needs Windows' own libraries in configure's link
  # tests ("library 'crypto' is required" without them). The system-wide
  # service file's folder is compiled in, as OpenSSL's folders are above.
  (cd "$tree" &&
    logged configure.log ./configure --host=$triplet --without-readline --without-zlib \
      --without-icu --with-openssl --with-includes="$prefix/include" \
      --with-libraries="$prefix/lib" --sysconfdir="C:/Program Files/PostgreSQL/etc" \
      CC=$triplet-gcc-posix AR=$triplet-ar RANLIB=$triplet-ranlib \
      LIBS="-lcrypt32 -lgdi32 -luser32 -ladvapi32 -lws2_32" &&
    logged headers.log make -s -C src/backend generated-headers &&
    logged build-port.log make -s -j"$jobs" -C src/port libpgport_shlib.a &&
    logged build-common.log make -s -j"$jobs" -C src/common libpgcommon_shlib.a &&
    logged build-libpq.log make -s -j"$jobs" -C src/interfaces/libpq -f Makefile \
      -f "$tree/libpq-objects.mk" quorvel-libpq-objects)
  local objects
  read -r -a objects <"$libpq/objects.list"
  rm -f "$prefix/lib/libpq.a"
  (cd "$libpq" && $triplet-ar rcs "$prefix/lib/libpq.a" "${objects[@]}")
  # libpq on Windows brings a pthread emulation of its own (pthread-win32.c,
  # its own mutex type) under the names of the real functions, which the
  # programs also link from MinGW-w64's winpthreads (std::thread): libpq's
  # are renamed in its objects, so that each side calls its own.
  local renames="$tree/libpq-pthread-names"
  local name
  for name in pthread_self pthread_setspecific pthread_getspecific pthread_mutex_init \
    pthread_mutex_lock pthread_mutex_unlock; do
    echo "$name pq_$name"
  done >"$renames"
  $triplet-objcopy --redefine-syms="$renames" "$prefix/lib/libpq.a"
  cp "$tree/src/common/libpgcommon_shlib.a" "$tree/src/port/libpgport_shlib.a" "$prefix/lib/"
  cp "$libpq/libpq-fe.h" "$libpq/libpq-events.h" "$tree/src/include/postgres_ext.h" \
    "$tree/src/include/pg_config_ext.h" "$prefix/include/"
  # For a static link: pkg-config --static --libs libpq.
  cat >"$prefix/lib/pkgconfig/libpq.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libpq
Description: PostgreSQL's client library (static, for Windows)
Version: ${postgresql_version%%-*}
Requires.private: libssl libcrypto
Libs: -L\${libdir} -lpq -lpgcommon_shlib -lpgport_shlib
Libs.private: -lsecur32 -lshell32 -lws2_32 -ladvapi32
Cflags: -I\${includedir}
EOF
  cp "$tree/debian/copyright" "$prefix/licences/libpq.txt"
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
  build_openssl
  build_libpq
  build_googletest
  echo "$want" >"$stamp"
fi

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""
# Configured afresh each time (the objects stay): CMake keeps what
# pkg-config found, which would name the libraries of an earlier cache.
rm -f build-windows/CMakeCache.txt
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQUORVEL_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON >/dev/null
cmake --build build-windows -j"$jobs"
# The check of the libpq and OpenSSL builds, linked as the programs link.
# shellcheck disable=SC2046 # pkg-config's flags are words
$triplet-gcc-posix -O2 -Wall -Wextra -Werror -static scripts/windows-libpq-check.c \
  -o build-windows/windows-libpq-check.exe $(pkg-config --static --cflags --libs libpq)

# The zip: both programs, the Windows build's own README, an example
# settings file, the task of the Task Scheduler, and the licences of what is
# linked into the programs (SQLite, libsodium, OpenSSL, libpq, the MinGW-w64
# runtime, GCC's runtime libraries). Its text files end their lines with
# CR LF.
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage="build-windows/quorvel-$version-windows-x64"
rm -rf "$stage" "$stage.zip"
mkdir -p "$stage/licences"
cp build-windows/quorvel.exe build-windows/quorvel-archive.exe "$stage/"
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
sed 's/$/\r/' packaging/windows/quorvel.ini >"$stage/quorvel.ini"
cp packaging/windows/quorvel-nightly.xml "$stage/"
cp "$prefix/licences/sqlite3.txt" "$prefix/licences/libsodium.txt" "$prefix/licences/openssl.txt" \
  "$prefix/licences/libpq.txt" "$stage/licences/"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licences/gcc-runtime.txt"
(cd build-windows && zip -qr "quorvel-$version-windows-x64.zip" "quorvel-$version-windows-x64")
echo "build-windows: build-windows/quorvel-$version-windows-x64.zip"
