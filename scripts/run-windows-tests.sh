#!/usr/bin/env bash
# Cross-builds the portable units for Windows (mingw preset) and runs their tests
# under Wine, in a private prefix, on a private Xvfb display. Fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-mingw
cmake --preset mingw
cmake --build --preset mingw -j6

export WINEPREFIX="$PWD/$build/wineprefix"
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64

source scripts/lib/xvfb.sh
cleanup() {
  wineserver -k 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT

# Windows of the real-binding tests need a display.
start_xvfb 1024x768x24
export DISPLAY="$XVFB_DISPLAY"

# A persistent server and one warm-up run (which also makes the prefix) keep ctest
# from hanging on Wine's start-up.
mkdir -p "$WINEPREFIX"
wineserver -p
"$wine" "$build/tests/receiver/key_poster_tests.exe" --gtest_list_tests >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure --timeout 120
