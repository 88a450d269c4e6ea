"""A SOCKS 4A relay on loopback for the downloader's tests (dante speaks
SOCKS 4 and 5 only). It takes CONNECT requests, resolves the host name of
a 4A request itself, relays both ways, and logs "4A <host>:<port>" or
"4 <ip>:<port>" per request to --log; the port goes to --port-file."""
import argparse
import os
import socket
import socketserver
import struct
import threading

p = argparse.ArgumentParser()
p.add_argument("--port-file", required=True)
p.add_argument("--log", required=True)
a = p.parse_args()


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Handler(socketserver.BaseRequestHandler):
    def read_until_nul(self):
        out = b""
        while True:
            c = self.request.recv(1)
            if not c or c == b"\0":
                return out
            out += c

    def handle(self):
        head = self.request.recv(8, socket.MSG_WAITALL)
        version, command, port = struct.unpack(">BBH", head[:4])
        ip = socket.inet_ntoa(head[4:8])
        self.read_until_nul()  # user id
        if head[4:7] == b"\0\0\0" and head[7] != 0:
            host = self.read_until_nul().decode()
            kind = "4A"
        else:
            host = ip
            kind = "4"
        with open(a.log, "a") as f:
            f.write("%s %s:%d\n" % (kind, host, port))
        try:
            upstream = socket.create_connection((host, port))
        except OSError:
            self.request.sendall(struct.pack(">BBH4s", 0, 91, 0, b"\0\0\0\0"))
            return
        self.request.sendall(struct.pack(">BBH4s", 0, 90, 0, b"\0\0\0\0"))
        t = threading.Thread(target=pipe, args=(upstream, self.request), daemon=True)
        t.start()
        pipe(self.request, upstream)
        t.join()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(a.port_file + ".tmp", a.port_file)
server.serve_forever()
