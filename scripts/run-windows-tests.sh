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

xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Windows of the real-binding tests need a display: take the first free one from :70.
display=70
while :; do
  if [ ! -e "/tmp/.X11-unix/X$display" ] && [ ! -e "/tmp/.X$display-lock" ]; then
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -e "/tmp/.X11-unix/X$display" ] && kill -0 "$xvfb_pid" 2>/dev/null && break
    xvfb_pid=
  fi
  display=$((display + 1))
  [ "$display" -lt 120 ] || { echo "no free X display" >&2; exit 1; }
done
export DISPLAY=":$display"

# A persistent server and one warm-up run (which also makes the prefix) keep ctest
# from hanging on Wine's start-up.
mkdir -p "$WINEPREFIX"
wineserver -p
"$wine" "$build/tests/receiver/key_poster_tests.exe" --gtest_list_tests >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure --timeout 120
