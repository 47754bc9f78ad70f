#!/usr/bin/env bash
# Time to the first event of POST /api/ai/chat at 50 concurrent clients on loopback, against an
# unauthenticated 404 on the same server measured in the same run (ratio last). Starts its own
# velmora-server on ephemeral ports over a temporary data directory. Target: p50 <= 20 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
BIN="$BUILD/server/velmora-server"
CLIENTS="${CLIENTS:-50}"
REQUESTS="${REQUESTS:-20}"
[ -x "$BIN" ] || { echo "agent_stream: $BIN is missing; run make build first" >&2; exit 1; }

TMP=$(mktemp -d)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

# The load tool is built here, against the same cpp-httplib the server uses.
g++ -std=c++20 -O2 -o "$TMP/load" bench/agent/load.cpp $(pkg-config --cflags --libs cpp-httplib) -pthread

"$BIN" serve --starting-plan pro --data-dir "$TMP/data" --api-port 0 --accounts-port 0 --portal-port 0 >"$TMP/server.out" 2>"$TMP/server.err" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q '"event":"listening"' "$TMP/server.out" 2>/dev/null && break
  sleep 0.05
done
LISTENING=$(head -n 1 "$TMP/server.out")
API=$(sed -n 's/.*"api":\([0-9]*\).*/\1/p' <<<"$LISTENING")
ACCOUNTS=$(sed -n 's/.*"accounts":\([0-9]*\).*/\1/p' <<<"$LISTENING")
[ -n "$API" ] && [ -n "$ACCOUNTS" ] || { echo "agent_stream: server did not start: $(cat "$TMP/server.err")" >&2; exit 1; }
PROJECT=$(sed -n 's/.*"APPWRITE_PROJECT_ID": *"\([^"]*\)".*/\1/p' config/endpoints.json)
DATABASE=$(sed -n 's/.*"APPWRITE_DATABASE_ID": *"\([^"]*\)".*/\1/p' config/endpoints.json)

USER_JSON=$("$BIN" admin --data-dir "$TMP/data" create-user --email bench@example.com --password bench-password --name Bench --workspace "Bench Ltd")
ORG=$(sed -n 's/.*"organisationId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
USER=$(sed -n 's/.*"userId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
# No monthly limit, so thousands of answers are never throttled.
"$BIN" admin --data-dir "$TMP/data" set-usage --organisation "$ORG" --plan enterprise >/dev/null

FALLBACK=$(curl -sf -D - -o /dev/null -H "X-Appwrite-Project: $PROJECT" -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"bench-password"}' "http://127.0.0.1:$ACCOUNTS/v1/account/sessions/email" |
  sed -n 's/^[Xx]-[Ff]allback-[Cc]ookies: *//p' | tr -d '\r')
JWT=$(curl -sf -H "X-Appwrite-Project: $PROJECT" -H "X-Fallback-Cookies: $FALLBACK" -H 'Content-Type: application/json' \
  -d '{}' "http://127.0.0.1:$ACCOUNTS/v1/account/jwts" | sed -n 's/.*"jwt":"\([^"]*\)".*/\1/p')
[ -n "$JWT" ] || { echo "agent_stream: could not get a token" >&2; exit 1; }

# A workspace with something to talk about: one imported file of 40 rows.
curl -sf -o /dev/null -H "X-Appwrite-JWT: $JWT" -H 'Content-Type: application/json' \
  -d "{\"userId\":\"$USER\",\"organisationId\":\"$ORG\",\"settingKey\":\"integrations_config\",\"settingValue\":[{\"id\":\"file_bench\",\"name\":\"Sales\",\"type\":\"csv\",\"enabled\":true,\"endpoints\":[]}]}" \
  "http://127.0.0.1:$API/api/settings"
for i in $(seq 0 39); do
  raw="{\\\"Region\\\":\\\"R$((i % 4))\\\",\\\"Revenue\\\":\\\"$((i * 10))\\\",\\\"_rowIndex\\\":$i,\\\"_totalRows\\\":40}"
  curl -sf -o /dev/null -H "X-Appwrite-Project: $PROJECT" -H "X-Fallback-Cookies: $FALLBACK" -H 'Content-Type: application/json' \
    -d "{\"documentId\":\"unique()\",\"data\":{\"integration_id\":\"file_bench\",\"endpoint_id\":\"csv_sales.csv\",\"organisation_id\":\"$ORG\",\"raw_data\":\"$raw\",\"label\":\"Sales - Row $((i + 1))\"}}" \
    "http://127.0.0.1:$ACCOUNTS/v1/databases/$DATABASE/collections/integration_data/documents"
done

RESULT=$("$TMP/load" --port "$API" --jwt "$JWT" --clients "$CLIENTS" --requests "$REQUESTS" --message "Summarise Sales")
read -r _ BASE_N BASE_P50 BASE_P99 BASE_FAIL < <(grep '^baseline' <<<"$RESULT")
read -r _ CHAT_N CHAT_P50 CHAT_P99 CHAT_FAIL < <(grep '^first_event' <<<"$RESULT")

echo "clients: $CLIENTS, requests per client: $REQUESTS (agent mode, \"Summarise Sales\", 40 stored rows)"
echo "unauthenticated 404, time to first byte: p50 ${BASE_P50} ms, p99 ${BASE_P99} ms ($BASE_N requests, $BASE_FAIL failed)"
echo "POST /api/ai/chat, time to first event:  p50 ${CHAT_P50} ms, p99 ${CHAT_P99} ms ($CHAT_N requests, $CHAT_FAIL failed; target p50 <= 20 ms)"
awk -v c="$CHAT_P50" -v b="$BASE_P50" 'BEGIN { printf "ratio first-event p50 / 404 p50: %.2f\n", (b > 0 ? c / b : 0) }'
[ "$CHAT_FAIL" = 0 ] && [ "$BASE_FAIL" = 0 ]
