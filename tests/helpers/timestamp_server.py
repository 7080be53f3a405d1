#!/usr/bin/env python3
"""Usage: timestamp_server.py DIR LIFETIME [MODE]

An RFC 3161 time-stamping server for the tests: `openssl ts -reply` behind HTTP on 127.0.0.1,
on a port of the system's choosing, which it writes to DIR/port once it listens. It signs with
DIR/tsa.key and DIR/tsa.pem, writes the path of each request it is sent to DIR/paths, and ends
by itself LIFETIME seconds after it starts. MODE:
  grant        every request gets a time stamp (the default)
  fail-second  the second request gets an HTTP error, as from a server with a passing fault
  reject       every request gets a reply whose status is "rejection"
"""
import http.server
import pathlib
import subprocess
import sys
import tempfile
import time

DIR = pathlib.Path(sys.argv[1])
DEADLINE = time.monotonic() + float(sys.argv[2])
MODE = sys.argv[3] if len(sys.argv) > 3 else "grant"
# A TimeStampResp holding only its PKIStatusInfo, with the status "rejection" (2).
REJECTION = bytes([0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02])

CONFIG = f"""
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {DIR}/serial
signer_cert = {DIR}/tsa.pem
signer_key = {DIR}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
crypto_device = builtin
"""


class TimeStamper(http.server.BaseHTTPRequestHandler):
    requests = 0

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with open(DIR / "paths", "a") as paths:
            paths.write(f"{self.path}\n")
        TimeStamper.requests += 1
        if MODE == "fail-second" and TimeStamper.requests == 2:
            self.send_error(503, "a passing fault")
            return
        if MODE == "reject":
            self.answer(REJECTION)
            return
        with tempfile.TemporaryDirectory() as scratch:
            request, reply = pathlib.Path(scratch, "request.tsq"), pathlib.Path(scratch, "reply.tsr")
            request.write_bytes(query)
            signed = subprocess.run(
                ["openssl", "ts", "-reply", "-config", str(DIR / "tsa.cnf"),
                 "-queryfile", str(request), "-out", str(reply)],
                capture_output=True,
            )
            if signed.returncode != 0:
                self.send_error(500, signed.stderr.decode(errors="replace"))
                return
            self.answer(reply.read_bytes())

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


(DIR / "tsa.cnf").write_text(CONFIG)
(DIR / "serial").write_text("01\n")
server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamper)
server.timeout = 1
(DIR / "port").write_text(f"{server.server_port}\n")
while time.monotonic() < DEADLINE:
    server.handle_request()
