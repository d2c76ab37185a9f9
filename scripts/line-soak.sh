#!/usr/bin/env bash
# The emulated line's line-file soak: a line of 16 ports whose line file is edited again and
# again, each edit taking one camera's section away and adding a new one at the same port, every
# new camera written through its protocol; the process's resident memory is printed at the start,
# the middle and the end (LUMO_LINE_SOAK_PLUGS plugs, 2000 by default; LUMO_LINE_SOAK_PORTS
# ports). A camera whose section is removed is released, so the figures stay flat but for the
# few kB of bookkeeping that keep each plug's index valid. Not part of the test command (it runs
# for a minute or two); builds the test build first.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD/.." CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DLUMO_SANITIZE=ON -DLUMO_WERROR=ON >/dev/null
cmake --build build -j "${JOBS:-2}" --target emu_line_soak
# The sanitizer keeps freed memory aside before reusing it (256 MB by default): a small quarantine,
# so what the process holds is what the line holds.
ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16 build/bench/emu_line_soak \
  "${LUMO_LINE_SOAK_PLUGS:-2000}" "${LUMO_LINE_SOAK_PORTS:-16}"
