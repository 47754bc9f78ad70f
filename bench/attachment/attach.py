"""One chat question with a large CSV attached inline, as the page sends files that are not saved.

Usage: attach.py API_PORT ACCOUNTS_PORT PROJECT PASSWORD SERVER_PID MEGABYTES
Prints one JSON line: the answer's status and time, the file's size, and the server's peak memory
(VmHWM) before and after the question.
"""
import base64
import http.client
import json
import sys
import time

api_port, accounts_port, project, password, server_pid, megabytes = sys.argv[1:7]
api_port, accounts_port, megabytes = int(api_port), int(accounts_port), float(megabytes)


def request(port, method, path, body=None, headers=None, timeout=300):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        h = {"Content-Type": "application/json"}
        h.update(headers or {})
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        conn.request(method, path, body=data, headers=h)
        res = conn.getresponse()
        return res.status, res.read(), res.getheader("X-Fallback-Cookies")
    finally:
        conn.close()


def peak_kb():
    with open(f"/proc/{server_pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


base = {"X-Appwrite-Project": project}
status, body, fallback = request(accounts_port, "POST", "/v1/account/sessions/email",
                                 {"email": "attach@example.com", "password": password}, base)
assert status == 201, body
h = dict(base, **{"X-Fallback-Cookies": fallback})
status, body, _ = request(accounts_port, "POST", "/v1/account/jwts", {}, h)
headers = {"X-Appwrite-JWT": json.loads(body)["jwt"], "Accept": "application/json"}

# A plain sales table: date, region, product, quantity, amount.
regions = ["North", "South", "East", "West"]
lines = ["date,region,product,quantity,amount"]
size = len(lines[0]) + 1
i = 0
target = int(megabytes * 1024 * 1024)
while size < target:
    line = f"2024-{1 + i % 12:02d}-{1 + i % 28:02d},{regions[i % 4]},Product {i % 97},{1 + i % 9},{(i * 37) % 1000 + 0.5}"
    lines.append(line)
    size += len(line) + 1
    i += 1
csv = ("\n".join(lines) + "\n").encode()
del lines
payload = json.dumps({"message": "What is in this file?", "mode": "agent", "workspaceId": "all",
                      "files": [{"name": "sales.csv", "mimeType": "text/csv",
                                 "base64": base64.b64encode(csv).decode()}]}).encode()
before = peak_kb()
start = time.monotonic()
status, body, _ = request(api_port, "POST", "/api/ai/chat", payload, headers)
took = time.monotonic() - start
after = peak_kb()
answer = json.loads(body) if status == 200 else {}
print(json.dumps({"status": status, "seconds": took, "file_bytes": len(csv), "rows": i,
                  "peak_before_kb": before, "peak_after_kb": after,
                  "answer": (answer.get("answer") or answer.get("message") or body.decode()[:200])[:160]}))
