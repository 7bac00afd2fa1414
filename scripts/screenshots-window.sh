#!/usr/bin/env bash
# Pictures of the main window under Xvfb with icewm, in each of the ten languages, in
# every look of the receive button, without a pairing code and at the smallest size:
#   scripts/screenshots-window.sh <folder>
# Expects the ci build in build-ci (cmake --preset ci && cmake --build --preset ci).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -ne 1 ]; then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
folder="$(mkdir -p "$1" && cd "$1" && pwd)"
for language in en de es fr it nl pl pt-BR ru tr; do
  LANGUAGE="$language" QT_QPA_PLATFORM=xcb bash scripts/run-x11-tests.sh \
    sh -c 'DISPLAY="$VANTOREL_X11_DISPLAY" exec build-ci/tests/receiver/window_screenshots "$0" "$1"' "$folder" "$language"
done
