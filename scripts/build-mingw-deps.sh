#!/usr/bin/env bash
# Builds the libraries the Windows program links for x86_64-w64-mingw32 from Debian's
# own source packages, into two prefixes outside the clone named after their versions:
# OpenSSL, SQLite and Boost.Program_options in one, Qt (qtbase: Gui, Widgets, Test)
# and the QR library in the other, so that the long Qt build is redone only when its
# own version changes. A prefix that finished once is reused as it is.
#   scripts/build-mingw-deps.sh                 build when missing, then print the prefixes
#   scripts/build-mingw-deps.sh --print-prefix  only print them
# The prefixes are printed as one CMake list ("libs;qt"), as VANTOREL_MINGW_PREFIX takes it.
# JOBS sets the parallel jobs (default: the cores this process may use).
set -euo pipefail

OPENSSL_VERSION=3.0.20-1~deb12u2
SQLITE_VERSION=3.40.1-2+deb12u2
BOOST_VERSION=1.74.0+ds1-21
# The same Qt as the host's qt6-base-dev-tools: its moc, rcc and uic serve the cross build.
QT_VERSION=6.4.2+dfsg-10
QRCODEGEN_VERSION=1.8.0-1.1
# The same archive as the system's binary entry; the security suite lists newer
# OpenSSL sources whose files are not served, so the versions above are pinned.
SOURCE_ENTRY="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"

cache="${VANTOREL_MINGW_CACHE:-/var/cache/vantorel-mingw}"
prefix="$cache/openssl-$OPENSSL_VERSION-sqlite-$SQLITE_VERSION-boost-$BOOST_VERSION"
qt_prefix="$cache/qtbase-$QT_VERSION-qrcodegen-$QRCODEGEN_VERSION"
stamp="$prefix/.complete"
qt_stamp="$qt_prefix/.complete"
print_prefixes() { echo "$prefix;$qt_prefix"; }

if [ "${1:-}" = --print-prefix ] || { [ -e "$stamp" ] && [ -e "$qt_stamp" ]; }; then
  print_prefixes
  exit 0
fi

host=x86_64-w64-mingw32
# The -posix compilers: the program needs std::thread.
cc="$host-gcc-posix"
cxx="$host-g++-posix"
jobs="${JOBS:-$(nproc)}"

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

work="$(mktemp -d "$cache/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
log() { echo "build-mingw-deps: $*" >&2; }

# A sources file of our own: the system's apt configuration stays untouched.
apt_state="$cache/apt"
mkdir -p "$apt_state/lists/partial"
echo "$SOURCE_ENTRY" >"$apt_state/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_state/lists" -o DPkg::Lock::Timeout=300)
apt-get "${apt_options[@]}" -qq update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
# <package=version>...: the source packages' files, checked by apt against the signed index.
download() {
  (cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only "$@") >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }
}
# <package> <version> <dir>: the source with Debian's patches applied. dpkg-source's own
# signature check has no keyring here and only warns.
unpack() {
  dpkg-source -x "$work/${1}_${2#*:}.dsc" "$work/$3" >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; exit 1; }
}

