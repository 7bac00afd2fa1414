#!/usr/bin/env bash
# Builds with warnings as errors and runs every test suite, stage by stage. Stops at
# the first stage that fails, with a non-zero status; says which stages passed.
set -euo pipefail
cd "$(dirname "$0")/.."

passed=()
current=""
report() {
  local status=$?
  echo
  if [ "${#passed[@]}" -gt 0 ]; then
    echo "== passed: ${passed[*]}"
  fi
  if [ "$status" -ne 0 ] && [ -n "$current" ]; then
    echo "== failed: $current (status $status)"
  fi
}
trap report EXIT

stage() {
  current="$1"
  shift
  echo
  echo "== stage $current"
  "$@"
  passed+=("$current")
  current=""
}

ci() {
  cmake --preset ci
  cmake --build --preset ci
  ctest --preset ci -LE x11
}

# The threads of the receiver and of the ledger under ThreadSanitizer.
tsan() {
  cmake --preset tsan
  cmake --build --preset tsan --target receiver_tests starvation_tests ledger_tests
  ctest --preset tsan -R '^(ReceiverTest|Starvation|NoticeQueueTest|LedgerConcurrency)\.'
}

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
debug() {
  cmake --preset debug
  cmake --build --preset debug
  ctest --preset debug -LE x11
}

stage macos-syntax bash scripts/check-macos-syntax.sh
stage ci ci
# The tests that type into a real window need a display: they run after, on one of their own.
stage x11 bash scripts/run-x11-tests.sh
stage tsan tsan
stage debug debug
# Each libFuzzer target for about 30 s under ASan + UBSan, on the seeds in fuzz/.
stage fuzz bash scripts/run-fuzz.sh
# The Windows cross build of the headless program and its tests, run under Wine.
stage windows bash scripts/run-windows-tests.sh
# The .deb: lintian, installed into this machine, run, diagnosed and removed again.
stage package bash scripts/run-package-tests.sh
