#!/usr/bin/env python3
"""The maker's version service as the tray's tests need it, on loopback.

    version_server.py REQUEST_LOG

Prints the port it listens on, then serves until killed. Every request is
appended to REQUEST_LOG as one JSON line (path and headers). Paths:

    /version        the version page (13 12 2026 22 05 00 after the body tag)
    /dribble        the same page sent in small pieces with pauses
    /refresh/<x>    a proxy's refresh page with CONTENT=<x>
    /plain          a page without a version
    /missing        404 Not Found
    /hang           sends nothing for a minute
    /index.html     a page that answers (the probe's)
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VERSION_PAGE = b"<html><head><title>v</title></head><body>\r\n13 12 2026 22 05 00\r\n</body></html>"
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with LOCK, open(sys.argv[1], "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")

    def send(self, code, body, reason=None):
        self.send_response(code, reason)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        path = self.path
        if "://" in path:  # through a proxy that forwards the whole address
            path = "/" + path.split("://", 1)[1].split("/", 1)[1]
        if path == "/version":
            self.send(200, VERSION_PAGE)
        elif path == "/dribble":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(VERSION_PAGE)))
            self.end_headers()
            for i in range(0, len(VERSION_PAGE), 16):
                self.wfile.write(VERSION_PAGE[i:i + 16])
                self.wfile.flush()
                time.sleep(0.05)
        elif path.startswith("/refresh/"):
            content = path[len("/refresh/"):]
            self.send(200, ('<html><head><meta http-equiv="refresh" content="%s; url=/"></head>'
                            '<body>Connecting...</body></html>' % content).encode())
        elif path == "/plain":
            self.send(200, b"<html><body>Welcome</body></html>")
        elif path == "/hang":
            time.sleep(60)
        elif path == "/index.html":
            self.send(200, b"<html><body>ok</body></html>")
        else:
            self.send(404, b"<html><body>Not Found</body></html>", "Not Found")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
