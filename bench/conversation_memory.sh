#!/usr/bin/env bash
# Memory of the real window after a 100-message conversation with tables against the same window
# idle on the empty chat; ratio last. The server binds the default ports, so it holds their lock.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD="${BUILD:-build}"
exec flock /tmp/velmora-default-ports.lock npx tsx bench/host/conversation_memory.mts
