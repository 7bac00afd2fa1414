#!/usr/bin/env bash
# Runs the tests that type into a real window (ctest label "x11") on a private
# Xvfb display with icewm, which keeps _NET_ACTIVE_WINDOW up to date.
# With arguments, runs that command on the display instead, e.g.
#   scripts/run-x11-tests.sh build/bench/typing_bench
# Expects the ci build to exist (scripts/run-tests.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."

xvfb_pid=""
wm_pid=""
runtime_dir="$(mktemp -d)"
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$runtime_dir"
}
trap cleanup EXIT

# The first free display from :90 up. Another user may take the same number at
# the same moment; Xvfb then fails and the next number is tried.
display=""
for n in $(seq 90 190); do
  if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$runtime_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    if [ -S "/tmp/.X11-unix/X$n" ] && xprop -display ":$n" -root >/dev/null 2>&1; then display=":$n"; break; fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] && break
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
if [ -z "$display" ]; then
  echo "no free X display found" >&2
  exit 1
fi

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
fi
