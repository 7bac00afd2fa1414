#!/usr/bin/env bash
# Builds with warnings as errors and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci
cmake --build --preset ci
# The tests that type into a real window need a display: they run after, on one of their own.
ctest --preset ci -LE x11
scripts/run-x11-tests.sh

# The Windows cross build of the portable units, run under Wine.
scripts/run-windows-tests.sh
