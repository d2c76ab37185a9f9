#!/usr/bin/env bash
# windows_one_program_per_camera: while WindowHost.exe --hold keeps the cameras of a line, a
# second program (lumoctl.exe, another process) cannot open them: it admits none and lists each
# as not admitted with the failed open as the reason; once the holder has ended, it lists them.
# usage: run-two-programs.sh WINE HOST_EXE LUMOCTL_EXE SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=$1 host=$2 lumoctl=$3 dir=$4
rm -rf "$dir"
mkdir -p "$dir"
cat > "$dir/line.ini" <<'LINE'
[line]
romdir = roms
[camera 1]
chip = QT7421
rom = spi:WINBOND W25X10CL
port = 1-1
[camera 2]
chip = QT7421
rom = eeprom:4096
port = 1-2
LINE
export LUMO_WORLD="emu:$dir/line.ini"
fail() { echo "FAIL: $*"; exit 1; }
mkfifo "$dir/release"
"$wine" "$host" --hold < "$dir/release" > "$dir/holder.txt" 2>&1 &
holder=$!
exec 3> "$dir/release"  # the holder keeps the cameras until a line comes here
# Wait for the holder to say it holds them (or to end); the test's time limit bounds this.
until grep -q '^held:' "$dir/holder.txt" 2>/dev/null || ! kill -0 $holder 2>/dev/null; do sleep 0.2; done
cat "$dir/holder.txt"
grep -q '^held: 2 cameras' "$dir/holder.txt" || { exec 3>&-; wait $holder || true; fail "the holder holds no cameras"; }

status=0
second=$(timeout 120 bash "$here/../wine-run.sh" "$wine" "$lumoctl" --json list 2>&1) || status=$?
echo "second program: $second"
echo >&3
exec 3>&-
wait $holder || fail "the holder exited $?"
case "$second" in *'"index":'*) fail "the second program admitted a camera that another program holds" ;; esac
case "$second" in *'"port":"1-1","serial":"","reason":"in use by another program"'*'"port":"1-2","serial":"","reason":"in use by another program"'*) ;;
  *) fail "the held cameras are not listed as not admitted, in use by another program" ;; esac

after=$(timeout 120 bash "$here/../wine-run.sh" "$wine" "$lumoctl" --json list 2>&1)
echo "after the holder: $after"
case "$after" in *'"index":0'*'"index":1'*) ;; *) fail "the cameras are not admitted once the holder has ended" ;; esac
echo "one program per camera: the second program was refused while the first held the cameras"
