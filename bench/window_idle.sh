#!/usr/bin/env bash
# The windowed receiver left alone in the background: its system calls per second over
# every thread (strace -c on each), its CPU time and its threads' voluntary context
# switches per minute. An idle window should sleep: no timer of its own runs.
#
#   bash scripts/run-x11-tests.sh bash bench/window_idle.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR defaults to build-ci, SECONDS to 20. Another window (an xterm) is put in
# front of the receiver first, and the figures are taken once the start is over. Every
# thread's call that strace's attaching interrupts counts as one call.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-ci}"
seconds="${2:-20}"
if [ -z "${VANTOREL_X11_DISPLAY:-}" ]; then
  echo "run it through scripts/run-x11-tests.sh" >&2
  exit 2
fi
export DISPLAY="$VANTOREL_X11_DISPLAY"
work="$(mktemp -d)"
program="" front=""
cleanup() {
  for pid in $front $program; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

LANGUAGE=en QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work}" \
  "$build/vantorel-receiver" --state-dir "$work/state" --port 0 --host 192.0.2.10 >/dev/null 2>&1 &
program=$!
sleep 3
xterm -geometry 80x24+0+0 -e sleep $((2 * seconds + 80)) &
front=$!
# The toolkit's helper threads from the start end after 30 s without work; their
# endings are no wake-ups of an idle window.
sleep 40

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }
switches() {
  local sum=0 task
  for task in /proc/"$program"/task/*; do
    sum=$((sum + $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")))
  done
  echo "$sum"
}
threads=$(ls "/proc/$program/task" | wc -l)

# Without strace first: its own stops would count as switches.
ticks_before=$(cpu_ticks); switches_before=$(switches)
sleep "$seconds"
ticks_after=$(cpu_ticks); switches_after=$(switches)
if [ "$(ls "/proc/$program/task" | wc -l)" != "$threads" ]; then echo "the threads changed meanwhile" >&2; exit 1; fi

attach=()
for task in /proc/"$program"/task/*; do attach+=(-p "${task##*/}"); done
timeout -s INT "$seconds" strace -c -f "${attach[@]}" -o "$work/strace" >/dev/null 2>&1 || true
sed 's/^/  /' "$work/strace"
calls="$(awk '$NF == "total" { print $4 }' "$work/strace")"

awk -v calls="${calls:-0}" -v s="$seconds" -v threads="$threads" \
    -v cpu=$(((ticks_after - ticks_before) * 10)) -v sw=$((switches_after - switches_before)) 'BEGIN {
  printf "threads                         %d\n", threads
  printf "system calls, every thread      %.2f /s  (%d in %d s)\n", calls / s, calls, s
  printf "CPU time                        %.1f ms/min\n", cpu * 60 / s
  printf "voluntary context switches      %.1f /min\n", sw * 60 / s
}'
