#!/usr/bin/env bash
# Installs what building and running the receiver needs on Debian 12, and nothing of
# the tests (scripts/install-deps.sh installs those too). Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root (or through sudo)" >&2
  exit 1
fi
source "$(dirname "$0")/lib/packages.sh"

export DEBIAN_FRONTEND=noninteractive
if [ "${SKIP_APT_UPDATE:-0}" != 1 ]; then
  apt-get -o DPkg::Lock::Timeout=300 update
fi
apt-get -o DPkg::Lock::Timeout=300 -y --no-install-recommends install "${BUILD_PACKAGES[@]}"
