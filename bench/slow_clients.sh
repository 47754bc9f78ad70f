#!/usr/bin/env bash
# 200 keep-alive clients against velmora-server (each pausing 20 ms between its requests, as the
# application does between calls) while 70 slow sockets from another loopback address each send
# one byte of a request every 2 s. Prints the latency of every request, each
# client's wait for its first answer, then the ratio of p99 to the 50 ms target (and whether no
# client waited over a second for its first answer).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
server="$BUILD/server/velmora-server"
load="$BUILD/server/velmora-slow-clients-bench"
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
printf '%s\n' "$password" | "$server" admin --data-dir "$data/db" create-user --email bench@example.com --password-stdin \
  --workspace Bench >/dev/null
"$server" serve --starting-plan pro --data-dir "$data/db" --api-port 0 --accounts-port 0 --portal-port 0 >"$out" 2>"$data/stderr" &
server_pid=$!
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
line="$(head -n1 "$out")"
port() { echo "$line" | sed -E "s/.*\"$1\":([0-9]+).*/\1/"; }
project="$(sed -nE 's/.*"APPWRITE_PROJECT_ID": *"([^"]+)".*/\1/p' config/endpoints.json)"

result="$("$load" --api "$(port api)" --accounts "$(port accounts)" --project "$project" --email bench@example.com \
  --password "$password" --clients 200 --requests 300 --think-ms 20 --slow 70 --trickle-ms 2000)"
field() { echo "$result" | sed -E "s/.*\"$1\":([0-9.eE+-]+).*/\1/"; }

printf 'slow clients: %d requests by %d clients with %d slow sockets open (%d cut off and reopened), %d failed, %.0f req/s\n' \
  "$(field requests)" "$(field clients)" "$(field slow_sockets)" "$(field slow_reopened)" "$(field failures)" "$(field throughput_rps)"
printf 'latency p50 %.3f ms p99 %.3f ms max %.3f ms | first answer p50 %.3f ms max %.3f ms, %d clients waited over 1 s\n' \
  "$(field p50_ms)" "$(field p99_ms)" "$(field max_ms)" "$(field first_answer_p50_ms)" "$(field first_answer_max_ms)" \
  "$(field first_answer_over_1s)"
awk -v p99="$(field p99_ms)" -v first="$(field first_answer_max_ms)" -v failed="$(field failures)" 'BEGIN {
  ok = p99 < 50 && first <= 1000 && failed == 0;
  printf "ratio p99 / 50 ms target: %.3f (first answer max %.0f ms, target <= 1000 ms; %s)\n", p99 / 50, first, ok ? "met" : "missed";
}'
