#!/usr/bin/env bash
# Start-up time of velmora-agent against WebKitGTK's MiniBrowser; prints the ratio last.
set -euo pipefail
cd "$(dirname "$0")/.."
exec npx tsx bench/host/startup.mts
