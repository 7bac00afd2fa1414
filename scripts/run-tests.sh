#!/usr/bin/env bash
# Builds with warnings as errors and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/check-macos-syntax.sh

cmake --preset ci
cmake --build --preset ci
# The tests that type into a real window need a display: they run after, on one of their own.
ctest --preset ci -LE x11
bash scripts/run-x11-tests.sh

# The receiver's threads under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan --target receiver_tests
ctest --preset tsan -R '^(ReceiverTest|NoticeQueueTest)\.'

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset debug
cmake --build --preset debug
ctest --preset debug -LE x11

# The Windows cross build of the portable units, run under Wine.
bash scripts/run-windows-tests.sh
