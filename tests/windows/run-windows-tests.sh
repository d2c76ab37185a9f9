#!/usr/bin/env bash
# The Windows step of the test command: cross-builds build-win/ with mingw-w64 (LumoSDK.dll,
# the programs, the Windows tests) and runs its tests under Wine, the zip's check among them.
# Skipped, never failed, when the cross compiler or Wine is not installed.
# usage: run-windows-tests.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-2}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! { [ -x /usr/lib/wine/wine64 ] || command -v wine >/dev/null; }; then
  echo "Windows step skipped: the mingw-w64 cross compiler or Wine is not installed"
  exit 0
fi
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DLUMO_BENCH=OFF -DLUMO_QT=OFF
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure -L windows
# Wine's server of this prefix ends a few seconds after its last program; wait for it, so the
# step leaves nothing running behind it.
WINEPREFIX="$PWD/build-win/wine" timeout 60 /usr/lib/wine/wineserver -w 2>/dev/null || true
