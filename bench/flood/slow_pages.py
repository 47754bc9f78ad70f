"""A slow outside system: every page takes 300 ms and links to one more. Prints its port."""
import http.server
import json
import sys
import time
import urllib.parse


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        n = int(urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query).get("n", ["1"])[0])
        time.sleep(0.3)
        body = json.dumps({"data": [{"id": n}], "next": f"/page?n={n + 1}"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
