#!/usr/bin/env bash
# Runs the tests that type through a Wayland compositor's virtual keyboard (ctest label
# "wayland") on a private headless sway, started as nobody when we are root (sway
# refuses root), with no input devices of its own, and with XWayland, whose display
# only the tests that name it use.
# With arguments, runs that command in the session instead.
# Expects the ci build to exist (scripts/run-tests.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."

runtime_dir="$(mktemp -d)"
sway_pid=""
cleanup() {
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

chmod 700 "$runtime_dir"
# XWayland starts with its first client; the tests see it only where they ask for it.
printf 'xwayland enable\noutput HEADLESS-1 resolution 1280x800\n' >"$runtime_dir/sway.conf"
as_user=()
if [ "$(id -u)" = 0 ]; then
  # Root still reaches the socket of nobody's session: the tests and their windows run as we do.
  chown nobody "$runtime_dir"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env)
fi
"${as_user[@]}" env XDG_RUNTIME_DIR="$runtime_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman sway -c "$runtime_dir/sway.conf" >"$runtime_dir/sway.log" 2>&1 &
sway_pid=$!
socket=""
for _ in $(seq 100); do
  socket="$(cd "$runtime_dir" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1 || true)"
  [ -n "$socket" ] && break
  sleep 0.1
done
if [ -z "$socket" ]; then
  echo "sway did not start:" >&2
  cat "$runtime_dir/sway.log" >&2
  exit 1
fi

export XDG_RUNTIME_DIR="$runtime_dir" WAYLAND_DISPLAY="$socket" VANTOREL_WAYLAND_TESTS=1
unset DISPLAY
# XWayland's display, as sway hands it to the programs it starts, opened to us as well.
SWAYSOCK="$(ls "$runtime_dir"/sway-ipc.*.sock | head -n 1)" swaymsg exec "echo \$DISPLAY >'$runtime_dir/display'" >/dev/null
for _ in $(seq 50); do [ -s "$runtime_dir/display" ] && break; sleep 0.1; done
xwayland_display="$(cat "$runtime_dir/display" 2>/dev/null || true)"
if [ -z "$xwayland_display" ]; then
  echo "sway named no XWayland display" >&2
  exit 1
fi
"${as_user[@]}" env DISPLAY="$xwayland_display" xhost "+si:localuser:$(id -un)" >/dev/null
export VANTOREL_XWAYLAND_DISPLAY="$xwayland_display"
if [ "$#" -gt 0 ]; then
  "$@"
else
  # One at a time: they share the seat and its keyboard focus.
  ctest --preset ci -L wayland -j 1 --output-on-failure
fi
