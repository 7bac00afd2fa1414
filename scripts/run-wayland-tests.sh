#!/usr/bin/env bash
# Runs the tests that type on Wayland (ctest label "wayland"): those that type through a
# compositor's virtual keyboard on a private headless sway, started as nobody when we
# are root (sway refuses root), with no input devices of its own, and with XWayland,
# whose display only the tests that name it use; then those that type through GNOME's
# remote-desktop interface (label "wayland-mutter") on a private headless mutter with a
# session bus of its own.
# With arguments, runs that command in the sway session instead, or in the mutter
# session when VANTOREL_WAYLAND_SESSION=mutter.
# Expects the ci build to exist (scripts/run-tests.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."

runtime_dir="$(mktemp -d)"
mutter_dir="$(mktemp -d)"
sway_pid=""
mutter_pid=""
bus_pid=""
stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$sway_pid"
  stop "$mutter_pid"
  stop "$bus_pid"
  rm -rf "$runtime_dir" "$mutter_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

as_user=()
if [ "$(id -u)" = 0 ]; then
  # Root still reaches the sockets of nobody's session: the tests and their windows run as we do.
  chown nobody "$runtime_dir" "$mutter_dir"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env)
fi
chmod 700 "$runtime_dir" "$mutter_dir"

start_sway() {
  # XWayland starts with its first client; the tests see it only where they ask for it.
  printf 'xwayland enable\noutput HEADLESS-1 resolution 1280x800\n' >"$runtime_dir/sway.conf"
  "${as_user[@]}" env XDG_RUNTIME_DIR="$runtime_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman sway -c "$runtime_dir/sway.conf" >"$runtime_dir/sway.log" 2>&1 &
  sway_pid=$!
  local socket=""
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
  local xwayland_display
  xwayland_display="$(cat "$runtime_dir/display" 2>/dev/null || true)"
  if [ -z "$xwayland_display" ]; then
    echo "sway named no XWayland display" >&2
    exit 1
  fi
  "${as_user[@]}" env DISPLAY="$xwayland_display" xhost "+si:localuser:$(id -un)" >/dev/null
  export VANTOREL_XWAYLAND_DISPLAY="$xwayland_display"
}

# mutter's remote-desktop interface lives on the session bus, so it gets one of its own,
# which lets us (root) in as well.
start_mutter() {
  cat >"$mutter_dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$mutter_dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  chmod 644 "$mutter_dir/bus.conf"
  "${as_user[@]}" env XDG_RUNTIME_DIR="$mutter_dir" dbus-daemon --config-file="$mutter_dir/bus.conf" --nofork \
    >"$mutter_dir/bus.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 50); do [ -S "$mutter_dir/bus" ] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$mutter_dir/bus"
  "${as_user[@]}" env XDG_RUNTIME_DIR="$mutter_dir" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 >"$mutter_dir/mutter.log" 2>&1 &
  mutter_pid=$!
  local served=""
  for _ in $(seq 100); do
    if [ -S "$mutter_dir/wayland-0" ] && dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.gnome.Mutter.RemoteDesktop 2>/dev/null |
      grep -q 'boolean true'; then
      served=1
      break
    fi
    sleep 0.1
  done
  if [ -z "$served" ]; then
    echo "mutter did not start:" >&2
    cat "$mutter_dir/mutter.log" >&2
    exit 1
  fi
  export XDG_RUNTIME_DIR="$mutter_dir" WAYLAND_DISPLAY=wayland-0 VANTOREL_MUTTER_TESTS=1
  unset DISPLAY VANTOREL_WAYLAND_TESTS VANTOREL_XWAYLAND_DISPLAY
}

if [ "$#" -gt 0 ]; then
  if [ "${VANTOREL_WAYLAND_SESSION:-sway}" = mutter ]; then start_mutter; else start_sway; fi
  "$@"
  exit
fi

start_sway
# One at a time: they share the seat and its keyboard focus. The mutter tests run
# whatever these gave; the script fails if either did.
sway_status=0
ctest --preset ci -L wayland -LE mutter -j 1 --output-on-failure || sway_status=$?
stop "$sway_pid"
sway_pid=""

start_mutter
ctest --preset ci -L mutter -j 1 --output-on-failure
exit "$sway_status"
