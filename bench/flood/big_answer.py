"""An outside system answering one 30 MB page of 15 million tiny records. Prints its port."""
import http.server

BODY = b'{"data":[' + b",".join([b"0"] * 15_000_000) + b"]}"


class Big(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Big)
print(server.server_address[1], flush=True)
server.serve_forever()
