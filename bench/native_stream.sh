#!/usr/bin/env bash
# Throughput of a 20 MB loopback stream through the native fetch module against the page's own
# fetch; ratio last. Binds the service API's default port, so it holds the default-ports lock.
set -euo pipefail
cd "$(dirname "$0")/.."
exec flock /tmp/velmora-default-ports.lock npx tsx bench/host/native_stream.mts
