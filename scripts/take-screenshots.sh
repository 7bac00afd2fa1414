#!/usr/bin/env bash
# Screenshots of the main window and of the help window in every language, for
# looking at the texts where they stand: the main window at its initial size
# (560 x 780) and at its minimum size (540 x 600: at the top, receiving there, and
# scrolled to the end), the help window at its own size (640 x 620) and narrowed to
# 540 x 600.
# Runs on the private display of scripts/run-x11-tests.sh:
#   bash scripts/run-x11-tests.sh bash scripts/take-screenshots.sh OUT_DIR [PROGRAM]
# Writes OUT_DIR/<language>-<what>.png, each cropped to the window with its frame.
# SHOT_LANGUAGES limits the languages, e.g. SHOT_LANGUAGES="tr pt-BR".
# SHOT_COMPUTER_WORDS="Mac Windows" takes each language once per platform word, as
# the users of those systems read the window, through the ci build's window_preview
# (the program itself always uses this platform's word); the files are then named
# OUT_DIR/<language>-<word>-<what>.png.
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:?usage: take-screenshots.sh OUT_DIR [PROGRAM]}"
program="${2:-build-ci/vantorel-receiver}"
export DISPLAY="${VANTOREL_X11_DISPLAY:?run this through scripts/run-x11-tests.sh}"
mkdir -p "$out"
work="$(mktemp -d)"
receiver_pid=""
cleanup() {
  [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null && wait "$receiver_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Pointer and key input through XTest, the way a person's clicks, wheel turns and key
# presses arrive.
cat >"$work/pointer.py" <<'PY'
import ctypes, sys, time
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
def press(button):
    xtst.XTestFakeButtonEvent(display, button, 1, 0)
    xtst.XTestFakeButtonEvent(display, button, 0, 0)
    x11.XFlush(display)
    time.sleep(0.02)
args = sys.argv[1:]
while args:
    what = args.pop(0)
    if what == "click":
        x, y = int(args.pop(0)), int(args.pop(0))
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        press(1)
    elif what == "wheel-down":
        for _ in range(int(args.pop(0))):
            press(5)
    elif what == "key":
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(args.pop(0).encode()))
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XFlush(display)
    time.sleep(0.2)
x11.XCloseDisplay(display)
PY
pointer() { python3 "$work/pointer.py" "$@"; }

# The client window of a process whose list line holds the title, or its newest.
window_of() {
  icesh -pid "$1" list 2>/dev/null | grep -F -- "${2:-}" | tail -1 | awk '{print $1}'
}
wait_window() {
  local id=""
  for _ in $(seq 100); do
    id="$(window_of "$@")"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window for $*" >&2
  return 1
}
# Client origin and size: "x y w h".
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
# The whole screen, cropped to the window with icewm's frame (6 of border, 24 of
# title bar above the client).
shot() {
  local id="$1" file="$2" x y w h
  sleep 0.6
  read -r x y w h < <(geometry "$id")
  /usr/bin/import -window root "$work/screen.png"
  x=$((x - 6)); y=$((y - 30))
  ((x < 0)) && x=0
  ((y < 0)) && y=0
  convert "$work/screen.png" -crop "$((w + 12))x$((h + 36))+$x+$y" +repage "$file"
  echo "$file: client ${w}x$h"
}

preview="$(dirname "$program")/tests/receiver/window_preview"
# One language with one platform word ("" for the program itself).
shoot_language() {
  local code="$1" word="$2" name state main help help_label mx my
  name="$code${word:+-$word}"
  state="$work/state-$name"
  mkdir -p "$state"
  if [ -n "$word" ]; then
    LANGUAGE="$code" "$preview" "$word" 192.0.2.10 "$state" >"$work/$name.log" 2>&1 &
  else
    LANGUAGE="$code" "$program" --state-dir "$state" --port 0 --host 192.0.2.10 >"$work/$name.log" 2>&1 &
  fi
  receiver_pid=$!
  main="$(wait_window "$receiver_pid")"

  # The screen is 800 high: the title bar goes above it and the window above the
  # task bar so that all 780 show.
  icesh -window "$main" setLayer AboveDock
  icesh -window "$main" move 0 -24
  icesh -window "$main" sizeto 560 780
  shot "$main" "$out/$name-main-560x780.png"

  icesh -window "$main" setLayer Normal
  icesh -window "$main" sizeto 540 600
  icesh -window "$main" move 0 30
  shot "$main" "$out/$name-main-540x600-top.png"
  # The address entry has the focus at start; the receive button is next. Switched
  # on, its two texts change: the rows below must not move.
  pointer key Tab key space
  shot "$main" "$out/$name-main-540x600-on.png"
  pointer key space
  read -r mx my _ _ < <(geometry "$main")
  pointer click $((mx + 270)) $((my + 300)) wheel-down 120
  shot "$main" "$out/$name-main-540x600-end.png"

  # Scrolled to the end, the help button sits at the bottom left of the body.
  pointer click $((mx + 40)) $((my + 600 - 36))
  help_label="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]]["help_label"])' \
    "$(dirname "$program")/desktop-copy.json" "$code")"
  help="$(wait_window "$receiver_pid" "$help_label")"
  icesh -window "$help" move 0 30
  shot "$help" "$out/$name-help-640x620.png"
  icesh -window "$help" sizeto 540 600
  shot "$help" "$out/$name-help-540x600.png"

  kill "$receiver_pid"
  wait "$receiver_pid" 2>/dev/null || true
  receiver_pid=""
}

read -r -a words <<<"${SHOT_COMPUTER_WORDS:-}"
[ "${#words[@]}" -gt 0 ] || words=("")
for code in ${SHOT_LANGUAGES:-en ru es fr pt-BR it tr pl de nl}; do
  for word in "${words[@]}"; do
    shoot_language "$code" "$word"
  done
done
