#!/usr/bin/env python3
"""A chat-completions server for bench/model_loop.sh: each request waits LATENCY_MS, then streams a
scripted reply (two tool calls, then the answer), and logs when it sent its answer's first token."""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LATENCY_MS = float(sys.argv[2]) if len(sys.argv) > 2 else 40.0
LOG = sys.argv[3] if len(sys.argv) > 3 else "/dev/null"
lock = threading.Lock()
turns = {}


def chunk(delta, finish=None):
    return {"choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


def tool(name, args, call):
    return [chunk({"tool_calls": [{"index": 0, "id": call, "type": "function",
                                   "function": {"name": name, "arguments": json.dumps(args)}}]}, "tool_calls")]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        tool_messages = sum(1 for m in body["messages"] if m.get("role") == "tool")
        if tool_messages == 0:
            reply = tool("describe_source", {"source": "Sales"}, "c1")
        elif tool_messages == 1:
            reply = tool("run_sql", {"sql": 'SELECT SUM("Revenue") AS total FROM sales'}, "c2")
        else:
            reply = [chunk({"content": "Total revenue is "}), chunk({"content": "7,800."}, "stop")]
        time.sleep(LATENCY_MS / 1000)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i, c in enumerate(reply + ["[DONE]"]):
            data = ("data: " + (c if isinstance(c, str) else json.dumps(c)) + "\n\n").encode()
            if i == 0 and tool_messages >= 2:
                with open(LOG, "a") as log:
                    log.write(f"{time.time()}\n")
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.serve_forever()
