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
  ctest --preset ci -LE 'x11|wayland'
}

# The threads of the receiver and of the ledger under ThreadSanitizer.
tsan() {
  cmake --preset tsan
  cmake --build --preset tsan --target receiver_tests starvation_tests ledger_tests
  ctest --preset tsan -R '^(ReceiverTest|Starvation|NoticeQueueTest|ThreadGroupTest|LedgerConcurrency)\.'
}

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
debug() {
  cmake --preset debug
  cmake --build --preset debug
  ctest --preset debug -LE 'x11|wayland'
}

# The package stage from a copy of this checkout (its files as they are now) in a
# folder that only root may enter, as a clone in root's home would be: nothing of the
# stage may depend on other users reaching the checkout (lintian runs as nobody).
package_from_a_private_checkout() {
  local private status=0
  private="$(mktemp -d)"
  [ "$(stat -c %a "$private")" = 700 ] || { echo "mktemp -d made no private folder" >&2; return 1; }
  mkdir "$private/checkout"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
      tar --null -T - -cf - | tar -xf - -C "$private/checkout"
  else
    # An unpacked source tree: all of it but the build folders.
    tar --exclude='./build' --exclude='./build-*' -cf - . | tar -xf - -C "$private/checkout"
  fi
  (cd "$private/checkout" && bash scripts/run-package-tests.sh) || status=$?
  rm -rf "$private"
  return "$status"
}

stage macos-syntax bash scripts/check-macos-syntax.sh
stage ci ci
# The ci build's receiver under floods from 48 to 1,000 loopback addresses: alive, and
# a reconnecting phone served, with the figures printed.
stage flood bash scripts/run-flood.sh
# The tests that type into a real window need a display: they run after, on one of their own.
stage x11 bash scripts/run-x11-tests.sh
# The same through a Wayland compositor's virtual keyboard, on a headless sway.
stage wayland bash scripts/run-wayland-tests.sh
stage tsan tsan
stage debug debug
# What the fuzz targets are built from, and every library that holds a lock (the
# ledger, the service, the key posters, start-up), by clang with its warnings as
# errors: -Wthread-safety holds every lock to its annotations.
clang_build() {
  cmake --preset fuzz
  cmake --build --preset clang
}

stage clang clang_build
# Each libFuzzer target for about 30 s under ASan + UBSan, on the seeds in fuzz/.
stage fuzz bash scripts/run-fuzz.sh
# The Windows cross build of the headless program and its tests, run under Wine.
stage windows bash scripts/run-windows-tests.sh
# The .deb: lintian, installed into this machine, run, diagnosed and removed again.
stage package package_from_a_private_checkout
