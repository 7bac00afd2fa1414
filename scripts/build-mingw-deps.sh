#!/usr/bin/env bash
# Builds the libraries the Windows program links (OpenSSL, SQLite, Boost.Program_options)
# for x86_64-w64-mingw32 from Debian's own source packages, into a prefix outside the
# clone named after their versions. A prefix that finished once is reused as it is.
#   scripts/build-mingw-deps.sh                 build when missing, then print the prefix
#   scripts/build-mingw-deps.sh --print-prefix  only print it
# JOBS sets the parallel jobs (default: the cores this process may use).
set -euo pipefail

OPENSSL_VERSION=3.0.20-1~deb12u2
SQLITE_VERSION=3.40.1-2+deb12u2
BOOST_VERSION=1.74.0+ds1-21
# The same archive as the system's binary entry; the security suite lists newer
# OpenSSL sources whose files are not served, so the versions above are pinned.
SOURCE_ENTRY="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"

cache="${VANTOREL_MINGW_CACHE:-/var/cache/vantorel-mingw}"
prefix="$cache/openssl-$OPENSSL_VERSION-sqlite-$SQLITE_VERSION-boost-$BOOST_VERSION"
stamp="$prefix/.complete"

if [ "${1:-}" = --print-prefix ]; then
  echo "$prefix"
  exit 0
fi
if [ -e "$stamp" ]; then
  echo "$prefix"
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
if [ -e "$stamp" ]; then  # another run finished it while we waited
  echo "$prefix"
  exit 0
fi

work="$(mktemp -d "$cache/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
log() { echo "build-mingw-deps: $*" >&2; }

# A sources file of our own: the system's apt configuration stays untouched.
apt_state="$cache/apt"
mkdir -p "$apt_state/lists/partial"
echo "$SOURCE_ENTRY" >"$apt_state/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_state/lists" -o DPkg::Lock::Timeout=300)
(
  apt-get "${apt_options[@]}" -qq update
  cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only \
    "openssl=$OPENSSL_VERSION" "sqlite3=$SQLITE_VERSION" "boost1.74=$BOOST_VERSION"
) >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
# <package> <version> <dir>: the source with Debian's patches applied. apt has checked
# the files against the signed index; dpkg-source's own signature check has no
# keyring here and only warns.
unpack() {
  dpkg-source -x "$work/${1}_${2#*:}.dsc" "$work/$3" >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; exit 1; }
}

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
echo "$prefix"
