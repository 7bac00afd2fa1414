#!/usr/bin/env bash
# The receiver on the x11 stage's display inside a private session bus with the
# accessibility bus, read by atspi_check.py as a screen reader reads it.
#   atspi_test.sh <vantorel-receiver> <atspi_check.py> <English catalog>
set -euo pipefail
if [ -z "${VANTOREL_X11_DISPLAY:-}" ]; then
  echo "VANTOREL_X11_DISPLAY is not set" >&2
  exit 1
fi
export DISPLAY="$VANTOREL_X11_DISPLAY"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PROGRAM="$1" CHECK="$2" CATALOG="$3" WORK="$work"
exec dbus-run-session -- bash -c '
  set -u
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb LANGUAGE=en XDG_RUNTIME_DIR="$WORK" \
    "$PROGRAM" --state-dir "$WORK/state" --port 0 --host 192.0.2.10 &
  program=$!
  status=0
  /usr/bin/python3 "$CHECK" "$CATALOG" || status=$?
  kill "$program" "$launcher" 2>/dev/null
  wait "$program" 2>/dev/null
  wait "$launcher" 2>/dev/null
  exit $status
'
