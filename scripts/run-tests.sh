#!/usr/bin/env bash
# Builds with warnings as errors and runs every test suite; the tests that type
# into a real window run afterwards on a private X display.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci
cmake --build --preset ci
ctest --preset ci -LE x11
scripts/run-x11-tests.sh
