#!/usr/bin/env bash
# One Test of an integration whose outside system answers a 30 MB page of 15 million tiny
# records. Prints the Test's answer and time and the server's peak memory, then the ratio of that
# peak to the 32 MB body cap. SERVER=path/to/velmora-server measures another build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
server="${SERVER:-$BUILD/server/velmora-server}"
[ -x "$server" ] || { echo "missing $server (build first)"; exit 1; }

data="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
server_pid="" big_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$big_pid" ] && kill "$big_pid" 2>/dev/null && wait "$big_pid" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

password="bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
for who in flood other; do
  printf '%s\n' "$password" | "$server" admin --data-dir "$data/db" create-user --email "$who@example.com" \
    --password-stdin --workspace "$who" >/dev/null
done
python3 bench/flood/big_answer.py >"$data/big" &
big_pid=$!
"$server" serve --starting-plan pro --data-dir "$data/db" --api-port 0 --accounts-port 0 --portal-port 0 \
  --integrations-allow-private --integrations-allow-http --integrations-timeout-ms 300000 \
  >"$data/listening" 2>"$data/stderr" &
server_pid=$!
for _ in $(seq 200); do [ -s "$data/listening" ] && [ -s "$data/big" ] && break; sleep 0.05; done
line="$(head -n1 "$data/listening")"
port() { echo "$line" | sed -E "s/.*\"$1\":([0-9]+).*/\1/"; }
project="$(sed -nE 's/.*"APPWRITE_PROJECT_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"

result="$(python3 bench/flood/flood.py "$(port api)" "$(port accounts)" "$project" "$password" "$(head -n1 "$data/big")" \
  test "$server_pid")"
echo "30 MB test: $result"
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
print(f"status {r['status']} in {r['seconds']:.1f} s, server peak memory {r['peak_kb'] / 1024:.0f} MB")
print(f"ratio peak memory / 32 MB body cap: {r['peak_kb'] / 1024 / 32:.2f}")
PY
