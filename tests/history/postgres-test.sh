#!/usr/bin/env bash
# lumo-history upload against a real PostgreSQL: the distribution's server, a cluster of its own
# in a temporary folder on 127.0.0.1, run by an unprivileged user, stopped again on any exit.
# Scenarios: two stations at once; the server stopped in the middle of an upload and started
# again; the uploader killed between the server's commit and the station's note; a station
# offline for 10,000 rows that then catches up. After each: every station row on the server
# exactly once, equal in every column.
#   postgres-test.sh BUILD_DIR     (uses BUILD_DIR/bin/lumo-history and BUILD_DIR/tests/history_fill)
set -euo pipefail
build=$(cd "$1" && pwd)
tool=$build/bin/lumo-history fill=$build/tests/history_fill
here=$(cd "$(dirname "$0")" && pwd)
pgbin=${LUMO_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}
[ -x "$pgbin/initdb" ] || { echo "postgres-test: no PostgreSQL server (apt-get install postgresql)"; exit 1; }
# In memory where the system has it: the station's writer syncs every row.
work=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)/lumo-pg.XXXXXX")
chmod 755 "$work"
as_pg=()
if [ "$(id -u)" = 0 ]; then
  # The server refuses to run as root: it runs as nobody, in a folder of its own.
  as_pg=(runuser -u nobody --)
  mkdir "$work/pg" && chown nobody "$work/pg"
else
  mkdir "$work/pg"
