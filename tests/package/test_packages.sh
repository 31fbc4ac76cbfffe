#!/usr/bin/env bash
# The Debian packages, built from the given build folder: their contents, lintian, the desktop
# entries and user units, and the installed layout run as a user who is not root, with the
# program folder read-only: the service starts, keeps its day log and reads config.ini in the
# user's data folder, serves orvbox-cli from PATH, and a second robot line runs beside it while a
# second start of the same line ends.
#   bash tests/package/test_packages.sh BUILD_FOLDER
# Exit 77 (skipped): a tool the packages need is missing.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
arch=$(dpkg --print-architecture)
version=$("$build/bin/orvbox" --version | cut -d' ' -f2)
user=orvbox-test

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
expect() { # description, command...
  local what=$1; shift
  "$@" || fail "$what"
}

for tool in cpack dpkg-shlibdeps lintian desktop-file-validate systemd-analyze setpriv; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (bash scripts/setup.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# Build both packages from the build folder, as scripts/package.sh does.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
service_deb=$work/packages/orvbox_${version}_${arch}.deb
simulator_deb=$work/packages/orvbox-simulator_${version}_${arch}.deb
for deb in "$service_deb" "$simulator_deb"; do
  [ -f "$deb" ] || { echo "FAILED: no $(basename "$deb")" >&2; ls "$work/packages" >&2; exit 1; }
done

# What each package holds, and what it leaves to the other.
contents() { dpkg-deb -c "$1" | awk '{ name = $6; if ($7 == "->") name = name " -> " $8; print name }'; }
contents "$service_deb" >"$work/service.list"
contents "$simulator_deb" >"$work/simulator.list"
for path in ./usr/lib/orvbox/orvbox ./usr/lib/orvbox/orvbox-cli ./usr/lib/orvbox/libpjsip_pb.so \
    "./usr/bin/orvbox -> ../lib/orvbox/orvbox" "./usr/bin/orvbox-cli -> ../lib/orvbox/orvbox-cli" \
    ./usr/share/applications/orvbox.desktop ./usr/share/icons/hicolor/scalable/apps/orvbox.svg \
    ./etc/xdg/autostart/orvbox.desktop ./usr/lib/systemd/user/orvbox.service ./usr/lib/systemd/user/orvbox@.service \
    ./usr/share/doc/orvbox/README.md ./usr/share/doc/orvbox/protocol.md ./usr/share/doc/orvbox/copyright \
    ./usr/share/doc/orvbox/changelog.gz; do
  expect "orvbox holds $path" grep -qxF "$path" "$work/service.list"
done
for library in libqnviccub.so libbridge.so libmsc.so libvoVuvidi.so librivAzidav.so librivAzidav20.so; do
  expect "orvbox-simulator holds $library" grep -qxF "./usr/lib/orvbox/$library" "$work/simulator.list"
  expect "orvbox leaves $library out" test -z "$(grep -F "/$library" "$work/service.list")"
done
expect "orvbox-simulator holds its copyright" grep -qxF ./usr/share/doc/orvbox-simulator/copyright "$work/simulator.list"
# Dependencies come from the libraries linked, the simulator's with the service of its version.
depends=$(dpkg-deb -f "$service_deb" Depends)
for library in libqt6network6 libqt6widgets6 liblinphone libssl3 libc6; do
  expect "orvbox depends on $library (Depends: $depends)" grep -q "$library" <<<"$depends"
done
expect "orvbox-simulator depends on orvbox" grep -qF "orvbox (= $version)" <<<"$(dpkg-deb -f "$simulator_deb" Depends)"
# The package manager can install both with what they declare (simulated: nothing is installed).
if ! apt-get install -s -q "$service_deb" "$simulator_deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  fail "apt-get cannot install the packages"
fi
expect "the autostart entry is a conffile" grep -qxF /etc/xdg/autostart/orvbox.desktop \
  <<<"$(dpkg-deb -I "$service_deb" conffiles)"

# Warnings are allowed; errors are not.
for deb in "$service_deb" "$simulator_deb"; do
  if ! lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian reports errors on $(basename "$deb")"
  fi
done

# Unpacked as the package manager would install them.
root=$work/root
dpkg -x "$service_deb" "$root"
dpkg -x "$simulator_deb" "$root"
expect "the desktop entry is valid" desktop-file-validate "$root/usr/share/applications/orvbox.desktop"
expect "the autostart entry is valid" desktop-file-validate "$root/etc/xdg/autostart/orvbox.desktop"
# The units name /usr/bin/orvbox, which is not installed here: they are checked with the unpacked
# one in its place. systemd-analyze ends with 0 after a mere warning, so any output fails.
mkdir "$work/units"
for unit in orvbox.service orvbox@.service; do
  sed "s|=/usr/bin/orvbox|=$root/usr/bin/orvbox|" "$root/usr/lib/systemd/user/$unit" >"$work/units/$unit"
  if ! systemd-analyze verify --man=no "$work/units/$unit" >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify $unit"
  fi
done
expect "orvbox.service restarts on failure" grep -qx "Restart=on-failure" "$root/usr/lib/systemd/user/orvbox.service"
expect "orvbox@.service runs the line of its instance" grep -qx "ExecStart=/usr/bin/orvbox --i=%i" \
  "$root/usr/lib/systemd/user/orvbox@.service"

# Installed, the program folder belongs to root and nobody else may write there.
chmod -R a-w "$root/usr/lib/orvbox"
home=$work/home
mkdir -p "$home"
if [ "$(id -u)" -eq 0 ]; then
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  chown "$user:" "$home"
  as_user=(setpriv "--reuid=$user" "--regid=$user" --clear-groups --)
else
  as_user=()
fi
run() { # as the user, in a session of their own without a display
  env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$home" LANG=C.UTF-8 "${as_user[@]}" "$@"
}
# Ports nothing listens on, all different: each is held until all are chosen.
free_ports() {
  python3 -c 'import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))' "$1"
}
data=$home/.local/share/orvbox
day=$(date +%F)
# Waits (up to 15 s) for a text in a file.
wait_for_text() {
  for _ in $(seq 150); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The user's data folder is made by the first start; config.ini there is read by the next.
read -r port ws_port port0 port3 ws_port3 < <(free_ports 5)
run orvbox "--l=$port" >"$work/first.out" 2>&1 &
pids+=($!)
expect "the first start writes its day log in $data/logs" wait_for_text "$data/logs/log-0_$day.log" "Socket服务启动成功"
expect "orvbox-cli on PATH closes it" run orvbox-cli "--port=$port" close >/dev/null
expect "the first start ends with exit code 0" wait "${pids[-1]}"
run sh -c "echo webSocketPort=$ws_port >'$data/config.ini'"

run orvbox "--l=$port0" >"$work/line0.out" 2>&1 &
pids+=($!)
# Lines share config.ini: the second takes a WebSocket port of its own.
run orvbox "--l=$port3" --i=3 "--ws=$ws_port3" >"$work/line3.out" 2>&1 &
pids+=($!)
expect "line 0 started" wait_for_text "$data/logs/log-0_$day.log" "WebSocket服务启动成功，服务端口: $ws_port"
expect "line 3 started beside it" wait_for_text "$data/logs/log-3_$day.log" "WebSocket服务启动成功，服务端口: $ws_port3"
expect "the day log says which folder is in use" grep -qF \
  "data folder: $data/ (per user: the program folder $root/usr/lib/orvbox/ cannot be written)" "$data/logs/log-0_$day.log"
for p in "$port0" "$port3"; do
  reply=$(run orvbox-cli "--port=$p" setSessionConfig 2>&1) || true
  expect "orvbox-cli on PATH reaches the line on port $p (got: $reply)" grep -qF '"code":200' <<<"$reply"
done
# The stand-in voice box of orvbox-simulator is loaded straight from the read-only program folder.
detected=$(run orvbox-cli "--port=$port0" --wait=8000 checkDevice n=2 2>&1) || true
expect "the simulator's voice box is detected (got: $detected)" \
  grep -qF '"state":7, "serial":10001, "type":2, "success":true' <<<"$detected"
set +e
again=$(run orvbox --i=3 2>&1)
code=$?
set -e
expect "a second start of line 3 ends with exit code 0 (got $code)" test "$code" -eq 0
expect "a second start of line 3 says why (got: $again)" test \
  "$again" = "orvbox: another instance with robot index 3 is already running in $data/; this one ends."
# The menu entry's command while line 0 runs hidden: line 0 shows its window, the start ends.
menu_command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/orvbox.desktop")
expect "the menu entry's command ends at once" run $menu_command 2>/dev/null
expect "the menu entry's command has line 0 show its window" wait_for_text "$data/logs/log-0_$day.log" \
  "a second start asked for the window: shown"
expect "nothing is written in the program folder" test -z "$(find "$root/usr/lib/orvbox" -newer "$service_deb" -print -quit)"
for p in "$port0" "$port3"; do run orvbox-cli "--port=$p" close >/dev/null || true; done
for pid in "${pids[@]:1}"; do expect "a line ends with exit code 0 when closed" wait "$pid"; done
pids=()

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; the service's output:" >&2
  tail -n 20 "$work"/*.out >&2 || true
  exit 1
fi
echo "packages $version: contents, lintian, desktop entries, units and the installed layout as $(run id -un) checked"
