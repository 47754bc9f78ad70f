#!/usr/bin/env bash
# The language-model loop's own cost: velmora-server asks a local chat-completions server that waits
# LATENCY_MS before each of its three replies (two tool calls, then the answer). Printed: how long
# after the model's first answer token the page's first token event arrives (target <= 20 ms), and,
# last, the whole answer's time against the sum of the model's latencies (target <= 1.2x).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
BIN="$BUILD/server/velmora-server"
LATENCY_MS="${LATENCY_MS:-40}"
RUNS="${RUNS:-20}"
[ -x "$BIN" ] || { echo "model_loop: $BIN is missing; run make build first" >&2; exit 1; }

TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

MODEL_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 bench/model/fake_model.py "$MODEL_PORT" "$LATENCY_MS" "$TMP/first_token.log" &
PIDS+=($!)
"$BIN" serve --starting-plan pro --data-dir "$TMP/data" --api-port 0 --accounts-port 0 --portal-port 0 \
  --model-endpoint "http://127.0.0.1:$MODEL_PORT/v1/chat/completions" --model bench >"$TMP/server.out" 2>"$TMP/server.err" &
PIDS+=($!)
for _ in $(seq 1 100); do
  grep -q '"event":"listening"' "$TMP/server.out" 2>/dev/null && break
  sleep 0.05
done
LISTENING=$(head -n 1 "$TMP/server.out")
API=$(sed -n 's/.*"api":\([0-9]*\).*/\1/p' <<<"$LISTENING")
ACCOUNTS=$(sed -n 's/.*"accounts":\([0-9]*\).*/\1/p' <<<"$LISTENING")
[ -n "$API" ] && [ -n "$ACCOUNTS" ] || { echo "model_loop: server did not start: $(cat "$TMP/server.err")" >&2; exit 1; }
PROJECT=$(sed -n 's/.*"APPWRITE_PROJECT_ID": *"\([^"]*\)".*/\1/p' config/endpoints.json)
DATABASE=$(sed -n 's/.*"APPWRITE_DATABASE_ID": *"\([^"]*\)".*/\1/p' config/endpoints.json)

USER_JSON=$("$BIN" admin --data-dir "$TMP/data" create-user --email bench@example.com --password bench-password --name Bench --workspace "Bench Ltd")
ORG=$(sed -n 's/.*"organisationId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
USER=$(sed -n 's/.*"userId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
"$BIN" admin --data-dir "$TMP/data" set-usage --organisation "$ORG" --plan enterprise >/dev/null
FALLBACK=$(curl -sf -D - -o /dev/null -H "X-Appwrite-Project: $PROJECT" -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"bench-password"}' "http://127.0.0.1:$ACCOUNTS/v1/account/sessions/email" |
  sed -n 's/^[Xx]-[Ff]allback-[Cc]ookies: *//p' | tr -d '\r')
JWT=$(curl -sf -H "X-Appwrite-Project: $PROJECT" -H "X-Fallback-Cookies: $FALLBACK" -H 'Content-Type: application/json' \
  -d '{}' "http://127.0.0.1:$ACCOUNTS/v1/account/jwts" | sed -n 's/.*"jwt":"\([^"]*\)".*/\1/p')
[ -n "$JWT" ] || { echo "model_loop: could not get a token" >&2; exit 1; }
curl -sf -o /dev/null -H "X-Appwrite-JWT: $JWT" -H 'Content-Type: application/json' \
  -d "{\"userId\":\"$USER\",\"organisationId\":\"$ORG\",\"settingKey\":\"integrations_config\",\"settingValue\":[{\"id\":\"file_bench\",\"name\":\"Sales\",\"type\":\"csv\",\"enabled\":true,\"endpoints\":[]}]}" \
  "http://127.0.0.1:$API/api/settings"
for i in $(seq 0 39); do
  raw="{\\\"Region\\\":\\\"R$((i % 4))\\\",\\\"Revenue\\\":\\\"$((i * 10))\\\"}"
  curl -sf -o /dev/null -H "X-Appwrite-Project: $PROJECT" -H "X-Fallback-Cookies: $FALLBACK" -H 'Content-Type: application/json' \
    -d "{\"documentId\":\"unique()\",\"data\":{\"integration_id\":\"file_bench\",\"endpoint_id\":\"csv_sales.csv\",\"organisation_id\":\"$ORG\",\"raw_data\":\"$raw\",\"label\":\"Sales - Row $((i + 1))\"}}" \
    "http://127.0.0.1:$ACCOUNTS/v1/databases/$DATABASE/collections/integration_data/documents"
done

API="$API" JWT="$JWT" RUNS="$RUNS" LATENCY_MS="$LATENCY_MS" LOG="$TMP/first_token.log" python3 - <<'PY'
import json, os, statistics, time, urllib.request
api, jwt, runs, latency = os.environ["API"], os.environ["JWT"], int(os.environ["RUNS"]), float(os.environ["LATENCY_MS"])
body = json.dumps({"message": "What is the total revenue?", "mode": "agent", "context": "", "conversationId": None,
                   "workspaceId": "all", "source": "velmora-agent", "temporary": False}).encode()
gaps, totals = [], []
for run in range(runs + 2):
    open(os.environ["LOG"], "w").close()
    req = urllib.request.Request(f"http://127.0.0.1:{api}/api/ai/chat", data=body, method="POST",
                                 headers={"Content-Type": "application/json", "Accept": "text/event-stream",
                                          "X-Appwrite-JWT": jwt})
    start = time.time()
    first_token = None
    with urllib.request.urlopen(req) as res:
        for line in res:
            if line.startswith(b"event: token") and first_token is None:
                first_token = time.time()
            if line.startswith(b"event: done"):
                break
    end = time.time()
    sent = [float(x) for x in open(os.environ["LOG"]).read().split()]
    if run < 2 or first_token is None or not sent:
        continue  # warm-up
    gaps.append((first_token - sent[0]) * 1000)
    totals.append((end - start) * 1000)
model_ms = 3 * latency
print(f"first token event after the model's first token: p50 {statistics.median(gaps):.1f} ms, max {max(gaps):.1f} ms (target <= 20 ms)")
print(f"whole answer: p50 {statistics.median(totals):.1f} ms; the model's own latencies sum to {model_ms:.0f} ms")
print(f"ratio (whole answer / model latencies, target <= 1.2): {statistics.median(totals) / model_ms:.2f}")
PY
