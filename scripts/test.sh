#!/usr/bin/env bash
# The test command: installs what is missing, then
#  1. builds build/ with AddressSanitizer, UBSan and warnings as errors and runs every test
#     (the VM test against the kernel's uvcvideo included; it is skipped, not failed, when no
#     kernel package can be fetched);
#  1b. runs the history's upload against a real PostgreSQL server (the distribution's, a cluster
#     of its own in a temporary folder on 127.0.0.1, as an unprivileged user; stopped again):
#     tests/history/postgres-test.sh. LUMO_POSTGRES=0 leaves this step out;
#  2. builds the tool's, the emulated world's and the fault sweep's tests with ThreadSanitizer
#     in build-tsan/ and runs them (the upgrade run is multi-threaded). LUMO_TSAN=0 leaves this
#     step out;
#  3. builds the libFuzzer targets with clang in build-fuzz/ and runs the fuzz gate
#     (scripts/fuzz.sh gate): each target replays its stored inputs, then tries a fixed number of
#     new ones from a fixed seed, so the same commit meets the same inputs on every machine; any
#     crash, leak, hang or sanitizer report fails the command. LUMO_FUZZ=0 leaves this step out;
#  4. builds the shipped programs plain in build-pkg/ (Release, no sanitizers: packages and
#     Python load this library), makes the Debian packages and runs the package test
#     (tests/package/) and the Python bindings' tests (python/tests, Debian's pytest).
#     LUMO_PACKAGE=0 leaves this step out;
#  5. cross-builds the Windows library, lumoctl.exe and the Windows tests with mingw-w64 in
#     build-win/ and runs the tests under Wine (tests/windows/run-windows-tests.sh).
#     LUMO_WINDOWS=0 leaves this step out.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step's time, printed as it ends and again at the end (the figures to watch on a cold
# machine, where the whole command must stay well inside CI's limit).
times=""
step_start=$SECONDS
mark() {
  local line
  line=$(printf '%-32s %5d s   (%d s in all)' "$1" $((SECONDS - step_start)) "$SECONDS")
  echo "test.sh: $line"
  times="$times$line"$'\n'
  step_start=$SECONDS
}
trap 'echo "test.sh: step times"; printf "%s" "$times"' EXIT
bash scripts/deps.sh
mark "packages installed"
JOBS="${JOBS:-$(nproc)}"
# One compiler cache for every build and checkout of the tree: paths are hashed relative to the
# checkout's parent folder and the build folder itself is left out of the hash, so a fresh
# clone reuses what an earlier one compiled (its debug information names the first folder).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
cmake -S . -B build -G Ninja -DLUMO_SANITIZE=ON -DLUMO_WERROR=ON
cmake --build build -j "$JOBS"
mark "sanitized build"
ctest --test-dir build --output-on-failure -j "$JOBS"
mark "sanitized tests"
if [ "${LUMO_POSTGRES:-1}" = "1" ]; then
  bash tests/history/postgres-test.sh build
  mark "history upload, PostgreSQL"
fi
if [ "${LUMO_TSAN:-1}" = "1" ]; then
  cmake -S . -B build-tsan -G Ninja -DLUMO_TSAN=ON -DLUMO_WERROR=ON -DLUMO_BENCH=OFF -DLUMO_QT=OFF
  cmake --build build-tsan -j "$JOBS" --target tool_tests tool_fake_tests emu_tests fault_tests
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L 'tool|emu|faults'
  mark "ThreadSanitizer build, tests"
fi
if [ "${LUMO_FUZZ:-1}" = "1" ]; then
  bash scripts/fuzz.sh gate
  mark "fuzz build, gate"
fi
if [ "${LUMO_PACKAGE:-1}" = "1" ]; then
  cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DLUMO_TESTS=OFF -DLUMO_BENCH=OFF
  cmake --build build-pkg -j "$JOBS"
  bash tests/package/run-package-test.sh build-pkg
  LUMO_HISTORY_FILL="$PWD/build/tests/history_fill" LUMO_SDK_LIBRARY="$PWD/build-pkg/lib/libLumoSDK.so.1" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
  mark "packages, package test, Python"
fi
if [ "${LUMO_WINDOWS:-1}" = "1" ]; then
  bash tests/windows/run-windows-tests.sh "$JOBS"
  mark "Windows build, tests (Wine)"
fi
