#!/usr/bin/env bash
# The continuous line's soak: a whole shift of 10,000 cameras (LUMO_SOAK_CAMERAS to change it) on
# 16 emulated ports, every camera with exactly one verdict and OK only with the image in its ROM,
# and the process's resident memory, descriptors and threads printed at the start, the middle
# and the end. Not part of the test command (it runs for minutes); builds the test build first.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD/.." CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DLUMO_SANITIZE=ON -DLUMO_WERROR=ON >/dev/null
cmake --build build -j "${JOBS:-2}" --target tool_tests
# The sanitizer keeps freed memory aside before reusing it (256 MB by default): a small quarantine,
# so what the process holds is what the line holds.
ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16 build/tests/tool_tests --gtest_also_run_disabled_tests \
  --gtest_filter='Line.DISABLED_SoakAWholeShift'
