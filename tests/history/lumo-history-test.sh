#!/usr/bin/env bash
# lumo-history's questions against a small history whose answers the filler's pattern gives
# (tests/history/HistoryFill.cpp), and its refusals of files that are no history of ours.
set -euo pipefail
tool=$1 fill=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
h=$dir/LumoMP-history.sqlite
"$fill" "$h" st-1 40
q() { "$tool" --file "$h" --json "$@"; }
check() { # check NAME PYTHON-EXPRESSION-ON-j JSON
  python3 -c 'import json,sys; j=json.loads(sys.argv[2]); ok=eval(sys.argv[1]); sys.exit(0 if ok else 1)' "$2" "$3" ||
    { echo "FAIL: $1: $2 on $3"; exit 1; }
}
j=$(q yield --by port)
check "ports" '[(g["key"],g["rows"],g["failed"]) for g in j["groups"]]==[("1-1",10,2),("1-2",10,0),("1-3",10,2),("1-4",10,10)]' "$j"
check "reasons" 'j["groups"][3]["reasons"]==[{"reason":"read-back differs, at \"0x0100\"\ttab","count":10}]' "$j"
j=$(q yield --by image)
check "images" '[(g["key"],g["rows"],g["failed"],g["failureShare"]) for g in j["groups"]]==[("fw-a.bin",20,7,0.35),("fw-b.bin",20,7,0.35)]' "$j"
j=$(q yield --by day)
check "days" '[(g["key"],g["rows"]) for g in j["groups"]]==[("2026-12-01",40)]' "$j"
j=$(q yield --by station)
check "stations" '[(g["key"],g["rows"],g["failed"]) for g in j["groups"]]==[("st-1",40,14)]' "$j"
j=$(q show --serial SN7)
check "show" '[(r["id"],r["port"],r["result"],r["verify"],r["rom_size"],r["seconds"]) for r in j["rows"]]==[(7,"1-4","FAIL",True,65536,30.25)]' "$j"
j=$(q list --result FAIL --since 2026-12-01T08:05 --until 2026-12-01T08:20)
check "list" '[r["id"] for r in j["rows"]]==[7,10,11,15,19]' "$j"
j=$(q list --station st-2)
check "list station" 'j["rows"]==[]' "$j"
j=$(q list --until 2026-12-01)
check "until a day is the whole day" 'len(j["rows"])==40' "$j"
# The CSV of today's run report, quoting what needs it.
"$tool" --file "$h" export --csv >"$dir/out.csv"
[ "$(wc -l <"$dir/out.csv")" = 41 ] || { echo "FAIL: export rows"; exit 1; }
head -1 "$dir/out.csv" | grep -qx 'date_time,host,image,image_length,image_crc16,image_sha256,image_trusted_comment,camera,port,serial,vid_pid,release,part_no,rom_type,rom_size,plan,result,reason,first_bad_address,seconds'
# every line has the header's fields
python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=""))); sys.exit(0 if all(len(r)==len(rows[0]) for r in rows) else 1)' "$dir/out.csv" ||
  { echo "FAIL: export lines and header differ in their fields"; exit 1; }
sed -n 4p "$dir/out.csv" | grep -q ',st-1,fw-a.bin,4096,0x1234,'"$(printf 'a%.0s' $(seq 64))"',,3,1-4,SN3,2E1A:7421,0100,QT7421,SPI,65536,whole erase,FAIL,"read-back differs, at ""0x0100""	tab",0x0100,30.25$' ||
  { echo "FAIL: export line"; sed -n 4p "$dir/out.csv"; exit 1; }
# The page: self-contained, the charts drawn in it.
"$tool" --file "$h" report --html "$dir/r.html" --title 'Line 3'
grep -q '<svg id="ports"' "$dir/r.html" && grep -q '<svg id="hours"' "$dir/r.html"
if grep -Eqi '<script|<link|src=|https?://[a-z]' <(grep -v 'xmlns=' "$dir/r.html"); then echo "FAIL: page reaches out"; exit 1; fi
grep -q '40 rows, 14 failed, yield 65.0 %' "$dir/r.html"
# Files that are no history: a clear error, exit 1, the file as it was.
printf 'not a database\n' >"$dir/text.sqlite"
before=$(sha256sum "$dir/text.sqlite")
if out=$("$tool" --file "$dir/text.sqlite" list 2>&1); then echo "FAIL: text file taken"; exit 1; fi
echo "$out" | grep -q 'not an SQLite database'
[ "$(sha256sum "$dir/text.sqlite")" = "$before" ]
if out=$("$tool" --file "$dir/none.sqlite" list 2>&1); then echo "FAIL: missing file taken"; exit 1; fi
echo "$out" | grep -q 'no history there'
j=$("$tool" --file "$dir/none.sqlite" --json list 2>/dev/null || true)
check "json error" '"no history there" in j["error"]' "$j"
echo "lumo-history: all questions answered as the pattern says"