build_libs() {
download "openssl=$OPENSSL_VERSION" "sqlite3=$SQLITE_VERSION" "boost1.74=$BOOST_VERSION"

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"

log "OpenSSL $OPENSSL_VERSION"
unpack openssl "$OPENSSL_VERSION" openssl
(
  cd "$work/openssl"
  # No configuration file is read at start, and the compiled-in directory is one
  # that only administrators can write to.
  ./Configure mingw64 --cross-compile-prefix="$host-" CC=gcc-posix CXX=g++-posix \
    no-shared no-tests no-autoload-config \
    --prefix="$prefix" --libdir=lib "--openssldir=C:/Program Files/Common Files/SSL"
  make -j"$jobs" build_libs
  make install_dev
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }

log "SQLite $SQLITE_VERSION"
unpack sqlite3 "$SQLITE_VERSION" sqlite
(
  # The cross configure of this tree is broken; the amalgamation is made natively
  # and cross-compiled as one file.
  mkdir "$work/sqlite/native" && cd "$work/sqlite/native"
  ../configure --disable-tcl >/dev/null
  make -s sqlite3.c >/dev/null
  "$cc" -O2 -DSQLITE_THREADSAFE=1 -c sqlite3.c -o sqlite3.o
  "$host-ar" rcs "$prefix/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$prefix/include/"
) >"$work/sqlite.log" 2>&1 || { cat "$work/sqlite.log" >&2; exit 1; }

log "Boost.Program_options $BOOST_VERSION"
unpack boost1.74 "$BOOST_VERSION" boost
(
  cd "$work/boost"
  # The tree keeps each library's headers apart; install only those this library
  # and its users reach, as the compiler lists them (-M: with -MM the headers that
  # call themselves system headers would hide what they include).
  include_flags=()
  for dir in libs/*/include libs/numeric/*/include; do
    [ -d "$dir/boost" ] && include_flags+=(-I "$dir")
  done
  printf '#include <boost/program_options.hpp>\n#include <boost/version.hpp>\n' >"$work/po_users.cpp"
  sources=(libs/program_options/src/*.cpp)
  for file in "${sources[@]}" "$work/po_users.cpp"; do
    "$cxx" -std=c++20 -M "${include_flags[@]}" "$file"
  done | tr ' \\' '\n\n' | grep '/include/boost/' | sort -u | while read -r header; do
    relative="boost/${header#*/include/boost/}"
    mkdir -p "$prefix/include/$(dirname "$relative")"
    cp "$header" "$prefix/include/$relative"
  done
  mkdir "$work/po" && cd "$work/po"
  for file in "${sources[@]}"; do
    echo "$work/boost/$file"
  done | xargs -P "$jobs" -I{} sh -c '"$0" -std=c++20 -O2 -I "$1/include" -c "$2" -o "$(basename "$2" .cpp).o"' \
    "$cxx" "$prefix" {}
  "$host-ar" rcs "$prefix/lib/libboost_program_options.a" ./*.o
) >"$work/boost.log" 2>&1 || { cat "$work/boost.log" >&2; exit 1; }

printf 'openssl %s\nsqlite3 %s\nboost %s\n' "$OPENSSL_VERSION" "$SQLITE_VERSION" "$BOOST_VERSION" >"$stamp"
log "done: $prefix"
}

build_qt() {
rm -rf "$qt_prefix"
mkdir -p "$qt_prefix/include/qrcodegen" "$qt_prefix/lib/pkgconfig"

log "QR library $QRCODEGEN_VERSION"
# Only the upstream tarball: the package's Debian part is not always served, and the
# library is one C++ file that needs none of it. Its checksum is the signed index's.
qr_uri="$(cd "$work" && apt-get "${apt_options[@]}" -qq source --print-uris "qr-code-generator=$QRCODEGEN_VERSION" |
  grep -F '.orig.tar.')"
read -r qr_url qr_file _ qr_hash <<<"$qr_uri"
qr_url="${qr_url//\'/}"
curl -fsSL -o "$work/$qr_file" "$qr_url"
[ "${qr_hash%%:*}" = SHA256 ] && echo "${qr_hash#SHA256:}  $work/$qr_file" | sha256sum -c --quiet - ||
  { echo "build-mingw-deps: $qr_file does not match the index" >&2; exit 1; }
(
  mkdir "$work/qrcodegen" && cd "$work/qrcodegen"
  tar -xf "$work/$qr_file" --strip-components=1
  "$cxx" -std=c++20 -O2 -c cpp/qrcodegen.cpp -o qrcodegen.o
  "$host-ar" rcs "$qt_prefix/lib/libqrcodegencpp.a" qrcodegen.o
  cp cpp/qrcodegen.hpp "$qt_prefix/include/qrcodegen/"
  # The same layout and pkg-config name as Debian's own package of it.
  cat >"$qt_prefix/lib/pkgconfig/qrcodegencpp.pc" <<PC
prefix=$qt_prefix
Name: qrcodegencpp
Description: QR Code generator library (C++)
Version: ${QRCODEGEN_VERSION%-*}
Cflags: -I\${prefix}/include/qrcodegen
Libs: -L\${prefix}/lib -lqrcodegencpp
PC
) >"$work/qrcodegen.log" 2>&1 || { cat "$work/qrcodegen.log" >&2; exit 1; }

log "Qt $QT_VERSION (qtbase; this takes a while)"
download "qt6-base=$QT_VERSION"
unpack qt6-base "$QT_VERSION" qtbase
cat >"$work/toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
(
  # Static, with the host's tools (moc, rcc, uic of the same version); only what the
  # window and its tests use. Debian's source leaves out the tablet library (wintab),
  # hence no tablet events; OpenGL stays on, as the Windows platform plugin needs it.
  cmake -S "$work/qtbase" -B "$work/qtbase-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_icu=OFF -DFEATURE_testlib=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF
  cmake --build "$work/qtbase-build" --parallel "$jobs"
  cmake --install "$work/qtbase-build"
) >"$work/qt.log" 2>&1 || { tail -n 100 "$work/qt.log" >&2; exit 1; }
# The build tree is some gigabytes: gone before the stamp says the prefix is whole.
rm -rf "$work/qtbase" "$work/qtbase-build"

printf 'qtbase %s\nqrcodegen %s\n' "$QT_VERSION" "$QRCODEGEN_VERSION" >"$qt_stamp"
log "done: $qt_prefix"
}

# Another run may have finished either while we waited for the lock.
[ -e "$stamp" ] || build_libs
[ -e "$qt_stamp" ] || build_qt
print_prefixes
