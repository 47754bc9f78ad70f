#!/usr/bin/env bash
# A whole file for the analyst: a 1,000,000-row, 12-column CSV (about 80 MB) sent to the server in
# 4 MB pieces as the page sends it, built into the source's table, then the first answer to
# "What is the total revenue by region?"; against the sqlite3 shell's .import of the same file
# followed by the same aggregate, in the same run. Also: the server's peak memory against the
# file's size, a later answer against the bare statement, and settings writes during the import
# (p99). Ratio (ours / the shell's) last. ROWS= for a smaller run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
BIN="$BUILD/server/velmora-server"
ROWS="${ROWS:-1000000}"
[ -x "$BIN" ] || { echo "wholefile: $BIN is missing; run make build first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "wholefile: sqlite3 is missing" >&2; exit 1; }

TMP=$(mktemp -d)
SERVER_PID=""
PROBE_PID=""
cleanup() {
  if [ -n "$PROBE_PID" ]; then kill "$PROBE_PID" 2>/dev/null || true; fi
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
now() { date +%s.%N; }

# The file: dates, texts of few and of many values, numbers.
awk -v n="$ROWS" 'BEGIN {
  print "order_id,order_date,region,channel,category,product,customer,quantity,unit_price,revenue,cost,discount";
  split("North,South,East,West,Central,Online", region, ",");
  split("Web,Store,Phone,Partner", channel, ",");
  for (i = 0; i < n; i++) {
    q = 1 + i % 9; p = 5 + (i % 200) * 0.25; r = q * p;
    printf "ORD-%07d,2024-%02d-%02d,%s,%s,Category %d,Product %d,Customer %d,%d,%.2f,%.2f,%.2f,%.2f\n",
      i, 1 + i % 12, 1 + i % 28, region[1 + i % 6], channel[1 + i % 4], i % 12, i % 400, i % 20000, q, p, r, r * 0.6, (i % 10) * 0.5;
  }
}' >"$TMP/orders.csv"
FILE_BYTES=$(stat -c %s "$TMP/orders.csv")

USER_JSON=$("$BIN" admin --data-dir "$TMP/data" create-user --email bench@example.com --password bench-password --name Bench --workspace "Bench Ltd")
ORG=$(sed -n 's/.*"organisationId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
USER=$(sed -n 's/.*"userId":"\([^"]*\)".*/\1/p' <<<"$USER_JSON")
"$BIN" admin --data-dir "$TMP/data" set-usage --organisation "$ORG" --plan enterprise >/dev/null
DB="$TMP/data/velmora.db"

# What the import has stored before it offers the whole file: its first 300 rows as documents.
head -n 301 "$TMP/orders.csv" | tail -n 300 | awk -F, -v org="$ORG" -v user="$USER" '{
  printf "INSERT INTO documents(collection, id, data, created_by, created_at, updated_at) VALUES (\x27integration_data\x27, \x27row%05d\x27, json_object(\x27integration_id\x27, \x27file_bench\x27, \x27endpoint_id\x27, \x27csv_orders.csv\x27, \x27organisation_id\x27, \x27%s\x27, \x27data_type\x27, \x27Orders\x27, \x27raw_data\x27, json_object(\x27order_id\x27, \x27%s\x27, \x27region\x27, \x27%s\x27, \x27revenue\x27, \x27%s\x27) || \x27\x27), \x27%s\x27, %d, %d);\n", NR, org, $1, $3, $10, user, 1700000000000 + NR, 1700000000000 + NR
}' | sqlite3 "$DB"

"$BIN" serve --starting-plan pro --data-dir "$TMP/data" --api-port 0 --accounts-port 0 --portal-port 0 >"$TMP/server.out" 2>"$TMP/server.err" &
SERVER_PID=$!
for _ in $(seq 1 200); do
  grep -q '"event":"listening"' "$TMP/server.out" 2>/dev/null && break
  sleep 0.05
done
LISTENING=$(head -n 1 "$TMP/server.out")
API=$(sed -n 's/.*"api":\([0-9]*\).*/\1/p' <<<"$LISTENING")
ACCOUNTS=$(sed -n 's/.*"accounts":\([0-9]*\).*/\1/p' <<<"$LISTENING")
[ -n "$API" ] && [ -n "$ACCOUNTS" ] || { echo "wholefile: server did not start: $(cat "$TMP/server.err")" >&2; exit 1; }
PROJECT=$(sed -n 's/.*"APPWRITE_PROJECT_ID": *"\([^"]*\)".*/\1/p' config/endpoints.json)
FALLBACK=$(curl -sf -D - -o /dev/null -H "X-Appwrite-Project: $PROJECT" -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"bench-password"}' "http://127.0.0.1:$ACCOUNTS/v1/account/sessions/email" |
  sed -n 's/^[Xx]-[Ff]allback-[Cc]ookies: *//p' | tr -d '\r')
