#!/usr/bin/env bash
# Knowledge extraction of two hostile uploads: a DOCX of about 2 KB whose body is two million
# '&' (entity scanning that searched to the end for each one took time with the square of the
# size) and 1.7 MB of empty <script> tags. Prints each upload's time, then the ratio of the
# slower one to a one-second budget. SERVER=path/to/velmora-server measures another build.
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
"$server" serve --starting-plan pro --data-dir "$data/db" --api-port 0 --accounts-port 0 --portal-port 0 >"$data/listening" 2>"$data/stderr" &
server_pid=$!
for _ in $(seq 100); do [ -s "$data/listening" ] && break; sleep 0.05; done
line="$(head -n1 "$data/listening")"
port() { echo "$line" | sed -E "s/.*\"$1\":([0-9]+).*/\1/"; }
project="$(sed -nE 's/.*"APPWRITE_PROJECT_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"
database="$(sed -nE 's/.*"APPWRITE_DATABASE_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"

result="$(python3 bench/flood/extract.py "$(port accounts)" "$(port api)" "$project" "$password" "$database")"
echo "extraction: $result"
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
times = []
for name in ("amp.docx", "scripts.html"):
    s = r[name]["seconds"]
    times.append(s if s is not None else 120.0)
    print(f"{name}: " + (f"{s:.2f} s ({r[name]['indexing']})" if s is not None else "not finished within 120 s"))
print(f"ratio slower upload / 1 s budget: {max(times):.2f}")
PY
