#!/usr/bin/env bash
# Runs a Windows program under Wine on a virtual X display of its own (Xvfb), for the tests of
# LumoMP's window. The prefix is set for a display without a window manager: Wine draws the
# frame and caption itself (Managed=N), and DejaVu Sans Mono stands in for Consolas, the
# dialog's font, which Wine does not have. The display's scale is LUMO_WINE_DPI dots per inch
# (96, 100 %, when unset; 144 is 150 %), set anew for every program: the prefix keeps it.
# LUMO_WINE_SCREEN sets the display's size (1280x1024 when unset).
# Exit 77 (skipped) without Xvfb.
# usage: [LUMO_WINE_DPI=N] [LUMO_WINE_SCREEN=WxH] xvfb-wine.sh WINE PROGRAM [ARGS...]
set -euo pipefail
wine=$1
shift
if ! command -v xvfb-run >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "skipped: Xvfb is not installed (scripts/deps.sh installs it)"
  exit 77
fi
# The prefix's server keeps the desktop of the display it started on: one left from an earlier
# program (another display, or none) must end first, or no window can be made on this one; and
# this program's server ends while its display still exists, so the next program of the prefix
# (with a window or without) starts a fresh one.
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)
"$wineserver" -w || true
exec xvfb-run -a -s "-screen 0 ${LUMO_WINE_SCREEN:-1280x1024}x24" bash -c '
  wine=$1 wineserver=$2 dpi=$3; shift 3
  "$wine" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  "$wine" reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v Consolas /d "DejaVu Sans Mono" /f >/dev/null 2>&1
  "$wine" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  status=0
  "$wine" "$@" || status=$?
  "$wineserver" -w || true
  exit $status' xvfb-wine "$wine" "$wineserver" "${LUMO_WINE_DPI:-96}" "$@"
