#!/usr/bin/env bash
# One chat question with a 28 MB CSV attached inline (base64 in the chat body, as the page sends a
# file that is not saved). Prints the answer's time and the server's peak memory before and after,
# then the ratio of the growth to the file's size. MEGABYTES=… picks another size;
# SERVER=path/to/velmora-server measures another build.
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
printf '%s\n' "$password" | "$server" admin --data-dir "$data/db" create-user --email "attach@example.com" \
  --password-stdin --workspace attach >/dev/null
"$server" serve --data-dir "$data/db" --api-port 0 --accounts-port 0 --portal-port 0 \
  >"$data/listening" 2>"$data/stderr" &
server_pid=$!
for _ in $(seq 200); do [ -s "$data/listening" ] && break; sleep 0.05; done
line="$(head -n1 "$data/listening")"
port() { echo "$line" | sed -E "s/.*\"$1\":([0-9]+).*/\1/"; }
project="$(sed -nE 's/.*"APPWRITE_PROJECT_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"

result="$(python3 bench/attachment/attach.py "$(port api)" "$(port accounts)" "$project" "$password" "$server_pid" \
  "${MEGABYTES:-28}")"
echo "attachment: $result"
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
mb = r["file_bytes"] / 1048576
grew = (r["peak_after_kb"] - r["peak_before_kb"]) / 1024
print(f"status {r['status']} in {r['seconds']:.1f} s for a {mb:.1f} MB file of {r['rows']} rows; "
      f"server peak memory {r['peak_before_kb'] / 1024:.0f} MB before, {r['peak_after_kb'] / 1024:.0f} MB after")
print(f"ratio peak memory growth / file size: {grew / mb:.2f}")
PY