JWT=$(curl -sf -H "X-Appwrite-Project: $PROJECT" -H "X-Fallback-Cookies: $FALLBACK" -H 'Content-Type: application/json' \
  -d '{}' "http://127.0.0.1:$ACCOUNTS/v1/account/jwts" | sed -n 's/.*"jwt":"\([^"]*\)".*/\1/p')
[ -n "$JWT" ] || { echo "wholefile: could not get a token" >&2; exit 1; }
SETTING="{\"userId\":\"$USER\",\"organisationId\":\"$ORG\",\"settingKey\":\"integrations_config\",\"settingValue\":[{\"id\":\"file_bench\",\"name\":\"Orders\",\"type\":\"csv\",\"enabled\":true,\"endpoints\":[]}]}"
curl -sf -o /dev/null -H "X-Appwrite-JWT: $JWT" -H 'Content-Type: application/json' -d "$SETTING" "http://127.0.0.1:$API/api/settings"

# Settings writes all through the import, each timed by curl itself.
probe() {
  while :; do
    curl -s -o /dev/null -w '%{time_total}\n' -H "X-Appwrite-JWT: $JWT" -H 'Content-Type: application/json' \
      -d "{\"userId\":\"$USER\",\"organisationId\":\"$ORG\",\"settingKey\":\"bench_probe\",\"settingValue\":{\"at\":\"$(date +%s%N)\"}}" \
      "http://127.0.0.1:$API/api/settings" >>"$TMP/probe" || true
    sleep 0.01
  done
}
split -b 4194304 -d -a 4 "$TMP/orders.csv" "$TMP/piece."
BODY='{"user_id":"","message":"What is the total revenue by region?","context":"","temporary":false,"conversationId":null,"workspaceId":"all","source":"velmora-agent","mode":"agent"}'
ask() {
  curl -sf -o "$TMP/answer" -w '%{time_total}\n' -H "X-Appwrite-JWT: $JWT" \
    -H 'Content-Type: application/json' -H 'Accept: text/event-stream' -d "$BODY" "http://127.0.0.1:$API/api/ai/chat"
}

# The same writes with nothing else going on, for comparison.
: >"$TMP/probe"
probe &
PROBE_PID=$!
sleep 3
kill "$PROBE_PID" 2>/dev/null || true
wait "$PROBE_PID" 2>/dev/null || true
mv "$TMP/probe" "$TMP/probe.idle"
: >"$TMP/probe"
probe &
PROBE_PID=$!
START=$(now)
OPENED=$(curl -sf -H "X-Appwrite-JWT: $JWT" -H 'Content-Type: application/json' \
  -d "{\"integrationId\":\"file_bench\",\"endpointId\":\"csv_orders.csv\",\"sourceName\":\"Orders\",\"bytes\":$FILE_BYTES,\"rows\":$ROWS}" \
  "http://127.0.0.1:$API/api/data/whole-file?organisationId=$ORG")
