#!/usr/bin/env bash
# Builds with warnings as errors and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci
cmake --build --preset ci
ctest --preset ci

# The Windows cross build of the portable units, run under Wine.
scripts/run-windows-tests.sh
