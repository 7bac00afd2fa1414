#!/usr/bin/env bash
# The headless receiver of the ci build under floods from 48, 200 and 1,000 loopback
# addresses, and with a device at the phone's own address holding two silent
# connections, each for a short run of bench/flood, which prints its figures. A run
# fails when the receiver dies or a reconnecting phone is not served within
# FLOOD_FAIL_OVER_MS (default 5000): far above the half second or so each takes on
# an idle machine, so that a loaded two-core machine does not fail it, and far below
# what the faults it guards against cost (the receiver ending, or 8 s and more).
# FLOOD_SECONDS sets each run's time (default 10), FLOOD_RATE the attackers' new
# connections per second together (default 10,000, as bench/flood). Linux only.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${FLOOD_BUILD:-build-ci}"
seconds="${FLOOD_SECONDS:-10}"
rate="${FLOOD_RATE:-10000}"
fail_over="${FLOOD_FAIL_OVER_MS:-5000}"
if [ ! -x "$build/bench/flood" ] || [ ! -x "$build/vantorel-receiver" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci --target flood vantorel-receiver
fi

status=0
run() {
  local name="$1"
  shift
  echo "== flood: $name"
  if ! "$build/bench/flood" "$build/vantorel-receiver" --seconds "$seconds" --rate "$rate" --fail-over "$fail_over" "$@"; then
    echo "== flood: $name failed" >&2
    status=1
  fi
}
run "48 addresses" --addresses 48
run "200 addresses" --addresses 200
run "1000 addresses" --addresses 1000
run "a device at the phone's address" --addresses 0 --shared 2
exit "$status"
