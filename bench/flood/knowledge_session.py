"""The session the knowledge benchmarks upload with: signs flood@example.com in on the accounts
backend and finds its knowledge dataset. Used by extract.py and docx_bomb.py."""
import json

import http.client


def request(port, method, path, body, headers, timeout=120):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path, body=json.dumps(body) if body is not None else None,
                     headers=dict({"Content-Type": "application/json"}, **headers))
        res = conn.getresponse()
        return res.status, res.read(), res.getheader("X-Fallback-Cookies")
    finally:
        conn.close()


def sign_in(accounts_port, project, password, database):
    """The service token and the knowledge dataset id of the benchmark's account."""
    base = {"X-Appwrite-Project": project}
    _, _, fallback = request(accounts_port, "POST", "/v1/account/sessions/email",
                             {"email": "flood@example.com", "password": password}, base)
    h = dict(base, **{"X-Fallback-Cookies": fallback})
    jwt = json.loads(request(accounts_port, "POST", "/v1/account/jwts", {}, h)[1])["jwt"]
    docs = json.loads(request(accounts_port, "GET",
                              f"/v1/databases/{database}/collections/llm_user_settings/documents", None, h)[1])
    dataset = docs["documents"][0]["datasetId"] if docs.get("documents") else ""
    return jwt, dataset
