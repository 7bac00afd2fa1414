#!/usr/bin/env bash
# Runs the tests that type into a real window (ctest label "x11") on a private
# Xvfb display with icewm, which keeps _NET_ACTIVE_WINDOW up to date.
# With arguments, runs that command on the display instead, e.g.
#   scripts/run-x11-tests.sh build-ci/bench/typing_bench   (or build/bench/... of a default build)
# Expects the ci build to exist (scripts/run-tests.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/xvfb.sh

wm_pid=""
runtime_dir="$(mktemp -d)"
cleanup() {
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  fi
  stop_xvfb
  rm -rf "$runtime_dir"
}
trap cleanup EXIT

start_xvfb 1280x800x24
display="$XVFB_DISPLAY"

DISPLAY="$display" icewm >"$runtime_dir/icewm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  if DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.1
done

chmod 700 "$runtime_dir"
export VANTOREL_X11_DISPLAY="$display" XDG_RUNTIME_DIR="$runtime_dir"
if [ "$#" -gt 0 ]; then
  "$@"
else
  # One at a time: they share the display and its keyboard focus.
  ctest --preset ci -L x11 -j 1
  # A Windows program on X11, after the tests: it takes the display's focus for itself.
  bash scripts/check-wine-notepad.sh
fi
