#!/usr/bin/env bash
# Settings GET/POST latency of velmora-server at 50 concurrent keep-alive clients on loopback.
# Prints p50 and p99 per method, then the ratio of the 50-client p99 to a 1-client p99 measured
# in the same run (the baseline), and whether p99 stays within the 5 ms target.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
server="$BUILD/server/velmora-server"
load="$BUILD/server/velmora-settings-bench"
for b in "$server" "$load"; do
  [ -x "$b" ] || { echo "missing $b (build first)"; exit 1; }
done

data="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
out="$data/listening"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT

password="bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$server" admin --data-dir "$data/db" create-user --email bench@example.com --password "$password" --workspace Bench >/dev/null
"$server" serve --starting-plan pro --data-dir "$data/db" --api-port 0 --accounts-port 0 --portal-port 0 >"$out" 2>"$data/stderr" &
server_pid=$!
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
line="$(head -n1 "$out")"
port() { echo "$line" | sed -E "s/.*\"$1\":([0-9]+).*/\1/"; }
project="$(sed -nE 's/.*"APPWRITE_PROJECT_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"
args=(--api "$(port api)" --accounts "$(port accounts)" --project "$project" --email bench@example.com --password "$password")

baseline="$("$load" "${args[@]}" --clients 1 --requests 400)"
loaded="$("$load" "${args[@]}" --clients 50 --requests 400)"
field() { echo "$1" | sed -E "s/.*\"$2\":([0-9.eE+-]+).*/\1/"; }

printf 'settings, 1 client : GET p50 %.3f ms p99 %.3f ms | POST p50 %.3f ms p99 %.3f ms\n' \
  "$(field "$baseline" get_p50_ms)" "$(field "$baseline" get_p99_ms)" "$(field "$baseline" post_p50_ms)" "$(field "$baseline" post_p99_ms)"
printf 'settings, 50 clients: GET p50 %.3f ms p99 %.3f ms | POST p50 %.3f ms p99 %.3f ms | %.0f req/s\n' \
  "$(field "$loaded" get_p50_ms)" "$(field "$loaded" get_p99_ms)" "$(field "$loaded" post_p50_ms)" "$(field "$loaded" post_p99_ms)" \
  "$(field "$loaded" throughput_rps)"
awk -v g="$(field "$loaded" get_p99_ms)" -v p="$(field "$loaded" post_p99_ms)" \
    -v bg="$(field "$baseline" get_p99_ms)" -v bp="$(field "$baseline" post_p99_ms)" 'BEGIN {
  worst = g > p ? g : p; base = bg > bp ? bg : bp;
  printf "settings p99 at 50 clients %.3f ms (target <= 5 ms: %s)\n", worst, worst <= 5 ? "met" : "missed";
  printf "ratio p99 50 clients / 1 client: %.2f\n", worst / base;
}'
