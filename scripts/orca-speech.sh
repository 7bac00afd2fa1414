#!/usr/bin/env bash
# What the Orca screen reader says of the window: the receiver and Orca in one private
# session bus on the x11 stage's display, the given keys pressed one by one, and the
# speech lines of Orca's debug log printed (nothing reaches a speaker). Needs the
# Debian package orca, which the tests do not. By hand, not a test:
#   bash scripts/run-x11-tests.sh bash scripts/orca-speech.sh [KEY ...]
# The keys are xdotool names; by default Tab, Down, Down, shift+Tab (the keyboard starts
# on the receive button: Tab reaches the chooser). Orca's flat review reads the rest,
# e.g. KP_Prior Insert+KP_Begin: the line under the button, and what it is.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${VANTOREL_X11_DISPLAY:-}" ]; then
  echo "run it through scripts/run-x11-tests.sh" >&2
  exit 2
fi
command -v orca >/dev/null || { echo "orca is not installed" >&2; exit 1; }
export DISPLAY="$VANTOREL_X11_DISPLAY" PROGRAM="$PWD/${BUILD:-build-ci}/vantorel-receiver"
export KEYS="${*:-Tab Down Down shift+Tab}"
export WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  sleep 1
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  orca -u "$WORK/prefs" --debug-file "$WORK/orca.log" >/dev/null 2>&1 &
  orca=$!
  sleep 5
  QT_QPA_PLATFORM=xcb LANGUAGE=en XDG_RUNTIME_DIR="$WORK" "$PROGRAM" --state-dir "$WORK/state" --port 0 \
    --host 192.0.2.10 >/dev/null 2>&1 &
  program=$!
  sleep 5
  for key in $KEYS; do
    xdotool key "$key"
    sleep 2
  done
  kill $program; wait $program 2>/dev/null || true
  kill $orca $launcher 2>/dev/null || true
' >/dev/null 2>&1
grep -o "SPEECH OUTPUT: .*" "$WORK/orca.log" | sed "s/^SPEECH OUTPUT: //; s/ *\[*{.established.: False}\]*$//"
