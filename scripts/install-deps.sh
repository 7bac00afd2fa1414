#!/usr/bin/env bash
# Installs everything needed to build, run and test the receiver on Debian 12.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root (or through sudo)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -o DPkg::Lock::Timeout=300 -y --no-install-recommends)

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config gettext
  # syntax check of the macOS sources (scripts/check-macos-syntax.sh), and the
  # libFuzzer targets with their sanitizer run-time (scripts/run-fuzz.sh)
  clang libclang-rt-14-dev
  # libraries
  libssl-dev libsqlite3-dev nlohmann-json3-dev libboost-program-options-dev
  libqrcodegencpp-dev qt6-base-dev libx11-dev libxtst-dev libxres-dev
  # tests and benchmarks; strace kills the first start at each of its file writes
  libgtest-dev libgmock-dev libbenchmark-dev strace
  # real-window and typing checks
  xvfb xauth icewm x11-utils imagemagick zbar-tools
  # clients that are not Qt to type into, layouts and locks to type under
  xterm xfonts-base python3 python3-tk python3-gi gir1.2-gtk-3.0 x11-xkb-utils
  # bench/run: the openssl peer and pinning to one CPU (strace, above, counts the idle
  # receiver's system calls)
  openssl util-linux
  # the .deb and its checks (scripts/run-package-tests.sh); dpkg-source also unpacks
  # the Windows build's libraries
  dpkg-dev lintian desktop-file-utils appstream
  # Windows cross build, run under Wine; its libraries come from Debian's source
  # packages (tclsh makes SQLite's amalgamation)
  g++-mingw-w64-x86-64-posix wine wine64 xz-utils tcl
)

if [ "${SKIP_APT_UPDATE:-0}" != 1 ]; then
  apt-get -o DPkg::Lock::Timeout=300 update
fi
"${APT[@]}" install "${packages[@]}"

# OpenSSL, SQLite and Boost.Program_options for the Windows build, once per machine
# (reused from /var/cache/vantorel-mingw when already built).
bash "$(dirname "$0")/build-mingw-deps.sh" >/dev/null
