#!/usr/bin/python3
# A local SMTP sink for the notification tests: accepts AUTH PLAIN/LOGIN for one user and
# password (refusing any other), stores each message as a file in the directory given, and
# prints its port on the first line of its output once it listens.
import socket
import sys
import time
from pathlib import Path

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

out_dir = Path(sys.argv[1])
user, password = sys.argv[2].encode(), sys.argv[3].encode()


class Store:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Store.count += 1
        body = envelope.original_content or envelope.content
        (out_dir / f"{Store.count:03d}.eml").write_bytes(
            b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n" + body)
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    return AuthResult(success=ok, handled=False)


with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
controller = Controller(Store(), hostname="127.0.0.1", port=port, authenticator=authenticate,
                        auth_require_tls=False, auth_required=True)
controller.start()
print(port, flush=True)
try:
    while True:
        time.sleep(1)
finally:
    controller.stop()
