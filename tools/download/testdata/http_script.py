"""A small HTTP server on loopback for the downloader's tests. It serves
the files of --root and misbehaves for the names given with --fault
NAME=KIND: a status code (404, 500), "slow" (the body in ten pieces a
third of a second apart), "stall" (half the body, then nothing), "short"
(a Content-Length longer than the body), "freeze" (half the body, then
the whole server stops itself with SIGSTOP, as a hung server), "flood"
(the body, then 128 MB
more without a Content-Length, until the client hangs up; the bytes sent
are logged as "flood sent N"). With --proxy-auth USER:PASS it
is also a forward proxy: requests for absolute addresses need that Basic
login and are fetched from their origin. Request lines go to --log; the
port is written to --port-file."""
import argparse
import base64
import http.server
import os
import signal
import socketserver
import time
import urllib.error
import urllib.request

p = argparse.ArgumentParser()
p.add_argument("--root", required=True)
p.add_argument("--fault", action="append", default=[])
p.add_argument("--proxy-auth", default="")
p.add_argument("--port-file", required=True)
p.add_argument("--log", required=True)
a = p.parse_args()
faults = dict(f.split("=", 1) for f in a.fault)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, length=None, pieces=1, pause=0.0, stall=False, freeze=False):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if stall or freeze:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if freeze:
                os.kill(os.getpid(), signal.SIGSTOP)
            time.sleep(3600)
        step = max(1, (len(body) + pieces - 1) // pieces)
        for i in range(0, len(body), step):
            self.wfile.write(body[i:i + step])
            self.wfile.flush()
            if pause:
                time.sleep(pause)
        if length is not None:
            self.close_connection = True

    def do_GET(self):
        with open(a.log, "a") as f:
            f.write(self.requestline + " | " + self.headers.get("Proxy-Authorization", "") + "\n")
        if self.path.startswith("http://"):
            expected = "Basic " + base64.b64encode(a.proxy_auth.encode()).decode()
            if not a.proxy_auth or self.headers.get("Proxy-Authorization") != expected:
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="proxy"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            try:
                with opener.open(self.path) as r:
                    self.send_body(r.status, r.read())
            except urllib.error.HTTPError as e:
                self.send_body(e.code, e.read())
            return
        name = os.path.basename(self.path.split("?")[0])
        path = os.path.join(a.root, urllib.request.url2pathname(name))
        fault = faults.get(urllib.request.url2pathname(name), "")
        if fault.isdigit():
            self.send_body(int(fault), b"<html><body>error</body></html>")
            return
        if not os.path.isfile(path):
            self.send_body(404, b"<html><body>not found</body></html>")
            return
        with open(path, "rb") as f:
            body = f.read()
        if fault == "flood":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            sent = 0
            chunk = b"f" * 65536
            try:
                self.wfile.write(body)
                sent += len(body)
                while sent < 128 << 20:
                    self.wfile.write(chunk)
                    sent += len(chunk)
                self.wfile.flush()
            except OSError:
                pass
            with open(a.log, "a") as f:
                f.write("flood sent %d\n" % sent)
            self.close_connection = True
            return
        if fault == "slow":
            self.send_body(200, body, pieces=10, pause=0.33)
        elif fault == "stall":
            self.send_body(200, body, stall=True)
        elif fault == "freeze":
            self.send_body(200, body, freeze=True)
        elif fault == "short":
            self.send_body(200, body, length=len(body) + 100)
        else:
            self.send_body(200, body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(a.port_file + ".tmp", a.port_file)
server.serve_forever()
