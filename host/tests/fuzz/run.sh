#!/usr/bin/env bash
# Fuzzes the bridge's argument parsing for a bounded time: `run.sh [seconds]` (default 25).
# Builds velmora-bridge-fuzz with clang, ASan and UBSan in ${BUILD:-build}-sanitize (the directory
# `make sanitize` uses), then runs libFuzzer from the committed seeds on a scratch corpus. A
# finding fails the run and leaves its input as crash-* in the scratch directory it names.
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds="${1:-25}"
dir="${BUILD:-build}-sanitize"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON \
    -DVELMORA_ENDPOINTS="${VELMORA_ENDPOINTS:-$PWD/config/endpoints.json}" -DVELMORA_DEV_URL= >/dev/null
fi
cmake --build "$dir" --target velmora-bridge-fuzz -j "$(nproc)" >/dev/null
work=$(mktemp -d)
mkdir -p "$work/corpus"
cd "$work"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
fuzzer="$OLDPWD/$dir/host/tests/velmora-bridge-fuzz"
if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=1048576 -print_final_stats=1 \
     corpus "$OLDPWD/host/tests/fuzz/seeds" 2> fuzz.log; then
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' fuzz.log | grep -Eo '[0-9]+$' || echo 0)
  echo "bridge argument fuzzing: ${runs} runs in ${seconds} s, no finding"
  cd / && rm -rf "$work"
else
  tail -60 fuzz.log
  echo "bridge argument fuzzing found a fault; input and log kept in $work"
  exit 1
fi
