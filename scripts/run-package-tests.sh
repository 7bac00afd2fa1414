#!/usr/bin/env bash
# Builds the .deb (package preset), holds it to lintian (errors fail), validates the
# desktop entry and the metainfo it ships, installs it into this machine with dpkg,
# runs the installed program headless, with its window and its diagnostics on a
# private X display, then removes it and checks that nothing of it is left under /usr.
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "run-package-tests: needs root to install the package" >&2
  exit 1
fi

package=vantorel-receiver
program=/usr/bin/vantorel-receiver
work="$(mktemp -d)"
installed=0
receiver_pid=""
cleanup() {
  if [ -n "$receiver_pid" ]; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  # Never leave the package behind when a check in between failed.
  if [ "$installed" = 1 ]; then dpkg -r "$package" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "run-package-tests: $*" >&2
  exit 1
}

# The package is installed into this machine: runs from two checkouts take turns.
exec 8>/var/lock/vantorel-package-tests.lock
flock 8

if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed; then
  fail "$package is installed already; remove it first (dpkg -r $package)"
fi

cmake --preset package
cmake --build --preset package -j4
rm -rf build-package/packages
cpack --preset package
debs=(build-package/packages/"$package"_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"

echo "== contents"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian"
# Warnings are printed, errors fail the run. Lintian would rather not run as root: it
# reads a copy of the package as nobody.
mkdir -m 755 "$work/lint" "$work/lint/home"
chown nobody "$work/lint/home"
install -m 644 "$deb" "$work/lint/"
chmod 755 "$work"
# It works in the folder it starts in, which must be one that nobody can enter: not the
# checkout, which may lie where only root may go (root's home, a mktemp -d folder).
(cd "$work/lint" && runuser -u nobody -- env HOME="$work/lint/home" lintian --fail-on error --display-info \
  "$work/lint/$(basename "$deb")")

echo "== desktop entry and metainfo, as shipped"
dpkg-deb --extract "$deb" "$work/unpacked"
desktop-file-validate "$work"/unpacked/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/unpacked/usr/share/metainfo/*.metainfo.xml

echo "== install"
if ! dpkg -i "$deb"; then
  installed=1
  # dpkg leaves it unconfigured when a dependency is missing; apt brings them in.
  apt-get -o DPkg::Lock::Timeout=300 install -f -y --no-install-recommends
fi
installed=1
[ "$(dpkg-query -W -f='${db:Status-Status}' "$package")" = installed ] || fail "$package did not install"
dpkg-query -L "$package" | sort >"$work/files"

echo "== version and manual page of the installed program"
version="$("$program" --version)" || fail "--version ended with status $?"
[ "$version" = "$package $(dpkg-query -W -f='${Version}' "$package")" ] || fail "--version printed '$version'"
for option in --version --verbose --state-dir --no-ui --port --host --key-delay; do
  zcat /usr/share/man/man1/"$package".1.gz | grep -q -- "${option//-/\\\\-}" || fail "the manual page lacks $option"
done

echo "== headless run of the installed program"
# A fresh home: nothing may come from an earlier run.
mkdir -p "$work/home"
# Background jobs of a script start with SIGINT ignored; the receiver gets it as a
# terminal would give it.
HOME="$work/home" env --default-signal=INT "$program" --no-ui --state-dir "$work/state" --port 0 --host 192.0.2.10 \
  >"$work/headless.out" 2>"$work/headless.err" &
receiver_pid=$!
for _ in $(seq 200); do
  [ -s "$work/headless.out" ] && break
  kill -0 "$receiver_pid" 2>/dev/null || break
  sleep 0.1
done
uri="$(head -n 1 "$work/headless.out")"
[[ "$uri" =~ ^vantorel://pair\?v=1\&host=192\.0\.2\.10\&port=[1-9][0-9]*\&fp=[0-9a-f]{64}\&token=[^\&]+$ ]] ||
  fail "no pairing URI from the installed program: '$uri'; stderr: $(cat "$work/headless.err")"
kill -INT "$receiver_pid"
status=0
wait "$receiver_pid" || status=$?
receiver_pid=""
[ "$status" -eq 0 ] || fail "interrupt ended the receiver with status $status: $(cat "$work/headless.err")"
[ "$(wc -l <"$work/headless.out")" -eq 1 ] || fail "headless mode printed more than the URI"
for file in receiver.crt receiver.key pair-token events.sqlite; do
  [ -f "$work/state/$file" ] || fail "state directory lacks $file"
done

echo "== window of the installed program"
# It opens its window from the installed data (the desktop copy included), on the
# private display; an interrupt closes it with status 0.
bash scripts/run-x11-tests.sh env HOME="$work/home" bash -c '
  export DISPLAY="$VANTOREL_X11_DISPLAY"
  env --default-signal=INT "$0" --state-dir "$1" --port 0 --host 192.0.2.10 2>"$2" &
  pid=$!
  shown=0
  for _ in $(seq 200); do
    if xwininfo -root -tree 2>/dev/null | grep -q "Vantorel Receiver"; then shown=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -INT "$pid" 2>/dev/null
  status=0
  wait "$pid" || status=$?
  [ "$shown" = 1 ] || { echo "the installed program showed no window: $(cat "$2")" >&2; exit 1; }
  [ "$status" -eq 0 ] || { echo "interrupt ended the window with status $status: $(cat "$2")" >&2; exit 1; }' \
  "$program" "$work/state" "$work/window.err"

echo "== diagnostics of the installed program"
mkdir -p "$work/diag-home"
report="$work/report.json"
bash scripts/run-x11-tests.sh env HOME="$work/diag-home" bash -c 'DISPLAY="$VANTOREL_X11_DISPLAY" exec "$0" --diagnostics "$1"' \
  "$program" "$report"
[ -f "$report" ] || fail "the diagnostics wrote no report"
cat "$report"
echo
grep -qx '  "frozen": true,' "$report" || fail "the installed program does not report itself frozen"
grep -qx '  "system_input_performed": false' "$report" || fail "the report lacks system_input_performed false"
grep -qx '    "pt-BR": 94,' "$report" || fail "the installed catalogs were not all counted"
[ ! -e "$work/diag-home/Library" ] || fail "the diagnostics made a state directory"

echo "== remove"
dpkg -r "$package"
installed=0
[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed)" = not-installed ] ||
  fail "$package is still known to dpkg after removal"
# Every file of the package is gone; a directory may stay only while something else
# keeps it: another package owns it, or it still holds other files.
left=()
while IFS= read -r path; do
  case "$path" in /usr/*) ;; *) continue ;; esac
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && { [ -n "$(ls -A "$path")" ] || dpkg-query -S "$path" >/dev/null 2>&1; }; then continue; fi
  left+=("$path")
done <"$work/files"
[ "${#left[@]}" -eq 0 ] || fail "left behind after dpkg -r: ${left[*]}"

echo "run-package-tests: passed"
