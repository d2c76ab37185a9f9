#!/usr/bin/env bash
# windows_window_host: WindowHost.exe (a host of the original kind, in C) beside LumoSDK.dll on
# an emulated line of two cameras, on a virtual display (its window is an ordinary top-level
# window). Every step it prints must hold, and it must be of the build's width.
# usage: run-window-host.sh WINE HOST_EXE SCRATCH_DIR BITS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=$1 host=$2 dir=$3 bits=$4
rm -rf "$dir"
mkdir -p "$dir"
cat > "$dir/line.ini" <<'LINE'
[line]
romdir = roms
[camera 1]
chip = QT7421
rom = spi:WINBOND W25X10CL
reset_removal_ms = 20
reset_arrival_ms = 100
[camera 2]
chip = QT7421
rom = eeprom:4096
LINE
export LUMO_WORLD="emu:$dir/line.ini"
status=0
out=$(bash "$here/../lumomp/xvfb-wine.sh" "$wine" "$host" 2>&1) || status=$?
out=${out//$'\r'/}  # the C runtime's text mode ends lines with CR LF
echo "$out"
[ $status -ne 77 ] || exit 77
fail() { echo "FAIL: $*"; exit 1; }
[ $status -eq 0 ] || fail "WindowHost.exe exited $status"
grep -q "^host: $bits-bit\$" <<< "$out" || fail "not a $bits-bit host"
grep -q '^notice: removal .*VID_' <<< "$out" || fail "no removal notice with the camera's path"
grep -q '^notice: arrival .*VID_' <<< "$out" || fail "no arrival notice with the camera's path"
grep -q '^host: OK$' <<< "$out" || fail "the host did not finish"
echo "WindowHost.exe ($bits-bit): window notices, identity, ROM round trip, reset seen, clean exit"
