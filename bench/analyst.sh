#!/usr/bin/env bash
# The analyst over a 100,000-row source: time to the first event and to the completion of a grouped
# question ("What is the total amount by region?") through POST /api/ai/chat, against the same
# aggregate run as one SQL statement directly on the same database in the same run (ratio last).
# The first answer builds the source's typed table; the later ones reuse it. Target: the whole
# (warm) answer within 3x the bare query.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
BIN="$BUILD/server/velmora-server"
ROWS="${ROWS:-100000}"
RUNS="${RUNS:-5}"
[ -x "$BIN" ] || { echo "analyst: $BIN is missing; run make build first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "analyst: sqlite3 is missing" >&2; exit 1; }

TMP=$(mktemp -d)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

USER_JSON=$("$BIN" admin --data-dir "$TMP/data" create-user --email bench@example.com --password bench-password --name Bench --workspace "Bench Ltd")
ORG=$(sed -n 's/.*"organisationId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
USER=$(sed -n 's/.*"userId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
"$BIN" admin --data-dir "$TMP/data" set-usage --organisation "$ORG" --plan enterprise >/dev/null
DB="$TMP/data/velmora.db"

# The rows a sync stores: one integration_data document per row, raw_data the JSON text of the row.
sqlite3 "$DB" <<SQL
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $ROWS)
INSERT INTO documents(collection, id, data, created_by, created_at, updated_at)
SELECT 'integration_data', printf('bench%08d', i),
       json_object('integration_id', 'file_bench', 'endpoint_id', 'csv_orders.csv', 'organisation_id', '$ORG',
                   'label', 'Orders - Row ' || (i + 1),
                   'raw_data', json_object('Order Date', date('2024-01-01', '+' || (i % 365) || ' days'),
                                           'Region', 'Region ' || (i % 8), 'Customer', 'Customer ' || (i % 500),
                                           'Amount', printf('%.2f', (i % 1000) * 1.25 + 10)) || ''),
       '$USER', 1700000000000 + i, 1700000000000 + i
FROM n;
SQL

"$BIN" serve --starting-plan pro --data-dir "$TMP/data" --api-port 0 --accounts-port 0 --portal-port 0 >"$TMP/server.out" 2>"$TMP/server.err" &
SERVER_PID=$!
for _ in $(seq 1 200); do
  grep -q '"event":"listening"' "$TMP/server.out" 2>/dev/null && break
  sleep 0.05
done
LISTENING=$(head -n 1 "$TMP/server.out")
API=$(sed -n 's/.*"api":\([0-9]*\).*/\1/p' <<<"$LISTENING")
ACCOUNTS=$(sed -n 's/.*"accounts":\([0-9]*\).*/\1/p' <<<"$LISTENING")
[ -n "$API" ] && [ -n "$ACCOUNTS" ] || { echo "analyst: server did not start: $(cat "$TMP/server.err")" >&2; exit 1; }
PROJECT=$(sed -n 's/.*"APPWRITE_PROJECT_ID": *"\([^"]*\)".*/\1/p' config/endpoints.json)
FALLBACK=$(curl -sf -D - -o /dev/null -H "X-Appwrite-Project: $PROJECT" -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"bench-password"}' "http://127.0.0.1:$ACCOUNTS/v1/account/sessions/email" |
  sed -n 's/^[Xx]-[Ff]allback-[Cc]ookies: *//p' | tr -d '\r')
JWT=$(curl -sf -H "X-Appwrite-Project: $PROJECT" -H "X-Fallback-Cookies: $FALLBACK" -H 'Content-Type: application/json' \
  -d '{}' "http://127.0.0.1:$ACCOUNTS/v1/account/jwts" | sed -n 's/.*"jwt":"\([^"]*\)".*/\1/p')
[ -n "$JWT" ] || { echo "analyst: could not get a token" >&2; exit 1; }
curl -sf -o /dev/null -H "X-Appwrite-JWT: $JWT" -H 'Content-Type: application/json' \
  -d "{\"userId\":\"$USER\",\"organisationId\":\"$ORG\",\"settingKey\":\"integrations_config\",\"settingValue\":[{\"id\":\"file_bench\",\"name\":\"Orders\",\"type\":\"csv\",\"enabled\":true,\"endpoints\":[]}]}" \
  "http://127.0.0.1:$API/api/settings"

BODY='{"user_id":"","message":"What is the total amount by region?","context":"","temporary":false,"conversationId":null,"workspaceId":"all","source":"velmora-agent","mode":"agent"}'
ask() {
  curl -sf -o "$TMP/answer" -w '%{time_starttransfer} %{time_total}\n' -H "X-Appwrite-JWT: $JWT" \
    -H 'Content-Type: application/json' -H 'Accept: text/event-stream' -d "$BODY" "http://127.0.0.1:$API/api/ai/chat"
}
read -r COLD_FIRST COLD_TOTAL < <(ask)
grep -q '"type":"done"' "$TMP/answer" || { echo "analyst: the answer did not complete" >&2; exit 1; }
grep -q 'Region' "$TMP/answer" || { echo "analyst: the answer has no grouped figure" >&2; exit 1; }
: >"$TMP/warm"
for _ in $(seq 1 "$RUNS"); do ask >>"$TMP/warm"; done
WARM_FIRST=$(awk '{print $1}' "$TMP/warm" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
WARM_TOTAL=$(awk '{print $2}' "$TMP/warm" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')

# The same aggregate as one statement on the same database: the stored rows, grouped by region.
: >"$TMP/bare"
for _ in $(seq 1 "$RUNS"); do
  sqlite3 "$DB" <<SQL | sed -n 's/^Run Time: real \([0-9.]*\).*/\1/p' >>"$TMP/bare"
.timer on
.output /dev/null
SELECT json_extract(json_extract(data, '\$.raw_data'), '\$.Region') AS region,
       SUM(CAST(json_extract(json_extract(data, '\$.raw_data'), '\$.Amount') AS REAL))
FROM documents WHERE collection = 'integration_data' AND json_extract(data, '\$.organisation_id') = '$ORG'
GROUP BY region;
SQL
done
BARE=$(sort -n "$TMP/bare" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
# For reference: the statement the agent runs, on the typed table it built.
TYPED=$(sqlite3 "$DB" "SELECT table_name FROM data_tables WHERE organisation_id = '$ORG' LIMIT 1")
: >"$TMP/typed"
for _ in $(seq 1 "$RUNS"); do
  sqlite3 "$DB" <<SQL | sed -n 's/^Run Time: real \([0-9.]*\).*/\1/p' >>"$TMP/typed"
.timer on
.output /dev/null
SELECT COALESCE(c1, '') AS label, SUM(c3) AS value FROM "$TYPED" GROUP BY label ORDER BY value DESC, label;
SQL
done
TYPED_MS=$(sort -n "$TMP/typed" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')

ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
echo "source: $ROWS stored rows; question: \"What is the total amount by region?\" (agent mode, median of $RUNS)"
echo "first answer (builds the typed table): first event $(ms "$COLD_FIRST") ms, completion $(ms "$COLD_TOTAL") ms"
echo "later answers: first event $(ms "$WARM_FIRST") ms, completion $(ms "$WARM_TOTAL") ms"
echo "the same aggregate as one SQL statement on the stored rows: $(ms "$BARE") ms"
echo "(for reference, the agent's own statement on its typed table: $(ms "$TYPED_MS") ms)"
awk -v a="$WARM_TOTAL" -v b="$BARE" 'BEGIN { printf "ratio answer completion / bare query: %.2f (target <= 3)\n", (b > 0 ? a / b : 0) }'
