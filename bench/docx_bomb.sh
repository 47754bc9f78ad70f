#!/usr/bin/env bash
# Peak server memory of a DOCX bomb uploaded as knowledge: 200 MB of one letter packed into about
# 194 KB. Uploads an ordinary DOCX of the same packed size first (the reference), then the bomb,
# reading the server's peak resident size (VmHWM) after each. Prints the peaks, then the ratio of
# the peak after the bomb to the peak after the ordinary file. SERVER=path measures another build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
server="${SERVER:-$BUILD/server/velmora-server}"
[ -x "$server" ] || { echo "missing $server (build first)"; exit 1; }

data="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

password="bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s\n' "$password" | "$server" admin --data-dir "$data/db" create-user --email flood@example.com \
  --password-stdin --workspace Bench >/dev/null
"$server" serve --data-dir "$data/db" --api-port 0 --accounts-port 0 --portal-port 0 >"$data/listening" 2>"$data/stderr" &
server_pid=$!
for _ in $(seq 100); do [ -s "$data/listening" ] && break; sleep 0.05; done
line="$(head -n1 "$data/listening")"
port() { echo "$line" | sed -E "s/.*\"$1\":([0-9]+).*/\1/"; }
project="$(sed -nE 's/.*"APPWRITE_PROJECT_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"
database="$(sed -nE 's/.*"APPWRITE_DATABASE_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"

result="$(python3 bench/flood/docx_bomb.py "$(port accounts)" "$(port api)" "$project" "$password" "$database" "$server_pid")"
echo "docx bomb: $result"
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
idle, ordinary, bomb = r["idle_mb"], r["ordinary.docx"]["peak_mb"], r["bomb.docx"]["peak_mb"]
print(f"idle server peak {idle:.0f} MB")
print(f"ordinary DOCX ({r['ordinary_bytes'] / 1024:.0f} KB packed): peak {ordinary:.0f} MB, {r['ordinary.docx']['indexing']}")
print(f"bomb DOCX ({r['bomb_bytes'] / 1024:.0f} KB packed, 200 MB unpacked): peak {bomb:.0f} MB, "
      f"{r['bomb.docx']['indexing']} ({r['bomb.docx']['error']})")
print(f"ratio peak after the bomb / peak after the ordinary DOCX: {bomb / ordinary:.2f}")
PY
