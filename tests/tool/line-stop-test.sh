#!/usr/bin/env bash
# A line stopped twice ends at once: LumoMP --console --continuous --run on an emulated camera
# that answers slowly; the first SIGTERM lets its write go on (within the line's bound), the second
# ends the program at once, the camera failing "the line was stopped during its write" in the
# report. The times below only keep a broken program from hanging the test; the verdict is the
# report's row and the exit code.
set -euo pipefail
mp="$1"
mkimage="$2"
dir="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
"$mkimage" -o "$dir/fw.bin" --chip QT7421 --length 16384 --rom-size 65536 >/dev/null
printf '[SETTING]\r\nBinFile=fw.bin\r\nContinuous=1\r\n' > "$dir/LumoMP.ini"
cat > "$dir/line.ini" <<'LINE'
[camera 1]
chip = QT7421
rom = spi:WINBOND W25X10CL
port = 1-1
serial = SLOW1
latency_us = 3000
LINE
wait_for() {  # text, file: a guard against a hang, never a verdict
  local i
  for i in $(seq 1 1200); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
mkfifo "$dir/keys"
exec 3<>"$dir/keys"   # held open: the console's key reader never sees the end of its input
LUMO_WORLD="emu:$dir/line.ini" "$mp" --console --continuous --run --station "$dir" <"$dir/keys" >"$dir/out" 2>&1 &
pid=$!
if ! wait_for "SLOW1): camera arrived" "$dir/out"; then
  echo "FAIL: the camera's arrival was never told"; cat "$dir/out"; exit 1
fi
sleep 0.5
kill -TERM "$pid"
if ! wait_for "Stopping the line" "$dir/out"; then
  echo "FAIL: the first stop was not taken"; cat "$dir/out"; exit 1
fi
kill -TERM "$pid"
code=0
for i in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: still running after the second stop"; cat "$dir/out"; exit 1
fi
wait "$pid" || code=$?
pid=""
status=0
if ! grep -q "the line was stopped during its write" "$dir/LumoMP-results.csv"; then
  echo "FAIL: no row \"the line was stopped during its write\" in the report"; status=1
fi
rows=$(($(wc -l <"$dir/LumoMP-results.csv") - 1))
[ "$rows" -eq 1 ] || { echo "FAIL: $rows rows in the report, 1 expected"; status=1; }
[ "$code" -eq 1 ] || { echo "FAIL: exit code $code, 1 expected"; status=1; }
if [ "$status" -ne 0 ]; then cat "$dir/out"; cat "$dir/LumoMP-results.csv"; fi
[ "$status" -eq 0 ] && echo "ok: the second stop ended the line at once, its camera failed with the reason"
exit "$status"
