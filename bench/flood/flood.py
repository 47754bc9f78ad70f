"""One tenant floods integration syncs against a slow paging system; another tenant's latency is measured.

Usage: flood.py API_PORT ACCOUNTS_PORT PROJECT PASSWORD SLOW_PORT [test SERVER_PID]
Prints one JSON line: idle and flood p50/p99 of the other tenant's requests, timeouts, sync answers.
With "test": one Test of the integration instead, and the server's peak memory after it.
"""
import http.client
import json
import statistics
import sys
import threading
import time

api_port, accounts_port, project, password, slow_port = sys.argv[1:6]
api_port, accounts_port, slow_port = int(api_port), int(accounts_port), int(slow_port)
SYNCS = 66
WINDOW_S = 20.0
TIMEOUT_S = 10.0


def request(port, method, path, body=None, headers=None, timeout=TIMEOUT_S):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        h = {"Content-Type": "application/json"}
        h.update(headers or {})
        conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=h)
        res = conn.getresponse()
        return res.status, res.read(), res.getheader("X-Fallback-Cookies")
    finally:
        conn.close()


def sign_in(email):
    base = {"X-Appwrite-Project": project}
    status, body, fallback = request(accounts_port, "POST", "/v1/account/sessions/email",
                                     {"email": email, "password": password}, base)
    assert status == 201, body
    h = dict(base, **{"X-Fallback-Cookies": fallback})
    status, body, _ = request(accounts_port, "POST", "/v1/account/jwts", {}, h)
    jwt = json.loads(body)["jwt"]
    status, body, _ = request(accounts_port, "GET", "/v1/account", None, h)
    return json.loads(body)["$id"], {"X-Appwrite-JWT": jwt}


flooder, flooder_headers = sign_in("flood@example.com")
other, other_headers = sign_in("other@example.com")
integration = {"id": "slow", "name": "Slow ERP", "type": "custom", "grantType": "client_credentials",
               "tokenUrl": "", "clientId": "", "clientSecret": "", "apiKey": "k-123", "username": "",
               "password": "", "scope": "", "enabled": True,
               "endpoints": [{"id": "ep", "label": "Pages", "dataUrl": f"http://127.0.0.1:{slow_port}/page?n=1",
                              "method": "GET", "headers": [], "dataType": "orders", "responsePath": "data"}]}
status, body, _ = request(api_port, "POST", "/api/settings",
                          {"userId": flooder, "settingKey": "integrations_config", "settingValue": [integration]},
                          flooder_headers)
assert status == 200, body


def measure(seconds):
    latencies, timeouts = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            request(api_port, "GET", f"/api/settings?userId={other}&settingKey=business_context", None,
                    other_headers)
            latencies.append((time.monotonic() - start) * 1000)
        except Exception:
            timeouts += 1
            latencies.append(TIMEOUT_S * 1000)
        time.sleep(0.02)
    latencies.sort()
    p = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
    return {"n": len(latencies), "p50_ms": statistics.median(latencies), "p99_ms": p(0.99), "timeouts": timeouts}


if len(sys.argv) > 7 and sys.argv[6] == "test":
    start = time.monotonic()
    status, body, _ = request(api_port, "POST", "/api/integrations/test", {"integrationId": "slow"}, flooder_headers,
                              timeout=300)
    took = time.monotonic() - start
    peak = [l for l in open(f"/proc/{sys.argv[7]}/status") if l.startswith("VmHWM")][0].split()[1]
    print(json.dumps({"status": status, "seconds": took, "peak_kb": int(peak), "answer": body[:300].decode()}))
    sys.exit(0)

idle = measure(5)
answers = {}
lock = threading.Lock()


def sync():
    try:
        status, _, _ = request(api_port, "POST", "/api/integrations/sync", {"integrationId": "slow"}, flooder_headers,
                               timeout=WINDOW_S + 5)
    except Exception:
        status = "no answer"
    with lock:
        answers[str(status)] = answers.get(str(status), 0) + 1


threads = [threading.Thread(target=sync, daemon=True) for _ in range(SYNCS)]
for t in threads:
    t.start()
flood = measure(WINDOW_S)
print(json.dumps({"idle": idle, "flood": flood, "sync_answers": answers}))
sys.stdout.flush()
