#!/usr/bin/env bash
# The Windows step of the test command: cross-builds with mingw-w64 for both widths, build-win/
# (x86_64) and build-win32/ (i686): LumoSDK.dll, the programs, the Windows tests; and runs each
# build's tests under Wine (64-bit programs by wine64, 32-bit ones by wine in a 32-bit prefix),
# the zips' checks among them. A width whose cross compiler or Wine loader is not installed is
# skipped, never failed.
# usage: run-windows-tests.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-2}
ran=0
for width in 64 32; do
  if [ $width = 64 ]; then
    cxx=x86_64-w64-mingw32-g++-posix loader=/usr/lib/wine/wine64 build=build-win toolchain=cmake/mingw-w64.cmake
  else
    cxx=i686-w64-mingw32-g++-posix loader=/usr/lib/wine/wine build=build-win32 toolchain=cmake/mingw-w64-i686.cmake
  fi
  if ! command -v $cxx >/dev/null || [ ! -x $loader ]; then
    echo "Windows step ($width-bit) skipped: $cxx or $loader is not installed"
    continue
  fi
  cmake -S . -B $build -G Ninja -DCMAKE_TOOLCHAIN_FILE=$toolchain -DLUMO_BENCH=OFF -DLUMO_QT=OFF
  cmake --build $build -j "$jobs"
  ctest --test-dir $build --output-on-failure -L windows
  # Wine's server of this prefix ends a few seconds after its last program; wait for it, so the
  # step leaves nothing running behind it.
  WINEPREFIX="$PWD/$build/wine" timeout 60 /usr/lib/wine/wineserver -w 2>/dev/null || true
  ran=$((ran + 1))
done
[ $ran -gt 0 ] || echo "Windows step skipped: no mingw-w64 cross compiler with its Wine"
