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
stop() {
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

# Every row of the station's file on the server once, equal column by column (COPY's text of
# the server's values against the same text of the file's).
same() { # same DB STATION FILE
  python3 "$here/compare-history.py" "$3" "$2" \
    <(psql -d "$1" -At -c "COPY (SELECT * FROM lumo_result WHERE station = '$2' ORDER BY id) TO STDOUT")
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
same fleet1 st-a "$work/a.sqlite"
same fleet1 st-b "$work/b.sqlite"
[ "$(fleet_rows fleet1)" = 6000 ]
# Nothing left to send: a second run sends nothing and changes nothing.
upj "$work/a.sqlite" fleet1 | grep -qx '{"pending":0,"sent":0}'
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
same fleet2 st-c "$work/c.sqlite"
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
upj "$work/d.sqlite" fleet3 --batch 300 | grep -qx '{"pending":0,"sent":700}'
same fleet3 st-d "$work/d.sqlite"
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
upj "$work/e.sqlite" fleet4 | grep -qx '{"pending":0,"sent":10000}'
ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
same fleet4 st-e "$work/e.sqlite"
[ "$(fleet_rows fleet4)" = 10000 ]
echo "postgres-test: 10000 rows caught up in $ms ms (a figure, not a verdict)"
echo "postgres-test: every row on the server once, equal in every column"
