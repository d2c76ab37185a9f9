#!/usr/bin/env bash
# Runs a Windows program under Wine, once more when Wine itself failed before the program could
# answer: a program that starts just as the prefix's server ends (its few seconds of grace
# after the last program) loses the server ("wine client error"). The program's own failures
# are never retried; every caller proves its results by their bytes anyway.
# usage: wine-run.sh WINE PROGRAM [ARGS...]
set -uo pipefail
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for attempt in 1 2; do
  "$@" 2> "$err"
  status=$?
  if [ $status -ne 0 ] && [ $attempt -eq 1 ] && grep -q '^wine client error' "$err"; then
    echo "wine-run: Wine lost its server, starting again" >&2
    sleep 1
    continue
  fi
  cat "$err" >&2
  exit $status
done
