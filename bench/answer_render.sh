#!/usr/bin/env bash
# The answer renderer streaming a 40,000-character answer, per block against a naive whole-text
# renderer, in Chromium and in the real window (ratio last).
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD="${BUILD:-build}"
exec npx tsx bench/render/answerRender.ts
