#!/usr/bin/env bash
# Memory of all velmora-agent processes after the entry page loaded, against MiniBrowser's; ratio last.
set -euo pipefail
cd "$(dirname "$0")/.."
exec npx tsx bench/host/memory.mts
