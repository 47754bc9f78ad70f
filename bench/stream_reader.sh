#!/usr/bin/env bash
# The agent's event-line reader against plain UTF-8 decoding of the same bytes (ratio last).
set -euo pipefail
cd "$(dirname "$0")/.."
exec npx tsx bench/stream/reader.ts