ID=$(sed -n 's/.*"uploadId":"\([^"]*\)".*/\1/p' <<<"$OPENED")
[ -n "$ID" ] || { echo "wholefile: no upload: $OPENED" >&2; exit 1; }
# Every piece in turn over one kept-alive connection, as the app sends them.
OFFSET=0
PUTS=()
for piece in "$TMP"/piece.*; do
  [ ${#PUTS[@]} -eq 0 ] || PUTS+=(--next)
  PUTS+=(-sf -o /dev/null -X PUT -H "X-Appwrite-JWT: $JWT" -H 'Content-Type: application/octet-stream'
    --data-binary @"$piece" "http://127.0.0.1:$API/api/data/whole-file/$ID?offset=$OFFSET")
  OFFSET=$((OFFSET + $(stat -c %s "$piece")))
done
curl "${PUTS[@]}"
CODE=$(curl -s -o "$TMP/finish" -w "%{http_code}" -d "" -H "X-Appwrite-JWT: $JWT" "http://127.0.0.1:$API/api/data/whole-file/$ID/finish")
[ "$CODE" = 200 ] || { echo "wholefile: the build failed ($CODE): $(cat "$TMP/finish")" >&2; exit 1; }
kill "$PROBE_PID" 2>/dev/null || true
wait "$PROBE_PID" 2>/dev/null || true
PROBE_PID=""
ask >/dev/null
END=$(now)
# The answer arrives in tokens: their texts joined before looking for the phrase.
grep -o '"content":"[^"]*"' "$TMP/answer" | sed 's/^"content":"//; s/"$//' | tr -d '\n' | grep -q "computed on all" || { echo "wholefile: the answer was not computed on every row" >&2; head -c 600 "$TMP/answer" >&2; exit 1; }
PEAK_KB=$(awk '/^VmHWM/ {print $2}' "/proc/$SERVER_PID/status")
WARM=$( (for _ in 1 2 3; do ask; done) | sort -n | sed -n 2p)
OURS=$(awk -v a="$START" -v b="$END" 'BEGIN { print b - a }')
p99() { sort -n "$1" | awk '{a[NR]=$1} END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.1f", a[i] * 1000 }'; }
P99=$(p99 "$TMP/probe")
IDLE_P99=$(p99 "$TMP/probe.idle")
PROBES=$(wc -l <"$TMP/probe")

# The reference: the shell imports the same file into a table and runs the same aggregate.
SHELL_START=$(now)
sqlite3 "$TMP/shell.db" <<SQL >/dev/null
.import --csv $TMP/orders.csv orders
SELECT region, SUM(revenue) FROM orders GROUP BY region ORDER BY 2 DESC;
SQL
SHELL_END=$(now)
SHELL=$(awk -v a="$SHELL_START" -v b="$SHELL_END" 'BEGIN { print b - a }')
BARE=$(sqlite3 "$TMP/shell.db" <<SQL | sed -n 's/^Run Time: real \([0-9.]*\).*/\1/p' | sort -n | sed -n 2p
.timer on
.output /dev/null
SELECT region, SUM(revenue) FROM orders GROUP BY region ORDER BY 2 DESC;
SELECT region, SUM(revenue) FROM orders GROUP BY region ORDER BY 2 DESC;
SELECT region, SUM(revenue) FROM orders GROUP BY region ORDER BY 2 DESC;
SQL
)

ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
echo "file: $ROWS rows, 12 columns, $((FILE_BYTES / 1048576)) MB, sent in 4 MB pieces"
echo "ours: upload + build + first answer $(ms "$OURS") ms; the shell's .import + the aggregate $(ms "$SHELL") ms"
echo "peak server memory: $((PEAK_KB / 1024)) MB = $(awk -v p="$PEAK_KB" -v f="$FILE_BYTES" 'BEGIN { printf "%.2f", p * 1024 / f }')x the file (target <= 2)"
echo "later answer $(ms "$WARM") ms; the bare statement $(ms "$BARE") ms: $(awk -v a="$WARM" -v b="$BARE" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x (target <= 3)"
echo "settings writes during the import: $PROBES, p99 $P99 ms (target <= 20); with nothing else running p99 $IDLE_P99 ms"
awk -v a="$OURS" -v b="$SHELL" 'BEGIN { printf "ratio ours / sqlite3 shell: %.2f (target <= 1.0)\n", (b > 0 ? a / b : 0) }'
