#!/usr/bin/env bash
# The bridge's argument parsing fuzzed longer than in `make test` (BENCH_FUZZ_SECONDS, default
# 300); prints the runs and, last, the ratio of runs that found a fault (0 when none did).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${BENCH_FUZZ_SECONDS:-300}"
if line=$(host/tests/fuzz/run.sh "$seconds" | tail -1); then
  echo "$line"
  echo "bridge fuzz findings per run: 0 (target 0)"
else
  echo "$line"
  echo "bridge fuzz findings per run: >0 (target 0)"
  exit 1
fi
