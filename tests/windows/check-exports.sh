#!/usr/bin/env bash
# The export directory of LumoSDK.dll names exactly the functions of LumoSDK.def, undecorated,
# and the .def names exactly the TAVIX_API functions of the public header.
# usage: check-exports.sh OBJDUMP DLL DEF HEADER
set -euo pipefail
objdump=$1 dll=$2 def=$3 header=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed '1d' | grep -oE '\] +[^ ]+$' | sed 's/^\] *//' | sort > "$tmp/dll"
sed -n '/^EXPORTS/,$p' "$def" | sed '1d;s/;.*//' | tr -d ' \t\r' | grep -v '^$' | sort > "$tmp/def"
grep -oE '^TAVIX_API[^(]*\bTAVIX_[A-Za-z0-9_]+ *\(' "$header" | grep -oE 'TAVIX_[A-Za-z0-9_]+ *\($' | tr -d ' (' | sort > "$tmp/header"
status=0
if ! diff -u "$tmp/def" "$tmp/dll"; then echo "FAIL: the DLL's exports differ from LumoSDK.def"; status=1; fi
if ! diff -u "$tmp/header" "$tmp/def"; then echo "FAIL: LumoSDK.def differs from the header's functions"; status=1; fi
count=$(wc -l < "$tmp/dll")
# The 58 of the original interface and the 15 additions (where the cameras sit, the ROM a header
# names, whether another program uses a camera, the image's SHA-256 and signature, cameras kept on
# their indexes for a moving line).
if [ "$count" -ne 76 ]; then echo "FAIL: $count exports, expected 76 (58 and 18 additions)"; status=1; fi
[ $status -eq 0 ] && echo "LumoSDK.dll exports the $count TAVIX_* functions of the header, undecorated"
exit $status
