#!/usr/bin/env bash
# Pictures of the Windows program's window under Wine in every language, at its initial
# size (560 x 780) and at its minimum size (540 x 600), for looking at the texts in the
# fonts Wine has: OUT_DIR/<language>-560x780.png and OUT_DIR/<language>-540x600.png.
# Needs the mingw-full build (scripts/run-windows-tests.sh makes it); uses a Wine
# prefix and an Xvfb display of its own.
#   bash scripts/screenshots-windows.sh OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

out="$(realpath -m "${1:?usage: screenshots-windows.sh OUT_DIR}")"
program="$PWD/build-mingw-full/vantorel-receiver.exe"
[ -x "$program" ] || { echo "no $program: run scripts/run-windows-tests.sh first" >&2; exit 1; }
mkdir -p "$out"
export WINEPREFIX="$PWD/build-mingw-full/wineprefix-screenshots"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"

source scripts/lib/xvfb.sh
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT
start_xvfb 1280x1024x24
export DISPLAY="$XVFB_DISPLAY"
wineserver -p
"$wine" wineboot --init </dev/null >/dev/null 2>&1
xdotool mousemove 1279 1023

languages=$(sed -n 's/^"\([^"]*\)",$/\1/p' src/localization/languages.inc)
for language in $languages; do
  LANGUAGE="$language" "$wine" "$program" --port 0 >/dev/null 2>&1 &
  program_pid=$!
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --name "Vantorel Receiver" 2>/dev/null | head -n 1)" && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window for $language" >&2; exit 1; }
  for size in 560x780 540x600; do
    xdotool windowsize "$window" "${size%x*}" "${size#*x}"
    sleep 1
    import -window "$window" "$out/$language-$size.png"
  done
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  # The next start must not find this window still there.
  while xdotool search --name "Vantorel Receiver" >/dev/null 2>&1; do sleep 0.1; done
done
echo "$out"
