"""Uploads two hostile knowledge documents and times their indexing.

Usage: extract.py ACCOUNTS_PORT API_PORT PROJECT PASSWORD DATABASE_ID
A DOCX of about 2 KB whose body is two million '&', and 1.7 MB of empty <script> tags as HTML.
Prints one JSON line with each upload's seconds (None when it did not finish within 120 s).
"""
import base64
import io
import json
import sys
import time
import zipfile

from knowledge_session import request, sign_in

accounts_port, api_port, project, password, database = sys.argv[1:6]
accounts_port, api_port = int(accounts_port), int(api_port)
jwt, dataset = sign_in(accounts_port, project, password, database)

packed = io.BytesIO()
with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>'
               + "&" * 2_000_000 + "</w:t></w:r></w:p></w:body></w:document>")
docx = packed.getvalue()
html = b"<script></script>" * 100_000
out = {"docx_bytes": len(docx), "html_bytes": len(html)}
for name, data in (("amp.docx", docx), ("scripts.html", html)):
    start = time.monotonic()
    try:
        status, body, _ = request(api_port, "POST", "/api/agent/knowledge",
                                  {"action": "uploadDocument", "datasetId": dataset, "fileName": name,
                                   "mimeType": "", "base64": base64.b64encode(data).decode()},
                                  {"X-Appwrite-JWT": jwt})
        out[name] = {"status": status, "seconds": time.monotonic() - start,
                     "indexing": json.loads(body).get("document", {}).get("indexing_status")}
    except Exception:
        out[name] = {"status": None, "seconds": None}
print(json.dumps(out))
