#!/usr/bin/env bash
# LumoMP.exe's Win32 window under Wine on a virtual display, on an emulated line of four cameras:
#  - --screenshot: the ready window is saved as a PNG of the window's size;
#  - --run --screenshot: the run ends OK (exit 0, every ROM holds the image), and the saved
#    window shows the per-camera results (rows in the OK colour);
#  - with Continuous=1 the ready window is wider by the fixture view beside the controls, and
#    --run --screenshot starts the line, saves the window mid-shift, stops the line and exits
#    with the shift's code (0: every camera, blank again, holds the image).
# With DOCS_DIR, the two pictures are copied there (docs/lumomp-win32-ready.png, -done.png).
# LUMO_WINE_DPI sets the display's scale (xvfb-wine.sh): 144 for 150 %.
# usage: lumomp-window.sh WINE LUMOMP_EXE LUMOSDK_DLL SCRATCH_DIR [DOCS_DIR]
set -euo pipefail
wine=$1 exe=$2 dll=$3 dir=$4 docs=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/make-line.sh"
fail() { echo "FAIL: $*"; exit 1; }
kOkRowColour=C8E6C9  # the results table's OK rows

rm -rf "$dir"
make_line "$dir" 4
cp "$exe" "$dll" "$dir/"
cd "$dir"
shot() {  # shot NAME ARGS...: runs the window, leaves NAME.txt; sets $status
  local name=$1
  shift
  status=0
  LUMO_WORLD="emu:line.ini" timeout 180 bash "$here/xvfb-wine.sh" "$wine" LumoMP.exe "$@" > "$name.txt" 2> "$name.err" || status=$?
  cat "$name.txt"
  [ "$status" = 77 ] && { echo "Windows window test skipped: no Xvfb"; exit 77; }
  return 0
}
# size NAME.png NAME.txt: the window's size as the program reported it (its lines end in CR LF).
size() { tr -d '\r' < "$2" | sed -n "s/^LumoMP: window \([0-9]*\)x\([0-9]*\) saved to $1\$/\1 \2/p" | tail -1; }

shot ready --screenshot ready.png
[ "$status" = 0 ] || { cat ready.err; fail "LumoMP.exe --screenshot exited $status"; }
read -r w h <<< "$(size ready.png ready.txt)"
[ -n "${w:-}" ] || fail "no window size reported"
python3 "$here/check-png.py" ready.png "$w" "$h" || fail "ready.png"

shot done --run --screenshot done.png
[ "$status" = 0 ] || { cat done.err; fail "LumoMP.exe --run --screenshot exited $status"; }
[ "$(grep -c 'saved to done.png' done.txt)" = 2 ] || fail "want a picture when ready and one after the run"
read -r w h <<< "$(size done.png done.txt)"
python3 "$here/check-png.py" done.png "$w" "$h" "$kOkRowColour" || fail "done.png does not show the run's OK rows"
for i in 1 2 3 4; do rom_matches "roms/camera-$i.rom" fw.bin || fail "camera $i's ROM is not the image"; done

batch_w=$w
printf 'Continuous=1\r\n' >> LumoMP.ini
shot line --screenshot line.png
[ "$status" = 0 ] || { cat line.err; fail "LumoMP.exe --screenshot with Continuous=1 exited $status"; }
read -r lw lh <<< "$(size line.png line.txt)"
python3 "$here/check-png.py" line.png "$lw" "$lh" || fail "line.png"
[ "$lw" -gt $((batch_w * 3 / 2)) ] || fail "with Continuous=1 the window is ${lw} wide: no fixture view beside the controls"
[ "$lh" = "$h" ] || fail "with Continuous=1 the window is ${lh} high, not ${h}"
rm -rf roms
shot lineRun --run --screenshot lineRun.png
[ "$status" = 0 ] || { cat lineRun.err; fail "LumoMP.exe --run --screenshot with Continuous=1 exited $status"; }
python3 "$here/check-png.py" lineRun.png "$lw" "$lh" || fail "lineRun.png"
for i in 1 2 3 4; do rom_matches "roms/camera-$i.rom" fw.bin || fail "line: camera $i's ROM is not the image"; done

if [ -n "$docs" ]; then
  cp ready.png "$docs/lumomp-win32-ready.png"
  cp done.png "$docs/lumomp-win32-done.png"
fi
echo "LumoMP.exe window: ${w}x${h} pixels when ready and after a run of 4 cameras, all OK"
