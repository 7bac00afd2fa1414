#!/usr/bin/env bash
# Cross-builds the whole program with its window, its tests and its installer for
# Windows (mingw-full preset, libraries and Qt from scripts/build-mingw-deps.sh) and runs
# them under Wine, in a private prefix, on a private Xvfb display: the unit tests
# through ctest, then the program itself driven by a phone running natively on Linux.
# Fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

VANTOREL_MINGW_PREFIX="$(bash scripts/build-mingw-deps.sh)"
export VANTOREL_MINGW_PREFIX
build=build-mingw-full

# The build runs Windows programs too (the tests' identity is made by our own code),
# so the private prefix is set up first.
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"

source scripts/lib/xvfb.sh
cleanup() {
  wineserver -k 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT

# The prefix's windows need a display from its first start on ("no driver could be
# loaded" otherwise), and the build already runs Windows programs (the icon tool); tall
# enough for the window's full 560 x 780.
start_xvfb 1280x1024x24
export DISPLAY="$XVFB_DISPLAY"
# A persistent server keeps every Wine start short (and ctest from hanging on it).
# The prefix is made here, before the build, with the output going nowhere: the
# services Wine starts then stay running and would hold on to the build's or ctest's
# output pipe.
wineserver -p
"$wine" wineboot --init </dev/null >/dev/null 2>&1
cmake --preset mingw-full
cmake --build --preset mingw-full -j"${JOBS:-6}"

# One warm-up run makes the prefix's user profile before any test looks for it.
"$wine" "$build/tests/receiver/key_poster_tests.exe" --gtest_list_tests >/dev/null 2>&1 || true
# The pointer away from where windows open: the window's pictures show no hover.
xdotool mousemove 1279 1023

# One at a time: the typing test and the key poster's tests share the display's focus,
# and Wine starts poorly many processes at once.
ctest --test-dir "$build" --output-on-failure

# The installer (64-bit NSIS, from the install tree), which the program's tests install.
(cd "$build" && cpack -G NSIS >/dev/null)

# The program itself, driven by a phone built natively for this machine (ci build).
cmake --preset ci >/dev/null
cmake --build --preset ci -j"${JOBS:-6}" --target windows_program_tests
VANTOREL_WINDOWS_BUILD="$PWD/$build" build-ci/tests/wine/windows_program_tests
