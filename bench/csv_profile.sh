#!/usr/bin/env bash
# Parse and profile of a 20 MB, 12-column CSV against PapaParse's bare parse of the same text,
# in Node and in Chromium; prints both throughputs and the ratio last.
set -euo pipefail
cd "$(dirname "$0")/.."
# --expose-gc: a collection before each timed run, so neither side pays for the other's garbage.
NODE_OPTIONS="${NODE_OPTIONS:-} --expose-gc" exec npx tsx bench/csv/main.mts
