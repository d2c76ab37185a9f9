#!/usr/bin/env bash
# lumoctl.exe under Wine, through LumoSDK.dll, on an emulated line of two cameras (SPI flash
# and a 4 KB EEPROM): both are listed with their ROMs and places (a UTF-8 serial number passes
# through whole), and a file written into the flash reads back byte for byte.
# usage: lumoctl-roundtrip.sh WINE LUMOCTL_EXE SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=$1 lumoctl=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir"
cat > "$dir/line.ini" <<'LINE'
[line]
romdir = roms
[camera 1]
chip = QT7421
rom = spi:WINBOND W25X10CL
port = 1-1.3
serial = ÄB1
[camera 2]
chip = other
[camera 3]
chip = QT7421
rom = eeprom:4096
LINE
head -c 6144 /dev/urandom > "$dir/in.bin"
export LUMO_WORLD="emu:$dir/line.ini"
fail() { echo "FAIL: $*"; exit 1; }
run() { timeout 120 bash "$here/wine-run.sh" "$wine" "$lumoctl" "$@" 2> "$dir/stderr.txt" || { cat "$dir/stderr.txt"; fail "lumoctl $* exited $?"; }; }

list=$(run --json list)
echo "$list"
case "$list" in *'"index":0'*'"romType":"spi-flash","romSize":65536'*'"index":1'*'"romType":"eeprom","romSize":4096'*) ;;
  *) fail "list does not show the flash camera and the EEPROM camera" ;; esac
case "$list" in *'"index":2'*) fail "another vendor's camera was listed" ;; esac
case "$list" in *'"romSize":65536,"port":"1-1.3","serial":"ÄB1","headerRomSize":0}'*'"port":"1-3","serial":"","headerRomSize":0}],"notAdmitted":[]}'*) ;;
  *) fail "list does not show where the cameras sit" ;; esac
run rom protect off
run rom erase chip
run rom write 0x2000 "$dir/in.bin"
run rom read 2000 1800 -o "$dir/out.bin"
cmp "$dir/in.bin" "$dir/out.bin" || fail "the ROM did not give the file back"
run rom protect on
version=$(run --version)
case "$version" in *LumoSDK.dll*) ;; *) fail "--version does not name the library: $version" ;; esac
echo "lumoctl.exe: list, rom write and rom read round trip OK"
