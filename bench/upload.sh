#!/usr/bin/env bash
# Upload: a 20 MB POST through the native fetch module against the page's own fetch to the same
# loopback URL, inside the real window; ratio last. Binds the service API's default port, so it
# holds the default-ports lock.
set -euo pipefail
cd "$(dirname "$0")/.."
exec flock /tmp/velmora-default-ports.lock npx tsx bench/host/upload.mts
