#!/usr/bin/env bash
# LumoMP.exe --console --run under Wine, through LumoSDK.dll, on emulated lines:
#  - four cameras, the line named by its absolute Windows path through the station folder "good-é-Ω"
#    ("Ω" lies outside the ANSI code page, where "é" alone would pass unseen; ROM files beside
#    it): the run ends in "Upgrade OK" with exit 0, and every camera's ROM file holds the image
#    byte for byte afterwards;
#  - four cameras whose last flash stays busy: the run ends in "Upgrade FW Fail" with exit 1.
# usage: lumomp-console.sh WINE LUMOMP_EXE LUMOSDK_DLL SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=$1 exe=$2 dll=$3 dir=$4
. "$(dirname "$0")/make-line.sh"
fail() { echo "FAIL: $*"; exit 1; }

# run_line NAME CAMERAS EXTRA [absolute]: prepares DIR/NAME with the program beside its settings,
# runs it, leaves the output in DIR/NAME/out.txt and the exit status in $status. The line file is
# named relative to the station folder, or with "absolute" by its full Windows path (Wine's drive
# Z: is the root), as a developer's folder beyond ASCII would name it.
run_line() {
  local d=$dir/$1 world=line.ini
  rm -rf "$d"
  make_line "$d" "$2" "${3:-}"
  cp "$exe" "$dll" "$d/"
  [ "${4:-}" = absolute ] && world="Z:$(printf '%s' "$d/line.ini" | tr / '\\')"
  status=0
  # Wine reads the environment's bytes in the locale's character set: UTF-8, whatever the caller's.
  (cd "$d" && LC_ALL=C.UTF-8 LUMO_WORLD="emu:$world" timeout 180 bash "$here/../wine-run.sh" "$wine" LumoMP.exe --console --run > out.txt 2> err.txt) || status=$?
  cat "$d/out.txt"
}

run_line "good-é-Ω" 4 "" absolute
[ "$status" = 0 ] || { cat "$dir/good-é-Ω/err.txt"; fail "LumoMP.exe exited $status on a good line"; }
grep -q "Run result: Upgrade OK, 4 of 4 cameras OK" "$dir/good-é-Ω/out.txt" || fail "no Upgrade OK for 4 cameras"
for i in 1 2 3 4; do
  rom_matches "$dir/good-é-Ω/roms/camera-$i.rom" "$dir/good-é-Ω/fw.bin" || fail "camera $i's ROM is not the image"
done
grep -q "^date_time,host," "$dir/good-é-Ω/LumoMP-results.csv" || fail "no run report beside the program"

run_line "busy-é" 4 "flash_busy = yes"
[ "$status" = 1 ] || fail "LumoMP.exe exited $status on a line whose flash stays busy (want 1)"
grep -q "Run result: Upgrade FW Fail, 1 of 4 cameras failed" "$dir/busy-é/out.txt" || fail "the failing camera was not reported"
grep -q "camera 3 .*FAIL" "$dir/busy-é/out.txt" || fail "camera 3 is not the one that failed"
echo "LumoMP.exe --console --run: Upgrade OK with 4 ROMs read back; a busy flash fails the run"
