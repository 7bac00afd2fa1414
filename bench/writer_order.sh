#!/usr/bin/env bash
# How often a GTK 3 word processor keeps characters beyond the Basic Multilingual
# Plane in order: the text is typed ROUNDS times by our key poster into LibreOffice
# Writer on its GTK 3 backend, each time read back through the clipboard and compared.
#   scripts/run-x11-tests.sh bench/writer_order.sh [ROUNDS [TEXT]]   (default 50, "Box📦 ok")
# Prints "K/N in order" and each other reading with its count. Expects the ci build.
set -euo pipefail
cd "$(dirname "$0")/.."

: "${VANTOREL_X11_DISPLAY:?run it on a display: scripts/run-x11-tests.sh bench/writer_order.sh}"
rounds="${1:-50}"
text="${2:-Box📦 ok}"
type_text="$PWD/build-ci/tests/vantorel_type_text"
[ -x "$type_text" ] || { echo "no $type_text: build the ci preset first" >&2; exit 1; }
export DISPLAY="$VANTOREL_X11_DISPLAY" SAL_USE_VCLPLUGIN=gtk3

profile="$(mktemp -d)"
writer=""
cleanup() {
  if [ -n "$writer" ]; then kill "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true; fi
  rm -rf "$profile"
}
trap cleanup EXIT
soffice --norestore --nologo --writer "-env:UserInstallation=file://$profile" >/dev/null 2>&1 &
writer=$!
window=""
for _ in $(seq 300); do
  window="$(xdotool search --name 'LibreOffice Writer' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "Writer did not open" >&2; exit 1; }
sleep 2  # its first paint and the document's focus
xdotool windowactivate --sync "$window" 2>/dev/null || true

clipboard() {
  /usr/bin/python3 -c '
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")'
}

declare -A seen
in_order=0
for _ in $(seq "$rounds"); do
  xdotool key ctrl+a Delete
  sleep 0.2
  "$type_text" "$text"
  sleep 0.4
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  got="$(clipboard)"
  if [ "$got" = "$text" ]; then in_order=$((in_order + 1)); fi
  seen["[$got]"]=$((${seen["[$got]"]:-0} + 1))
done
echo "$in_order/$rounds in order"
for reading in "${!seen[@]}"; do echo "  $reading x${seen[$reading]}"; done
