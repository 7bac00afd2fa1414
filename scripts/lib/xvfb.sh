# Sourced by the test scripts: a private Xvfb on the first free display from :90.
#   start_xvfb WIDTHxHEIGHTxDEPTH   sets XVFB_DISPLAY (":N") and XVFB_PID
# The server is stopped when the sourcing shell exits, interrupted or not (the EXIT
# trap calls stop_xvfb; a script with its own EXIT trap calls stop_xvfb from it).

XVFB_DISPLAY=""
XVFB_PID=""
XVFB_LOG=""

stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
  if [ -n "$XVFB_LOG" ]; then
    rm -f "$XVFB_LOG"
    XVFB_LOG=""
  fi
}
trap stop_xvfb EXIT
# An interrupted run exits through the EXIT trap too, so no server is left behind.
trap 'exit 130' INT
trap 'exit 143' TERM

# Another user may take the same number at the same moment: Xvfb then fails to
# start or never answers, and the next number is tried.
start_xvfb() {
  local screen="$1" n
  XVFB_LOG="$(mktemp)"
  for n in $(seq 90 189); do
    if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >"$XVFB_LOG" 2>&1 &
    XVFB_PID=$!
    # Ready when the server answers a request, not merely when its socket exists;
    # and it must be ours that answers, not another run's that took the number a
    # moment before: the display's lock file names the server that holds it.
    for _ in $(seq 50); do
      kill -0 "$XVFB_PID" 2>/dev/null || break
      if xprop -display ":$n" -root >/dev/null 2>&1 &&
        [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$XVFB_PID" ]; then
        XVFB_DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  done
  echo "no free X display among :90 to :189; last Xvfb output:" >&2
  cat "$XVFB_LOG" >&2
  return 1
}
