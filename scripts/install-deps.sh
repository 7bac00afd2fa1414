#!/usr/bin/env bash
# Installs everything needed to build, run and test the receiver on Debian 12: what
# scripts/install-build-deps.sh installs, and what every test stage needs besides.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root (or through sudo)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -o DPkg::Lock::Timeout=300 -y --no-install-recommends)

source "$(dirname "$0")/lib/packages.sh"

if [ "${SKIP_APT_UPDATE:-0}" != 1 ]; then
  apt-get -o DPkg::Lock::Timeout=300 update
fi
"${APT[@]}" install "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

# OpenSSL, SQLite and Boost.Program_options for the Windows build, once per machine
# (reused from /var/cache/vantorel-mingw when already built).
bash "$(dirname "$0")/build-mingw-deps.sh" >/dev/null
