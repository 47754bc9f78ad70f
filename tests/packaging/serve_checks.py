#!/usr/bin/python3
"""velmora-server's operations against the real binary on free loopback ports:

  metrics   /metrics parses with the Prometheus text parser (python3-prometheus-client), every
            family is declared, histograms are cumulative, and the requests made are counted;
  backup    `admin backup` taken while documents are being written restores (`admin restore`)
            to a database that passes PRAGMA integrity_check and holds every write answered
            before the backup started; restore refuses a data directory a server runs on;
  stop      SIGTERM ends the server with its stopped line, exit 0, and the writes it answered
            are all there afterwards.

Usage: serve_checks.py BINARY ENDPOINTS_JSON
"""
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

BINARY, ENDPOINTS = sys.argv[1], sys.argv[2]
with open(ENDPOINTS) as f:
    settings = json.load(f)
PROJECT = settings["APPWRITE_PROJECT_ID"]
DATABASE = settings["APPWRITE_DATABASE_ID"]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def request(port, method, path, body=None, headers=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    req.add_header("Content-Type", "application/json")
    for k, v in (headers or {}).items():
        req.add_header(k, v)
    try:
        with urllib.request.urlopen(req, timeout=30) as res:
            return res.status, res.read().decode(), dict(res.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), dict(e.headers)


def admin(data_dir, *args, stdin=""):
    p = subprocess.run([BINARY, "admin", "--data-dir", data_dir, *args], input=stdin, capture_output=True, text=True,
                       timeout=120)
    return p.returncode, p.stdout, p.stderr


class Server:
    def __init__(self, data_dir, *extra):
        self.proc = subprocess.Popen([BINARY, "serve", "--data-dir", data_dir, "--api-port", "0", "--accounts-port", "0",
                                      "--portal-port", "0", *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the server did not start: " + self.proc.stderr.read())
        self.ports = json.loads(line)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out = self.proc.stdout.read()
        return self.proc.wait(timeout=60), out


def sign_in(accounts_port, email, password):
    status, body, headers = request(accounts_port, "POST", "/v1/account/sessions/email",
                                    {"email": email, "password": password}, {"X-Appwrite-Project": PROJECT})
    assert status == 201, body
    return {"X-Appwrite-Project": PROJECT, "X-Fallback-Cookies": headers["X-Fallback-Cookies"]}


def check_metrics(root):
    data = os.path.join(root, "metrics")
    server = Server(data, "--metrics-port", "0")
    api, metrics = server.ports["api"], server.ports["metrics"]
    for _ in range(7):
        request(api, "GET", "/healthz")
    for _ in range(3):
        request(api, "GET", "/api/no-such-thing/4f2a9c")
    status, text, headers = request(metrics, "GET", "/metrics")
    check(status == 200 and headers.get("Content-Type", "").startswith("text/plain; version=0.0.4"),
          "metrics: /metrics answers in the text format")
    check(request(api, "GET", "/metrics")[0] == 404, "metrics: not on the API port")
    families = {f.name: f for f in text_string_to_metric_families(text)}
    # Every sample line belongs to a family declared with # TYPE and # HELP.
    declared = {line.split()[2] for line in text.splitlines() if line.startswith("# TYPE ")}
    helped = {line.split()[2] for line in text.splitlines() if line.startswith("# HELP ")}
    check(declared == helped and declared, "metrics: every family has HELP and TYPE")

    def value(name, **labels):
        for fam in families.values():
            for s in fam.samples:
                if s.name == name and all(s.labels.get(k) == v for k, v in labels.items()):
                    return s.value
        return None

    check(value("velmora_http_requests_total", listener="api", route="/healthz", status="200") == 7,
          "metrics: the seven /healthz requests are counted")
    check(value("velmora_http_requests_total", listener="api", route="/api/no-such-thing/:id", status="404") == 3,
          "metrics: the three unknown paths are counted under one route shape")
    check(value("velmora_http_request_duration_seconds_count", route="/healthz") == 7,
          "metrics: the latency histogram holds the seven requests")
    # Buckets are cumulative and end in +Inf equal to the count.
    buckets = [(float(s.labels["le"]), s.value) for s in families["velmora_http_request_duration_seconds"].samples
               if s.name.endswith("_bucket") and s.labels.get("route") == "/healthz"]
    buckets.sort()
    check(buckets and all(a[1] <= b[1] for a, b in zip(buckets, buckets[1:])) and buckets[-1] == (float("inf"), 7),
          "metrics: latency buckets are cumulative up to +Inf")
    for name in ("velmora_event_streams_open", "velmora_imports_in_progress", "velmora_syncs_in_progress",
                 "velmora_notification_deliveries_sent", "velmora_notification_deliveries_failed",
                 "velmora_database_statement_seconds"):
        check(name in families, f"metrics: {name} is there")
    check((value("velmora_database_statement_seconds_count") or 0) > 0, "metrics: statements are timed")
    code, _ = server.stop()
    check(code == 0, "metrics: the server stops with 0")


def check_backup(root):
    data = os.path.join(root, "live")
    os.makedirs(data)
    code, out, err = admin(data, "create-user", "--email", "ops@example.com", "--workspace", "Ops", "--password-stdin",
                           stdin="ops password 1\n")
    assert code == 0, err
    org = json.loads(out)["organisationId"]
    server = Server(data)
    headers = sign_in(server.ports["accounts"], "ops@example.com", "ops password 1")
    path = f"/v1/databases/{DATABASE}/collections/integration_data/documents"
    acked = []
    stop = threading.Event()

    def writer():
        i = 0
        while not stop.is_set():
            doc = f"w-{i}"
            status, body, _ = request(server.ports["accounts"], "POST", path,
                                      {"documentId": doc, "data": {"organisation_id": org, "n": i}}, headers)
            if status == 201:
                acked.append(doc)
            i += 1

    threads = [threading.Thread(target=writer)]
    for t in threads:
        t.start()
    while len(acked) < 40:
        time.sleep(0.01)
    before = list(acked)  # answered before the backup started
    backup = os.path.join(root, "copy.db")
    code, out, err = admin(data, "backup", "--to", backup, "--include-keys")
    during = len(acked) - len(before)
    time.sleep(0.2)
    stop.set()
    for t in threads:
        t.join()
    check(code == 0, "backup: admin backup succeeds while the server writes" + ("" if code == 0 else ": " + err))
    result = json.loads(out)
    check(result.get("integrity") == "ok" and any(k["name"] == "secret.key" for k in result["keyFiles"]),
          "backup: it says the copy is whole and names the key files")
    check(os.stat(backup).st_mode & 0o777 == 0o600, "backup: the copy is readable by its owner only")
    print(f"     {len(before)} writes answered before the backup, {during} while it ran")

    code, _, err = admin(data, "restore", "--from", backup)
    check(code == 1 and "running" in err, "restore: refused while a server runs on the directory")
    code, _ = server.stop()
    check(code == 0, "stop: SIGTERM ends the server with 0")
    with sqlite3.connect(os.path.join(data, "velmora.db")) as db:
        kept = {r[0] for r in db.execute("SELECT id FROM documents WHERE collection = 'integration_data'")}
    check(set(acked) <= kept, f"stop: all {len(acked)} answered writes are in the database")

    restored = os.path.join(root, "restored")
    code, out, err = admin(restored, "restore", "--from", backup)
    check(code == 0, "restore: into a stopped data directory" + ("" if code == 0 else ": " + err))
    with sqlite3.connect(os.path.join(restored, "velmora.db")) as db:
        check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "restore: the database passes integrity_check")
        got = {r[0] for r in db.execute("SELECT id FROM documents WHERE collection = 'integration_data'")}
    missing = [d for d in before if d not in got]
    check(not missing, f"restore: every write answered before the backup is there ({len(before)})"
          + ("" if not missing else f", missing {missing[:5]}"))
    check(got <= kept, "restore: the copy holds nothing the server did not write")
    # The restored directory serves: its key file came back, so its sessions and tokens work.
    again = Server(restored)
    status, _, _ = request(again.ports["api"], "GET", "/readyz")
    check(status == 200, "restore: a server on the restored directory is ready")
    headers = sign_in(again.ports["accounts"], "ops@example.com", "ops password 1")
    status, _, _ = request(again.ports["accounts"], "POST", "/v1/account/jwts", {}, headers)
    check(status == 201, "restore: the restored signing key issues tokens")
    again.stop()


def check_stop(root):
    """SIGTERM while a request's body is still arriving and while an answer streams: both finish."""
    import socket
    data = os.path.join(root, "stop")
    os.makedirs(data)
    code, out, err = admin(data, "create-user", "--email", "stop@example.com", "--workspace", "Stop",
                           "--password-stdin", stdin="stop password 1\n")
    org = json.loads(out)["organisationId"]
    server = Server(data)
    accounts, api = server.ports["accounts"], server.ports["api"]
    headers = sign_in(accounts, "stop@example.com", "stop password 1")
    jwt = json.loads(request(accounts, "POST", "/v1/account/jwts", {}, headers)[1])["jwt"]

    body = json.dumps({"documentId": "in-flight", "data": {"organisation_id": org}}).encode()
    head = (f"POST /v1/databases/{DATABASE}/collections/integration_data/documents HTTP/1.1\r\n"
            f"Host: 127.0.0.1\r\nContent-Type: application/json\r\nX-Appwrite-Project: {PROJECT}\r\n"
            f"X-Fallback-Cookies: {headers['X-Fallback-Cookies']}\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    upload = socket.create_connection(("127.0.0.1", accounts))
    upload.sendall(head + body[:10])
    stream = socket.create_connection(("127.0.0.1", api))
    question = json.dumps({"message": "hello", "organisationId": org}).encode()
    stream.sendall((f"POST /api/ai/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    f"Accept: text/event-stream\r\nX-Appwrite-JWT: {jwt}\r\n"
                    f"Content-Length: {len(question)}\r\n\r\n").encode() + question)
    time.sleep(0.3)
    server.proc.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    upload.sendall(body[10:])
    answer = upload.recv(65536).decode(errors="replace")
    check(answer.startswith("HTTP/1.1 201"), "stop: a request whose body was arriving at SIGTERM is answered 201")
    text = b""
    stream.settimeout(30)
    while not text.endswith(b"0\r\n\r\n"):
        piece = stream.recv(65536)
        if not piece:
            break
        text += piece
    check(text.startswith(b"HTTP/1.1 200") and text.endswith(b"0\r\n\r\n") and b"event: done" in text,
          "stop: an open event stream ends with its completion event and the closing chunk")
    code = server.proc.wait(timeout=60)
    check(code == 0 and "stopped" in server.proc.stdout.read(), "stop: the server then exits 0")
    with sqlite3.connect(os.path.join(data, "velmora.db")) as db:
        got = db.execute("SELECT count(*) FROM documents WHERE id = 'in-flight'").fetchone()[0]
    check(got == 1, "stop: the write answered during the stop is in the database")


with tempfile.TemporaryDirectory(prefix="velmora-ops-") as root:
    check_metrics(root)
    check_backup(root)
    check_stop(root)
print(f"serve checks: {len(failures)} failed")
sys.exit(1 if failures else 0)
