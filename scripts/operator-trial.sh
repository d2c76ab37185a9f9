#!/usr/bin/env bash
# The careless operator for longer than the test command runs it: many seeded shifts on the
# continuous line (tests/tool/LineOperatorTrialTest.cpp), each printed with its seed so a finding
# can be replayed with LUMO_OPERATOR_SEED=<seed> LUMO_OPERATOR_SHIFTS=1 (LUMO_OPERATOR_VERBOSE=1
# prints the operator's actions and the line's events).
#   bash scripts/operator-trial.sh [first seed] [shifts]      (defaults: 1, 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
first="${1:-1}"
shifts="${2:-2000}"
bin=build/tests/tool_tests
[ -x "$bin" ] || { echo "operator-trial: build $bin first (bash scripts/test.sh, or cmake --build build --target tool_tests)" >&2; exit 2; }
LUMO_OPERATOR_SEED="$first" LUMO_OPERATOR_SHIFTS="$shifts" "$bin" --gtest_filter='OperatorTrial.*'
