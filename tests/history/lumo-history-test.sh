#!/usr/bin/env bash
# lumo-history's questions against a small history whose answers the filler's pattern gives
# (tests/history/HistoryFill.cpp), and its refusals of files that are no history of ours.
set -euo pipefail
tool=$1 fill=$2
here=$(cd "$(dirname "$0")" && pwd)
# Times without an offset are local: the pattern's answers are in UTC, so is this machine here.
export TZ=UTC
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
sed -n 4p "$dir/out.csv" | grep -q ',host-of-st-1,fw-a.bin,4096,0x1234,'"$(printf 'a%.0s' $(seq 64))"',,3,1-4,SN3,2E1A:7421,0100,QT7421,SPI,65536,whole erase,FAIL,"read-back differs, at ""0x0100""	tab",0x0100,30.25$' ||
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

# Times: ISO 8601 with a space or a T, seconds optional, an offset or local time; nothing else.
ids() { "$tool" --file "$h" --json list "$@" | python3 -c 'import json,sys; print(",".join(str(r["id"]) for r in json.load(sys.stdin)["rows"]))'; }
want=$(ids --since 2026-12-01T08:05 --until 2026-12-01T08:09)
[ "$want" = "5,6,7,8" ] || { echo "FAIL: since/until: $want"; exit 1; }
for args in "--since=2026-12-01 08:05|--until=2026-12-01 08:09" "--since=2026-12-01T09:05+01:00|--until=2026-12-01T08:09:00Z" \
  "--since=2026-12-01T03:05:00-05:00|--until=2026-12-01T08:09:00.000+00:00"; do
  IFS='|' read -r a b <<<"$args"
  got=$(ids "$a" "$b")
  [ "$got" = "$want" ] || { echo "FAIL: $a $b: $got"; exit 1; }
done
got=$(TZ=XST-9 ids --since 2026-12-01T17:05 --until '2026-12-01 17:09')
[ "$got" = "$want" ] || { echo "FAIL: local time: $got"; exit 1; }
[ "$(ids --result fail --until 2026-12-01T08:05)" = "3" ] || { echo "FAIL: --result fail"; exit 1; }
[ "$(ids --result 'not run')" = "" ]
for bad in "--since=yesterday" "--since=2026-02-30" "--until=2026-12-01T25:00" "--since=2026-12-01T08:05+1" \
  "--since=1 Dec 2026" "--result=maybe"; do
  set +e
  out=$("$tool" --file "$h" --json list "$bad" 2>/dev/null)
  rc=$?
  set -e
  [ "$rc" = 2 ] || { echo "FAIL: $bad: exit $rc"; exit 1; }
  check "one JSON object for $bad" '"error" in j' "$out"
done

# Text that is not UTF-8 in a file (written before, or by another program): every reader goes on.
cp "$h" "$dir/bad.sqlite"
python3 -c 'import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute("UPDATE result SET reason = CAST(X'"'"'696e2075736520627920616e6f746865722070726f6772616d3a20fffe'"'"' AS TEXT), serial = CAST(X'"'"'534e35ff'"'"' AS TEXT) WHERE id = 5"); d.commit()' "$dir/bad.sqlite"
for cmd in "list" "yield --by port" "export" "show --serial SN7"; do
  # shellcheck disable=SC2086
  out=$("$tool" --file "$dir/bad.sqlite" --json $cmd) || { echo "FAIL: --json $cmd on text that is not UTF-8"; exit 1; }
  check "--json $cmd" 'True' "$out"
done
j=$("$tool" --file "$dir/bad.sqlite" --json list)
check "replaced" '[r["reason"] for r in j["rows"] if r["id"]==5]==["in use by another program: \ufffd\ufffd"]' "$j"
"$tool" --file "$dir/bad.sqlite" export --csv | python3 -c 'import sys; sys.stdin.buffer.read().decode("utf-8")'
"$tool" --file "$dir/bad.sqlite" report --html "$dir/bad.html"
python3 -c 'import sys; open(sys.argv[1], "rb").read().decode("utf-8")' "$dir/bad.html"

# A cell a spreadsheet would run gets a leading quote in the export.
cp "$h" "$dir/formula.sqlite"
python3 -c 'import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute("UPDATE result SET serial = ?, port = ?, reason = ? WHERE id = 2", ("=HYPERLINK(\"http://x\")", "@SUM(1)", "+cmd|x")); d.commit()' "$dir/formula.sqlite"
"$tool" --file "$dir/formula.sqlite" export --csv | sed -n 3p | grep -qF ",'@SUM(1),\"'=HYPERLINK(\"\"http://x\"\")\",2E1A:7421," ||
  { echo "FAIL: formula cells"; "$tool" --file "$dir/formula.sqlite" export --csv | sed -n 3p; exit 1; }
"$tool" --file "$dir/formula.sqlite" export --csv | sed -n 3p | grep -qF ",OK,'+cmd|x," || { echo "FAIL: formula reason"; exit 1; }

# upload never makes a history: a mistyped --file is an error naming it, and nothing is created.
set +e
out=$("$tool" --file "$dir/typo.sqlite" --json upload --server "host=127.0.0.1 port=1 connect_timeout=1" --attempts 1 2>"$dir/typo.err")
rc=$?
set -e
[ "$rc" != 0 ] && [ ! -e "$dir/typo.sqlite" ] || { echo "FAIL: upload made a history"; exit 1; }
grep -q "$dir/typo.sqlite" "$dir/typo.err"
check "one JSON object" '"typo.sqlite" in j["error"]' "$out"
# A failed upload says so in one JSON object, on one line.
set +e
out=$("$tool" --file "$h" --json upload --server "host=127.0.0.1 port=1 connect_timeout=1" --attempts 1 2>/dev/null)
rc=$?
set -e
[ "$rc" = 1 ] && [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || { echo "FAIL: upload failure: $rc: $out"; exit 1; }
check "upload failure" '"error" in j and j["sent"]==0 and j["pending"]==40' "$out"
# The shipped service names the station folder through the environment file the package
# installs; without a history there it fails naming the file, and makes none.
unit=$here/../../tools/lumo-history/systemd/lumo-history-upload.service
envfile=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")
[ "$envfile" = /etc/default/lumo-history ] || { echo "FAIL: the unit names no environment file"; exit 1; }
station=$(sed -n 's/^LUMO_STATION=//p' "$here/../../tools/lumo-history/systemd/lumo-history.default")
[ "$station" = /srv/lumo ]
mkdir "$dir/station"
exec_line=$(sed -n 's/^ExecStart=//p' "$unit" | sed "s|^/usr/bin/lumo-history|$tool|; s| --follow||")
set +e
out=$(env LUMO_STATION="$dir/station" $exec_line --server "host=127.0.0.1 port=1" --attempts 1 2>&1)
rc=$?
set -e
[ "$rc" != 0 ] && [ ! -e "$dir/station/LumoMP-history.sqlite" ] || { echo "FAIL: the service made a history"; exit 1; }
echo "$out" | grep -q "$dir/station/LumoMP-history.sqlite"
echo "lumo-history: all questions answered as the pattern says"