fi
data=$work/pg/data
follower=""
stop() {
  # A follower left by a scenario that failed goes too.
  [ -z "$follower" ] || kill "$follower" 2>/dev/null || true
  "${as_pg[@]}" "$pgbin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${as_pg[@]}" "$pgbin/initdb" -D "$data" -U lumo --auth=trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log"; exit 1; }
start() {
  "${as_pg[@]}" "$pgbin/pg_ctl" -D "$data" -w -l "$work/pg/server.log" \
    -o "-h 127.0.0.1 -p $port -k $work/pg -F -c max_connections=20" start >/dev/null
}
start
psql() { "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U lumo "$@"; }
server() { echo "host=127.0.0.1 port=$port user=lumo dbname=$1 connect_timeout=5"; }

# Every row of the station's file on the server once, under its history's id, equal column by
# column (COPY's text of the server's values against the same text of the file's).
hid() { python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT id FROM history").fetchone()[0])' "$1"; }
cols() { python3 -c 'import sqlite3,sys; print(",".join(r[1] for r in sqlite3.connect(sys.argv[1]).execute("PRAGMA table_info(result)")))' "$1"; }
same() { # same DB FILE
  python3 "$here/compare-history.py" "$2" \
    <(psql -d "$1" -At -c "COPY (SELECT $(cols "$2") FROM lumo_result WHERE history_id = '$(hid "$2")' ORDER BY id) TO STDOUT")
}
fleet_rows() { psql -d "$1" -At -c "SELECT count(*) FROM lumo_result"; }
up() { "$tool" --file "$1" upload --server "$(server "$2")" "${@:3}"; }
upj() { "$tool" --file "$1" --json upload --server "$(server "$2")" "${@:3}"; }

echo "== two stations uploading into one database at once"
psql -d postgres -c "CREATE DATABASE fleet1"
"$fill" "$work/a.sqlite" st-a 3000
"$fill" "$work/b.sqlite" st-b 3000
up "$work/a.sqlite" fleet1 --batch 250 >/dev/null &
pa=$!
up "$work/b.sqlite" fleet1 --batch 250 >/dev/null &
pb=$!
wait $pa
wait $pb
same fleet1 "$work/a.sqlite"
same fleet1 "$work/b.sqlite"
[ "$(fleet_rows fleet1)" = 6000 ]
# Nothing left to send: a second run sends nothing and changes nothing.
[ "$(upj "$work/a.sqlite" fleet1 | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["sent"], j["pending"], j["already"])')" = "0 0 0" ]
[ "$(fleet_rows fleet1)" = 6000 ]
# The fleet's yield: both stations, from the server.
"$tool" --json yield --by station --server "$(server fleet1)" | python3 -c '
import json,sys; g=json.load(sys.stdin)["groups"]
assert [(x["key"],x["rows"],x["failed"]) for x in g]==[("st-a",3000,1050),("st-b",3000,1050)], g'

echo "== the server stopped in the middle of an upload and started again"
psql -d postgres -c "CREATE DATABASE fleet2"
# Half of the station's rows are on the server when it goes down hard; the other half waits
# for it. The order is fixed by the test, not by the machine's speed: the uploader starts while
# the server is down, and the server comes back only once the uploader has met it stopped.
"$fill" "$work/c.sqlite" st-c 4000
up "$work/c.sqlite" fleet2 --batch 20 >/dev/null
"${as_pg[@]}" "$pgbin/pg_ctl" -D "$data" -m immediate stop >/dev/null
"$fill" "$work/c.sqlite" st-c 4000 4001
up "$work/c.sqlite" fleet2 --batch 20 --retry-pause 100 --attempts 100 >/dev/null 2>"$work/c.log" &
pc=$!
until grep -q 'again in 100 ms' "$work/c.log" || ! kill -0 $pc 2>/dev/null; do sleep 0.05; done
start
wait $pc
# It met the stopped server, and went on after a pause.
grep -q 'again in 100 ms' "$work/c.log" || { cat "$work/c.log"; echo "the server's stop was not met"; exit 1; }
same fleet2 "$work/c.sqlite"
[ "$(fleet_rows fleet2)" = 8000 ]

echo "== the uploader killed between the server's commit and the station's note"
psql -d postgres -c "CREATE DATABASE fleet3"
"$fill" "$work/d.sqlite" st-d 1000
set +e
LUMO_HISTORY_DIE_AFTER_COMMIT=2 up "$work/d.sqlite" fleet3 --batch 300 >/dev/null 2>&1
killed=$?
set -e
[ "$killed" = 137 ] || { echo "the uploader was not killed ($killed)"; exit 1; }
# The server has two batches, the station noted one: the second goes again and is kept once.
[ "$(fleet_rows fleet3)" = 600 ]
# It counts only what the server took: 400 new rows; the 300 it had are a retry, not sent.
[ "$(upj "$work/d.sqlite" fleet3 --batch 300 | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["sent"], j["already"], j["pending"])')" = "400 300 0" ]
same fleet3 "$work/d.sqlite"
[ "$(fleet_rows fleet3)" = 1000 ]

echo "== a station offline for 10,000 rows, then caught up"
psql -d postgres -c "CREATE DATABASE fleet4"
"$fill" "$work/e.sqlite" st-e 10000
# No server there: the uploader gives up after its attempts and the rows wait.
if "$tool" --file "$work/e.sqlite" upload --server "host=127.0.0.1 port=1 user=lumo dbname=fleet4 connect_timeout=2" \
  --attempts 2 --retry-pause 10 >/dev/null 2>"$work/e.log"; then
  echo "an upload without a server succeeded"; exit 1
fi
grep -q 'again in 10 ms' "$work/e.log"
start_ns=$(date +%s%N)
[ "$(upj "$work/e.sqlite" fleet4 | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["sent"], j["pending"])')" = "10000 0" ]
ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
same fleet4 "$work/e.sqlite"
[ "$(fleet_rows fleet4)" = 10000 ]
echo "postgres-test: 10000 rows caught up in $ms ms (a figure, not a verdict)"

# What a real fleet meets: histories are told apart by their own id, never by the station's name.
json_of() { python3 -c 'import json,sys; j=json.load(sys.stdin); print(" ".join(str(j.get(k)) for k in sys.argv[1:]))' "$@"; }
wait_rows() { # wait_rows DB SQL-CONDITION COUNT: until the server holds that many such rows (a hang guard of 60 s)
  for _ in $(seq 600); do
    [ "$(psql -d "$1" -At -c "SELECT count(*) FROM lumo_result WHERE $2")" = "$3" ] && return 0
    sleep 0.1
  done
  echo "the server never held $3 rows where $2"; return 1
}

echo "== two stations of one name (a cloned disk image's host name) uploading at once"
psql -d postgres -c "CREATE DATABASE fleet5"
"$fill" "$work/s1.sqlite" line-7 2000
"$fill" "$work/s2.sqlite" line-7 1500 3
[ "$(hid "$work/s1.sqlite")" != "$(hid "$work/s2.sqlite")" ]
upj "$work/s1.sqlite" fleet5 --batch 100 >"$work/s1.json" &
p1=$!
upj "$work/s2.sqlite" fleet5 --batch 100 >"$work/s2.json" &
p2=$!
wait $p1
wait $p2
# Each counts what the server took from it, and the server has every row of both.
[ "$(json_of sent already conflicts pending <"$work/s1.json")" = "2000 0 0 0" ]
[ "$(json_of sent already conflicts pending <"$work/s2.json")" = "1500 0 0 0" ]
same fleet5 "$work/s1.sqlite"
same fleet5 "$work/s2.sqlite"
[ "$(fleet_rows fleet5)" = 3500 ]
# The fleet's yield says that the name is shared.
"$tool" --json yield --by station --server "$(server fleet5)" | python3 -c '
import json,sys; g=json.load(sys.stdin)["groups"]
assert [(x["key"],x["rows"],x["histories"]) for x in g]==[("line-7",3500,2)], g'
"$tool" yield --by station --server "$(server fleet5)" | grep -q 'line-7.*shared by 2 histories'

echo "== a history deleted and made anew is a new history: all its rows go up"
"$fill" "$work/r.sqlite" line-8 100
up "$work/r.sqlite" fleet5 >/dev/null
old=$(hid "$work/r.sqlite")
rm "$work/r.sqlite"
"$fill" "$work/r.sqlite" line-8 60
[ "$(hid "$work/r.sqlite")" != "$old" ]
[ "$(upj "$work/r.sqlite" fleet5 | json_of sent already pending)" = "60 0 0" ]
same fleet5 "$work/r.sqlite"
[ "$(psql -d fleet5 -At -c "SELECT count(*) FROM lumo_result WHERE station = 'line-8'")" = 160 ]

echo "== upload --follow while the history is replaced: the new file is read"
"$fill" "$work/f.sqlite" line-9 40
"$tool" --file "$work/f.sqlite" upload --server "$(server fleet5)" --follow --interval 50 >/dev/null 2>"$work/f.log" &
pf=$!
follower=$pf
wait_rows fleet5 "history_id = '$(hid "$work/f.sqlite")'" 40
"$fill" "$work/f2.sqlite" line-9 25 100
mv "$work/f2.sqlite" "$work/f.sqlite"
wait_rows fleet5 "history_id = '$(hid "$work/f.sqlite")'" 25
kill $pf
wait $pf || true
follower=""
same fleet5 "$work/f.sqlite"
grep -q "replaced" "$work/f.log" || { cat "$work/f.log"; echo "the replaced file was not told"; exit 1; }

echo "== a history copied with a disk image: rows of other content under its key are kept aside"
"$fill" "$work/c1.sqlite" line-10 30
cp "$work/c1.sqlite" "$work/c2.sqlite"
"$fill" "$work/c1.sqlite" line-10 5 31
"$fill" "$work/c2.sqlite" line-11 5 31
up "$work/c1.sqlite" fleet5 >/dev/null
set +e
out=$(upj "$work/c2.sqlite" fleet5 2>"$work/c2.err")
rc=$?
set -e
[ "$rc" != 0 ] || { echo "a conflict was taken for success"; exit 1; }
[ "$(echo "$out" | json_of sent already conflicts)" = "0 30 5" ]
grep -q "$(hid "$work/c2.sqlite")" "$work/c2.err" && grep -q 'row 31' "$work/c2.err" || { cat "$work/c2.err"; exit 1; }
same fleet5 "$work/c1.sqlite"
[ "$(psql -d fleet5 -At -c "SELECT count(*) FROM lumo_conflict WHERE history_id = '$(hid "$work/c2.sqlite")'")" = 5 ]
# A retry of the same rows adds nothing, and still says so.
if upj "$work/c2.sqlite" fleet5 >/dev/null 2>&1; then echo "a retried conflict was taken for success"; exit 1; fi
[ "$(psql -d fleet5 -At -c "SELECT count(*) FROM lumo_conflict")" = 5 ]

echo "== a server restored from an older backup, repaired by --check"
"$fill" "$work/k.sqlite" line-12 3000
up "$work/k.sqlite" fleet5 >/dev/null
psql -d fleet5 -c "DELETE FROM lumo_result WHERE history_id = '$(hid "$work/k.sqlite")' AND (id > 2500 OR id IN (7, 1200))"
[ "$(upj "$work/k.sqlite" fleet5 | json_of sent pending)" = "0 0" ]
[ "$(upj "$work/k.sqlite" fleet5 --check | json_of sent conflicts pending)" = "502 0 0" ]
same fleet5 "$work/k.sqlite"
[ "$(upj "$work/k.sqlite" fleet5 --check | json_of sent already)" = "0 0" ]

echo "== text that is not UTF-8, and a row the server refuses, block no row after them"
"$fill" "$work/t.sqlite" line-13 20
python3 -c 'import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute("UPDATE result SET reason = CAST(X'"'"'696e207573653a20fffe'"'"' AS TEXT) WHERE id = 4"); d.commit()' "$work/t.sqlite"
psql -d fleet5 -c "ALTER TABLE lumo_result ADD CONSTRAINT refuse_sn9 CHECK (serial <> 'SN9') NOT VALID"
set +e
out=$(upj "$work/t.sqlite" fleet5 --attempts 1 2>"$work/t.err")
rc=$?
set -e
[ "$rc" != 0 ] || { echo "a refused row was taken for success"; exit 1; }
[ "$(echo "$out" | json_of sent refused)" = "19 1" ]
grep -q 'row 9' "$work/t.err" || { cat "$work/t.err"; exit 1; }
[ "$(psql -d fleet5 -At -c "SELECT reason FROM lumo_result WHERE history_id = '$(hid "$work/t.sqlite")' AND id = 4")" = "in use: "$'\xef\xbf\xbd\xef\xbf\xbd' ]
# Once the server takes it, the refused row goes up with the next upload.
psql -d fleet5 -c "ALTER TABLE lumo_result DROP CONSTRAINT refuse_sn9"
[ "$(upj "$work/t.sqlite" fleet5 | json_of sent refused pending)" = "1 0 0" ]
same fleet5 "$work/t.sqlite"
echo "postgres-test: every row on the server once, equal in every column"

echo "== a history and a server of the first schema: migrated, nothing sent twice, nothing lost"
psql -d postgres -c "CREATE DATABASE fleet6"
# The server as the first version left it: rows keyed by station and id.
psql -d fleet6 -c "
CREATE TABLE lumo_schema_version (version INTEGER NOT NULL); INSERT INTO lumo_schema_version VALUES (1);
CREATE TABLE lumo_result (id BIGINT NOT NULL, station TEXT NOT NULL, started_utc TEXT NOT NULL, ended_utc TEXT NOT NULL,
  camera INTEGER, port TEXT NOT NULL, serial TEXT NOT NULL, vid_pid TEXT NOT NULL, usb_release TEXT NOT NULL,
  chip TEXT NOT NULL, rom_kind TEXT NOT NULL, rom_size BIGINT, image TEXT NOT NULL, image_size BIGINT NOT NULL,
  image_crc16 TEXT NOT NULL, image_sha256 TEXT NOT NULL, plan TEXT NOT NULL, verify INTEGER NOT NULL,
  result TEXT NOT NULL, reason TEXT NOT NULL, first_bad_address TEXT NOT NULL, seconds DOUBLE PRECISION NOT NULL,
  version TEXT NOT NULL, PRIMARY KEY (station, id));"
# first_schema FILE STATION ROWS: a history of the first schema (no id, no host), the filler's rows.
first_schema() {
  "$fill" "$work/tmp.sqlite" "$2" "$3"
  python3 - "$work/tmp.sqlite" "$1" <<'PY'
import sqlite3, sys
src, dst = sys.argv[1:3]
cols = [r[1] for r in sqlite3.connect(src).execute("PRAGMA table_info(result)") if r[1] != "host"]
d = sqlite3.connect(dst)
d.executescript("""
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE result (id INTEGER PRIMARY KEY AUTOINCREMENT, station TEXT NOT NULL, started_utc TEXT NOT NULL,
  ended_utc TEXT NOT NULL, camera INTEGER, port TEXT NOT NULL, serial TEXT NOT NULL, vid_pid TEXT NOT NULL,
  usb_release TEXT NOT NULL, chip TEXT NOT NULL, rom_kind TEXT NOT NULL, rom_size INTEGER, image TEXT NOT NULL,
  image_size INTEGER NOT NULL, image_crc16 TEXT NOT NULL, image_sha256 TEXT NOT NULL, plan TEXT NOT NULL,
  verify INTEGER NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, first_bad_address TEXT NOT NULL,
  seconds REAL NOT NULL, version TEXT NOT NULL);
CREATE INDEX result_serial ON result (serial);
CREATE INDEX result_ended ON result (ended_utc);
CREATE TABLE upload (server TEXT PRIMARY KEY, last_id INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (1);""")
d.execute(f"ATTACH ? AS src", (src,))
d.execute(f"INSERT INTO result ({', '.join(cols)}) SELECT {', '.join(cols)} FROM src.result")
d.commit()
PY
  rm -f "$work/tmp.sqlite"
}
# legacy FILE UPTO: the file's rows up to UPTO on the server as the first version sent them.
legacy() {
  python3 - "$1" "$2" <<'PY' | psql -d fleet6 -c "COPY lumo_result FROM STDIN"
import sqlite3, sys
path, upto = sys.argv[1], int(sys.argv[2])
def t(v):
    if v is None: return "\\N"
    if isinstance(v, float):
        s = repr(v); return s[:-2] if s.endswith(".0") else s
    return str(v).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")
for row in sqlite3.connect(path).execute("SELECT * FROM result WHERE id <= ? ORDER BY id", (upto,)):
    print("\t".join(t(v) for v in row))
PY
}
first_schema "$work/m.sqlite" line-14 100
first_schema "$work/o.sqlite" line-15 30
legacy "$work/m.sqlite" 60
legacy "$work/o.sqlite" 30
# The station noted its first 60 rows as sent to this server.
key=$(printf '%s' "$(server fleet6)" | sha256sum | cut -d' ' -f1)
python3 -c 'import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute("INSERT INTO upload VALUES (?, 60)", (sys.argv[2],)); d.commit()' "$work/m.sqlite" "$key"
[ "$(upj "$work/m.sqlite" fleet6 | json_of sent already pending)" = "40 0 0" ]
[ "$(hid "$work/m.sqlite" | wc -c)" = 33 ]
# The rows sent before the id are taken over, equal, by the history: none twice, none lost.
[ "$(upj "$work/m.sqlite" fleet6 --check | json_of sent conflicts pending)" = "0 0 0" ]
same fleet6 "$work/m.sqlite"
[ "$(psql -d fleet6 -At -c "SELECT count(*) FROM lumo_result WHERE history_id = 'legacy:line-14'")" = 0 ]
[ "$(psql -d fleet6 -At -c "SELECT count(*) FROM lumo_result WHERE history_id = 'legacy:line-15'")" = 30 ]
[ "$(fleet_rows fleet6)" = 130 ]
echo "postgres-test: every history's rows on the server once, equal in every column; conflicts kept aside"
