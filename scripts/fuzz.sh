#!/usr/bin/env bash
# The fuzz targets (fuzz/) under libFuzzer, built with clang, ASan and UBSan in build-fuzz/.
#   scripts/fuzz.sh gate                     every target, the same inputs on every machine (the
#                                            test command): its stored inputs, then a fixed number
#                                            of new ones from a fixed seed
#   scripts/fuzz.sh TARGET SECONDS [flags]   exploration: one target for a time, random seed
#   scripts/fuzz.sh explore SECONDS          exploration: every target in turn
#   scripts/fuzz.sh list                     the targets
#   scripts/fuzz.sh seed                     rebuild fuzz/corpus/ from the seeds
# A run works on a copy of fuzz/corpus/TARGET in build-fuzz/work/TARGET (the checkout is not
# changed) and also reads fuzz/regression/TARGET. It fails on any crash, leak, time-out (60 s
# for one input: only a hang, never a slow machine) or sanitizer report; the input that caused
# it is written to build-fuzz/artifacts/TARGET/. Copy such an input into fuzz/regression/TARGET/
# once the fault is mended: the ordinary tests replay it (tests/fuzz). New corpus entries worth
# keeping are merged with: build-fuzz/fuzz/TARGET -merge=1 fuzz/corpus/TARGET build-fuzz/work/TARGET
# The gate's figures (LUMO_FUZZ_SEED, and LUMO_FUZZ_RUNS for every target at once) can be set;
# the same commit and figures give the same inputs, coverage and verdict anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS="camera_replies image_loader line_file minisig profile_file trace_log user_registry uvc_descriptor version_resource"
B=build-fuzz
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}" CCACHE_NOHASHDIR=1

build() {
  CC=clang CXX=clang++ cmake -S . -B "$B" -G Ninja -DLUMO_FUZZ=ON >/dev/null
  cmake --build "$B" -j "${JOBS:-$(nproc)}" --target lumo_fuzz fuzz_camera_seeds fuzz_minisig_seeds lumo-mkimage
}

# Extra flags per target: image files reach one byte past the 64 KB limit.
flags_for() {
  case "$1" in
    image_loader) echo "-max_len=65544" ;;
    *) echo "" ;;
  esac
}

# New inputs per target in the gate, after its stored ones: about 20 s each on the 2-core
# machine CI runs on (measured with scripts/fuzz.sh gate; the targets differ a hundredfold in
# speed).
gate_runs_for() {
  case "$1" in
    camera_replies) echo 8000 ;;
    image_loader) echo 100000 ;;
    line_file) echo 80000 ;;
    minisig) echo 600000 ;;
    profile_file) echo 8000 ;;
    trace_log) echo 1200000 ;;
    user_registry) echo 10000 ;;
    uvc_descriptor) echo 3000000 ;;
    version_resource) echo 100000 ;;
  esac
}

# run_one TARGET FLAGS...: one libFuzzer run on a fresh copy of the target's corpus.
run_one() {
  local t="$1"
  shift
  local work="$B/work/$t" art="$B/artifacts/$t/" log="$B/logs/$t.log"
  rm -rf "$work"
  mkdir -p "$work" "$art" "$B/logs"
  cp -r "fuzz/corpus/$t/." "$work/"
  local dirs=("$work")
  [ -d "fuzz/regression/$t" ] && dirs+=("fuzz/regression/$t")
  local rc=0
  # shellcheck disable=SC2046
  ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "${LAUNCH[@]}" "$B/fuzz/$t" -timeout=60 -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$art" \
    $(flags_for "$t") "$@" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] || grep -qE '^(==[0-9]+==ERROR|SUMMARY: )|runtime error:|fuzz check failed' "$log"; then
    echo "FUZZ $t: FAILED (exit $rc), see $log and $art"
    grep -E 'ERROR|SUMMARY|runtime error|fuzz check failed|Test unit written|deadly signal|timeout' "$log" | head -20
    return 1
  fi
  # The last status line (inputs run, coverage, features, corpus) and the seed, to compare runs.
  local last seed
  last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -1 | sed -E 's/[[:space:]]+(exec\/s|rss):.*//' || true)
  seed=$(sed -nE 's/.*Seed: ([0-9]+).*/\1/p' "$log" | head -1)
  echo "FUZZ $t: ok  seed $seed  ${last:-?}"
}

stored_inputs() {
  local t="$1" n
  n=$(find "fuzz/corpus/$t" -type f | wc -l)
  [ -d "fuzz/regression/$t" ] && n=$((n + $(find "fuzz/regression/$t" -type f | wc -l)))
  echo "$n"
}

LAUNCH=()
# The gate: every stored input, then the new ones, the same on every machine. Nothing may
# depend on the clock (no time limit, no corpus reload, no random seed) or on where memory
# happens to lie. So the address space is laid out without randomisation: UBSan's check of
# every virtual call keeps a small cache indexed by a hash of addresses, and whether a call
# hits it is a branch the fuzzer counts as coverage. And the values of comparisons are not fed
# back into mutations (some of them are addresses too).
gate_one() {
  local t="$1" runs
  runs="${LUMO_FUZZ_RUNS:-$(gate_runs_for "$t")}"
  run_one "$t" -seed="${LUMO_FUZZ_SEED:-20261213}" -runs=$(($(stored_inputs "$t") + runs)) -reload=0 \
    -use_cmp=0 -use_memmem=0
}

gate() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    LAUNCH=(setarch "$(uname -m)" -R)
  else
    echo "fuzz gate: cannot turn off address randomisation here; coverage may differ from other machines"
  fi
  every_target gate_one
}

# Exploration: a time limit and a seed of libFuzzer's choosing (printed, to replay a finding).
explore_one() {
  local t="$1" secs="$2"
  shift 2
  run_one "$t" -max_total_time="$secs" "$@"
}

seed() {
  local tmp
  tmp=$(mktemp -d)
  python3 fuzz/seeds/make_seeds.py "$tmp"
  mkdir -p "$tmp/camera_replies" "$tmp/image_loader" "$tmp/minisig"
  "$B/fuzz/camera_seeds" "$tmp/camera_replies"
  "$B/fuzz/minisig_seeds" "$tmp/minisig"
  # Images: a mode byte (path or dialog, skip flag, camera registered), the camera's signature,
  # then the image file; small real images and the sample image cut short.
  python3 fuzz/seeds/make_image_seeds.py "$tmp/image_loader" "$B/bin/lumo-mkimage"
  for t in $TARGETS; do
    mkdir -p "fuzz/corpus/$t"
    "$B/fuzz/$t" -merge=1 $(flags_for "$t") "fuzz/corpus/$t" "$tmp/$t" >/dev/null 2>&1
    echo "$t: $(ls "fuzz/corpus/$t" | wc -l) corpus files"
  done
  rm -rf "$tmp"
}

every_target() {
  local failed="" t
  for t in $TARGETS; do "$@" "$t" || failed="$failed $t"; done
  if [ -n "$failed" ]; then
    echo "fuzzing found faults in:$failed"
    exit 1
  fi
}

case "${1:-}" in
  list) echo "$TARGETS" ;;
  seed) build && seed ;;
  gate) build && gate ;;
  explore)
    build
    secs="${2:-600}"
    explore_all() { explore_one "$1" "$secs"; }
    every_target explore_all
    ;;
  "" | -h | --help) sed -n 2,17p "$0" ;;
  *)
    t="$1"
    case " $TARGETS " in *" $t "*) ;; *) echo "unknown target $t (scripts/fuzz.sh list)"; exit 2 ;; esac
    build
    explore_one "$t" "${2:-60}" "${@:3}"
    ;;
esac
