#!/usr/bin/env bash
# windows_package: builds the Windows zip with cpack and proves it whole: exactly the files it
# should hold; every program and the library statically linked (no MinGW runtime DLL among its
# imports) and carrying its version resource; and, unpacked in a folder of its own, the
# programs run under Wine beside the DLL they find there: lumo-mkimage.exe writes an image,
# lumoctl.exe lists the sample line's four cameras and writes the image into a ROM that reads
# back byte for byte, a host program built against sdk/ (header and import library) runs on the
# DLL, and dedura-cat.exe decodes the trace log those runs left.
# Every binary is of the build's width (win64: x86-64, win32: i386).
# usage: check-package.sh BUILD_DIR WINE OBJDUMP WINDRES CXX HOST_SOURCE VERSION [win64|win32]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 wine=$2 objdump=$3 windres=$4 cxx=$5 host_source=$6 version=$7
system=${8:-win64}
name=lumo-$version-$system
format=pei-x86-64
[ "$system" = win32 ] && format=pei-i386
scratch=$build/package-check
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch" "$build/packages/$name.zip"
mkdir -p "$scratch"
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$build/packages" > "$scratch/cpack.txt" ||
  { cat "$scratch/cpack.txt"; fail "cpack"; }
zip=$build/packages/$name.zip
[ -f "$zip" ] || fail "no $zip"

# The contents, exactly.
programs="lumoctl.exe dedura-cat.exe lumo-mkimage.exe"
[ -f "$build/bin/LumoMP.exe" ] && programs="$programs LumoMP.exe"
{
  for f in LumoSDK.dll $programs README.md sdk/LumoSDK.h sdk/LumoSDK.def sdk/LumoSDK.dll.a \
           samples/line4.ini samples/README.md docs/architecture.md docs/lumomp-ready.png docs/lumomp-done.png \
           docs/lumomp-win32-ready.png docs/lumomp-win32-done.png; do echo "$name/$f"; done
} | sort > "$scratch/want.txt"
(cd "$scratch" && cmake -E tar xf "$zip")
(cd "$scratch" && find "$name" -type f | sort) > "$scratch/got.txt"
diff -u "$scratch/want.txt" "$scratch/got.txt" || fail "the zip does not hold exactly the expected files"
dir=$scratch/$name

# Nothing beyond a plain Windows, and each binary's version resource.
for f in LumoSDK.dll $programs; do
  "$objdump" -f "$dir/$f" | grep -q "file format $format\$" || fail "$f is not $format"
  imports=$("$objdump" -p "$dir/$f" | sed -n 's/^\s*DLL Name: //p')
  if grep -qi "^lib" <<< "$imports"; then fail "$f needs a MinGW runtime DLL: $(echo $imports)"; fi
  want=$version
  [ "$f" = LumoMP.exe ] && want=4.0.1000.0
  rc=$("$windres" -i "$dir/$f" -O rc 2>/dev/null) || fail "$f: its resources cannot be read"
  grep -q 'BLOCK "040403b6"' <<< "$rc" || fail "$f: no string table 040403b6"
  grep -q "VALUE \"ProductVersion\", \"$want\"" <<< "$rc" || fail "$f: ProductVersion is not $want"
  grep -q 'VALUE "Translation", 0x404, 950' <<< "$rc" || fail "$f: no translation 0x0404, 950"
done

# The unpacked folder at work. Its own trace configuration makes lumoctl leave a log.
run() {
  local rc=0
  timeout 120 bash "$here/../wine-run.sh" "$wine" "$@" 2> "$scratch/stderr.txt" || rc=$?
  [ $rc -eq 0 ] || { cat "$scratch/stderr.txt" >&2; fail "$* exited $rc"; }
}
cd "$dir"
printf '[OUTPUT]\r\nFILE=1\r\n' > TvDbgCfg.ini
run ./lumo-mkimage.exe -o fw.bin --length 2048 > /dev/null  # small: the ROM traffic runs at bus pace
[ "$(stat -c %s fw.bin)" -eq 2048 ] || fail "lumo-mkimage.exe did not write the 2 KB image"
export LUMO_WORLD=emu:samples/line4.ini
list=$(run ./lumoctl.exe --json list)
case "$list" in *'"index":3'*) ;; *) fail "lumoctl.exe did not list the sample line's four cameras: $list" ;; esac
# a fresh line: blank, unprotected flashes
run ./lumoctl.exe rom write 0 fw.bin > /dev/null
run ./lumoctl.exe rom read 0 800 -o back.bin > /dev/null
cmp fw.bin back.bin || fail "the ROM did not give the image back"
# A host program built against the zip's header and import library finds the DLL beside it.
"$cxx" -std=c++17 -static -I sdk -o host.exe "$host_source" sdk/LumoSDK.dll.a ||
  fail "a host program does not build against sdk/LumoSDK.h and sdk/LumoSDK.dll.a"
hosted=$(run ./host.exe 4)
grep -q '^library: .*LumoSDK.dll v1.1.1000.0' <<< "$hosted" && grep -q '^host: OK, 4 cameras' <<< "$hosted" ||
  fail "the host program on the zip's SDK: $hosted"
logs=$(ls ./*.log 2>/dev/null || true)
[ -n "$logs" ] || fail "no trace log beside the programs"
# shellcheck disable=SC2086
decoded=$(run ./dedura-cat.exe $logs)
grep -q 'CLumoCtrl::EnumDevs ===>' <<< "$decoded" || fail "dedura-cat.exe did not decode the trace log"
echo "$name.zip: $(wc -l < "$scratch/got.txt") files, static binaries with their versions, runs where unpacked"
