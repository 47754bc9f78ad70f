#!/usr/bin/env bash
# One tenant starts 66 integration syncs at once against a slow outside system whose every page
# (300 ms) links to another; meanwhile another tenant reads a setting every 20 ms for 20 s.
# Prints that tenant's p50/p99 alone and during the flood, how the syncs were answered, then the
# ratio of the flood p99 to the idle p99. SERVER=path/to/velmora-server measures another build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
server="${SERVER:-$BUILD/server/velmora-server}"
[ -x "$server" ] || { echo "missing $server (build first)"; exit 1; }

data="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
server_pid="" slow_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null && wait "$slow_pid" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

password="bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
for who in flood other; do
  printf '%s\n' "$password" | "$server" admin --data-dir "$data/db" create-user --email "$who@example.com" \
    --password-stdin --workspace "$who" >/dev/null
done
python3 bench/flood/slow_pages.py >"$data/slow" &
slow_pid=$!
"$server" serve --starting-plan pro --data-dir "$data/db" --api-port 0 --accounts-port 0 --portal-port 0 \
  --integrations-allow-private --integrations-allow-http >"$data/listening" 2>"$data/stderr" &
server_pid=$!
for _ in $(seq 100); do [ -s "$data/listening" ] && [ -s "$data/slow" ] && break; sleep 0.05; done
line="$(head -n1 "$data/listening")"
port() { echo "$line" | sed -E "s/.*\"$1\":([0-9]+).*/\1/"; }
project="$(sed -nE 's/.*"APPWRITE_PROJECT_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"

result="$(python3 bench/flood/flood.py "$(port api)" "$(port accounts)" "$project" "$password" "$(head -n1 "$data/slow")")"
echo "integration flood: $result"
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
i, f = r["idle"], r["flood"]
print(f"other tenant alone: p50 {i['p50_ms']:.1f} ms p99 {i['p99_ms']:.1f} ms; during 66 syncs: p50 {f['p50_ms']:.1f} ms "
      f"p99 {f['p99_ms']:.1f} ms, {f['timeouts']} of {f['n']} timed out (10 s); syncs answered {r['sync_answers']}")
print(f"ratio flood p99 / idle p99: {f['p99_ms'] / max(i['p99_ms'], 0.001):.2f}")
PY
