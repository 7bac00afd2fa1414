#!/usr/bin/env bash
# Compiles every macOS-only source (*.mm, *_macos.cpp) with clang, syntax only, against
# our own declarations of the Apple calls (tests/macos_declarations): a typo or a wrong
# type in code this machine never builds fails here. Files given as arguments are
# checked instead of all of them.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG=${CLANG:-clang++}
if ! command -v "$CLANG" >/dev/null; then
  echo "check-macos-syntax: $CLANG not found (scripts/install-deps.sh installs clang)" >&2
  exit 1
fi
if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.mm' '*_macos.cpp')
fi
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-macos-syntax: no macOS sources found" >&2
  exit 1
fi

flags=(
  -x objective-c++ -std=c++20 -fsyntax-only
  -fobjc-runtime=macosx -fobjc-arc
  -Wall -Wextra -Wpedantic -Wthread-safety -Werror
  -isystem tests/macos_declarations
  -I src -I tests
)

status=0
for file in "${files[@]}"; do
  if ! "$CLANG" "${flags[@]}" "$file"; then
    echo "check-macos-syntax: $file fails" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-macos-syntax: ${#files[@]} files pass"
exit "$status"
