#!/usr/bin/env python3
"""A small HTTPS server for the research tests.

It answers from a routes file that the test rewrites between cases (read again on every request) and
appends every request it receives, as one JSON object per line, to a log file. Routes are keyed by
"host/path" without the query. A route may delay its headers, trickle its body, leave out the
Content-Length, fill its body up to a size, or give its status line a reason of its own.
"""
import base64
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, routes_path, log_path = sys.argv[1:5]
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


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)


def exit_with_parent():
    # The test holds our stdin open; when it ends, even by crashing, so do we.
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=exit_with_parent, daemon=True).start()
server.serve_forever()
