#!/usr/bin/env bash
# Types into a Windows program running on X11 (Wine's Notepad), which reads keycodes
# as keys of a keyboard of its own, and reads back the file Notepad saves. Each text
# goes once through our key poster and once through `xdotool type` in the same run,
# so that what is the program's own doing is set apart. Ours must arrive exactly, or
# be refused with a reason and type nothing; never a line break that was not sent.
#   scripts/check-wine-notepad.sh            on $VANTOREL_X11_DISPLAY (run-x11-tests.sh)
# Expects the ci build (build-ci/tests/vantorel_type_text), which runs without the
# catalogs: a refusal's reason reads as its message ID.
set -euo pipefail
cd "$(dirname "$0")/.."

: "${VANTOREL_X11_DISPLAY:?run it on a display: scripts/run-x11-tests.sh scripts/check-wine-notepad.sh}"
type_text="$PWD/build-ci/tests/vantorel_type_text"
wine=/usr/lib/wine/wine64
[ -x "$type_text" ] || { echo "no $type_text: build the ci preset first" >&2; exit 1; }

export DISPLAY="$VANTOREL_X11_DISPLAY"
export WINEPREFIX="$PWD/build-ci/wine-notepad" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$(mktemp -d)"
notepad=""
cleanup() {
  if [ -n "$notepad" ]; then kill "$notepad" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
# One server for every start keeps each Notepad start short.
wineserver -p
"$wine" wineboot --init </dev/null >/dev/null 2>&1

# round TOOL TEXT: a fresh Notepad on an empty UTF-8 file, TEXT typed by TOOL (ours or
# xdotool), the file saved; leaves what was saved in $work/saved and our exit status
# and message in $work/status.
round() {
  local tool="$1" text="$2" file="$work/out.txt" window="" X Y WIDTH HEIGHT SCREEN
  printf '\xef\xbb\xbf' >"$file"
  "$wine" notepad "Z:${file//\//\\}" </dev/null >/dev/null 2>&1 &
  notepad=$!
  for _ in $(seq 100); do
    window="$(xdotool search --name 'out.txt' 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "Notepad did not open" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # Focused by a click, as a person would; the window manager names it active then.
  for _ in $(seq 50); do
    xdotool mousemove $((X + 100)) $((Y + 100)) click 1
    sleep 0.1
    [ "$(xdotool getactivewindow 2>/dev/null || true)" = "$window" ] && break
  done
  [ "$(xdotool getactivewindow 2>/dev/null || true)" = "$window" ] || { echo "Notepad got no focus" >&2; exit 1; }
  if [ "$tool" = ours ]; then
    if "$type_text" "$text" 2>"$work/message"; then echo typed >"$work/status"; else echo refused >"$work/status"; fi
  else
    xdotool type --delay 12 "$text"
  fi
  sleep 0.5
  xdotool key ctrl+s
  # Saving takes Notepad well under this; an unsaved text would read as nothing typed.
  sleep 0.7
  kill "$notepad" 2>/dev/null || true
  wait "$notepad" 2>/dev/null || true
  notepad=""
  tail -c +4 "$file" >"$work/saved"
}

failures=0
for text in 'f(x)=(a+b)' 'Müller Straße' 'Съешь же ещё'; do
  round xdotool "$text"
  theirs="$(cat "$work/saved")"
  round ours "$text"
  ours="$(cat "$work/saved")"
  status="$(cat "$work/status")"
  printf '%-16s xdotool: %-16s ours: %-16s (%s%s)\n' "$text" "[$theirs]" "[$ours]" "$status" \
    "$([ "$status" = refused ] && printf ': %s' "$(cat "$work/message")")"
  if [ "$(wc -l <"$work/saved")" -gt 0 ] || grep -q $'\r' "$work/saved"; then
    echo "  a line break that was not sent" >&2
    failures=$((failures + 1))
  elif [ "$status" = typed ] && [ "$ours" != "$text" ]; then
    echo "  typed, but not exactly" >&2
    failures=$((failures + 1))
  elif [ "$status" = refused ] && [ -n "$ours" ]; then
    echo "  refused, but typed something" >&2
    failures=$((failures + 1))
  elif [ "$status" = refused ] && ! grep -q T1160 "$work/message"; then
    echo "  refused for another reason than the layout's keys" >&2
    failures=$((failures + 1))
  elif [ "$status" = refused ] && [ "$text" = 'f(x)=(a+b)' ]; then
    echo "  refused a text the layout has every key for" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
