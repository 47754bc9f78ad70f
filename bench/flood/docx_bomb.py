"""Uploads a DOCX bomb and an ordinary DOCX of about the same packed size as knowledge, and reads
the server's peak memory (VmHWM) after each.

Usage: docx_bomb.py ACCOUNTS_PORT API_PORT PROJECT PASSWORD DATABASE_ID SERVER_PID
The bomb: 200 MB of one letter in word/document.xml, about 194 KB packed. The ordinary one:
random words packed to about the same size. Prints one JSON line.
"""
import base64
import io
import json
import random
import sys
import zipfile

from knowledge_session import request, sign_in

accounts_port, api_port, project, password, database, pid = sys.argv[1:7]
accounts_port, api_port = int(accounts_port), int(api_port)


def peak_mb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def docx(body):
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="urn:t"/>')
        z.writestr("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="urn:w"><w:body>'
                   + body + "</w:body></w:document>")
    return packed.getvalue()


jwt, dataset = sign_in(accounts_port, project, password, database)

bomb = docx("<w:p><w:r><w:t>" + "a" * (200 << 20) + "</w:t></w:r></w:p>")
rng = random.Random(7)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
paragraphs = []
while True:
    paragraphs.append("<w:p><w:r><w:t>" + " ".join(rng.choice(words) for _ in range(60)) + "</w:t></w:r></w:p>")
    if len(paragraphs) % 50 == 0 and len(docx("".join(paragraphs))) >= len(bomb):
        break
ordinary = docx("".join(paragraphs))

out = {"idle_mb": peak_mb(), "bomb_bytes": len(bomb), "ordinary_bytes": len(ordinary)}
for name, data in (("ordinary.docx", ordinary), ("bomb.docx", bomb)):
    status, body, _ = request(api_port, "POST", "/api/agent/knowledge",
                              {"action": "uploadDocument", "datasetId": dataset, "fileName": name,
                               "mimeType": "", "base64": base64.b64encode(data).decode()},
                              {"X-Appwrite-JWT": jwt})
    answer = json.loads(body)
    out[name] = {"status": status, "peak_mb": peak_mb(),
                 "indexing": answer.get("document", {}).get("indexing_status"),
                 "error": answer.get("document", {}).get("error") or answer.get("message")}
print(json.dumps(out))
