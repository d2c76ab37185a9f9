#!/usr/bin/env bash
# The yield report as a browser shows it: rendered by headless Chromium from a history whose
# answers are known (tests/history/HistoryFill.cpp), then looked at pixel by pixel: each port's
# bar is split between the OK and the failure colour as its rows are. Exit 77 (skipped) without
# Chromium.  report-render-test.sh LUMO-HISTORY HISTORY_FILL [SCREENSHOT-TO-KEEP]
set -euo pipefail
tool=$1 fill=$2 keep=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "report-render-test: no Chromium, skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$fill" "$dir/h.sqlite" st-1 ${LUMO_REPORT_ROWS:-40}
"$tool" --file "$dir/h.sqlite" report --html "$dir/report.html" --title "Line 3 yield"
mkdir "$dir/profile"
# A fresh profile, nothing fetched, nothing of the machine's own browser state.
"$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$dir/profile" --hide-scrollbars \
  --force-device-scale-factor=1 --window-size=900,1100 --screenshot="$dir/shot.png" "file://$dir/report.html" \
  >"$dir/browser.log" 2>&1 || { cat "$dir/browser.log"; exit 1; }
[ -s "$dir/shot.png" ] || { cat "$dir/browser.log"; echo "no screenshot"; exit 1; }
[ -z "$keep" ] || cp "$dir/shot.png" "$keep"
[ -n "$keep" ] && exit 0
python3 - "$dir/shot.png" "$here" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from png_pixels import read_png

OK, FAIL = (46, 125, 50), (198, 40, 40)
width, height, px = read_png(sys.argv[1])

def near(a, b):
    return all(abs(x - y) <= 3 for x, y in zip(a, b))

# The ports chart's bars: 48 px wide in 64 px slots, from 48 px into the chart, which starts at
# the page's 16 px margin; the first long run of bar colours down a bar's middle is its bar.
expected = {"1-1": 0.2, "1-2": 0.0, "1-3": 0.2, "1-4": 1.0}
for i, (port, share) in enumerate(expected.items()):
    x = 16 + 48 + 64 * i + 24
    runs, run = [], []
    for y in range(height):
        c = px(x, y)
        if near(c, OK) or near(c, FAIL):
            run.append(c)
        elif run:
            runs.append(run)
            run = []
    bar = next(r for r in runs if len(r) > 50)
    red = sum(1 for c in bar if near(c, FAIL))
    green = sum(1 for c in bar if near(c, OK))
    assert abs(len(bar) - 200) <= 2, (port, len(bar))
    assert abs(red / len(bar) - share) < 0.02, (port, red, green)
    print(f"port {port}: bar {len(bar)} px, {red} px failed, {green} px OK")
PY
echo "report-render-test: the page renders, each bar as its rows are"
