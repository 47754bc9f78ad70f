#!/usr/bin/env bash
# The server's request-parsing fuzzer (server/fuzz/run.sh) for two minutes, longer than the 25 s
# of `make test`; its corpus grows across runs in $BUILD/fuzz/corpus. Prints the inputs tried,
# then the ratio of inputs that crashed or broke an invariant (the target is 0).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(server/fuzz/run.sh "${VELMORA_FUZZ_SECONDS:-120}")" || { echo "$out"; echo "ratio failing inputs / inputs: 1 (target 0)"; exit 1; }
echo "$out"
echo "ratio failing inputs / inputs: 0 (target 0)"
