#!/usr/bin/env python3
"""A small HTTPS server for the research tests.

It answers from a routes file that the test rewrites between cases (read again on every request) and
appends every request it receives, as one JSON object per line, to a log file. Routes are keyed by
"host/path" without the query. A route may delay its headers, trickle its body, leave out the
Content-Length, fill its body up to a size, or give its status line a reason of its own.

    https_test_server.py FOLDER [--heartbeat] [--rsa]

FOLDER holds server.ext (the server certificate's extensions) and routes.json. The server makes a CA
for this run and a certificate signed by it there (ca.pem, server.pem, server.key), then writes
"PORT <n>" to FOLDER/port, or "ERROR <reason>" when it cannot start. It makes its certificates
itself, with the openssl command, so a test program that cannot wait for a program of the host
(the Windows tests under Wine start it as a Linux program) still gets them. It ends when its
standard input closes: the test holds it open, and it closes when the test ends, even by crashing.
Wine gives a Linux program no pipe from a Windows one, so with --heartbeat it ends instead when
FOLDER/alive, which the test touches every second, is gone or has not been touched for 30 seconds.
With --rsa the keys are RSA rather than P-256: Wine's certificate chain check now and then rejects a
valid ECDSA signature (CERT_TRUST_IS_NOT_SIGNATURE_VALID), never an RSA one.
"""
import base64
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]
routes_path = os.path.join(folder, "routes.json")
log_path = os.path.join(folder, "requests.log")
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = (self.headers.get("Host") or "").split(":")[0]
        path, _, query = self.path.partition("?")
        with log_lock, open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "host": host, "path": path, "query": query,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body": body.decode("utf-8", "replace")}) + "\n")
        try:
            with open(routes_path, encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(host + path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        if "body_b64" in route:
            payload = base64.b64decode(route["body_b64"])
        else:
            payload = route.get("body", "").encode("utf-8")
        fill = route.get("fill_to", 0)
        if fill > len(payload):
            payload += b"\0" * (fill - len(payload))
        time.sleep(route.get("delay_headers", 0))
        if "reason" in route:
            self.send_response(route.get("status", 200), route["reason"])
        else:
            self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("declare_length", True):
            self.send_header("Content-Length", str(route.get("declared_length", len(payload))))
        self.send_header("Connection", "close")
        self.end_headers()
        trickle = route.get("trickle_seconds", 0)
        try:
            if trickle:
                for i in range(len(payload)):
                    self.wfile.write(payload[i:i + 1])
                    self.wfile.flush()
                    time.sleep(trickle)
            else:
                self.wfile.write(payload)
        except OSError:
            pass
        self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any


def report(line):
    partial = os.path.join(folder, "port.partial")
    with open(partial, "w", encoding="utf-8") as f:
        f.write(line + "\n")
    os.replace(partial, os.path.join(folder, "port"))


# Started from Wine, the server has Windows' PATH.
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"


def openssl(*args):
    done = subprocess.run([OPENSSL, *args], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=60, check=False)
    if done.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], done.stdout.decode("utf-8", "replace").strip()))


def make_certificates():
    if "--rsa" in sys.argv[2:]:
        key = ["-newkey", "rsa:2048", "-nodes"]
    else:
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Research Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=research test server")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "server.pem", "-days", "2", "-extfile", "server.ext")


def exit_with_parent():
    sys.stdin.read()
    os._exit(0)


def exit_without_heartbeat():
    alive = os.path.join(folder, "alive")
    while True:
        try:
            if time.time() - os.stat(alive).st_mtime > 30:
                os._exit(0)
        except OSError:
            os._exit(0)
        time.sleep(0.25)


heartbeat = "--heartbeat" in sys.argv[2:]
threading.Thread(target=exit_without_heartbeat if heartbeat else exit_with_parent, daemon=True).start()
try:
    make_certificates()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
except (OSError, RuntimeError, subprocess.SubprocessError, ssl.SSLError) as e:
    report("ERROR %s" % e)
    sys.exit(1)
report("PORT %d" % server.server_address[1])
server.serve_forever()
