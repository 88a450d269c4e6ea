"""A scripted FTP server on loopback for the downloader's tests. It serves
the files of one directory and plays, by --mode:

  site    an ordinary site (USER/PASS of --user/--password)
  proxy1  a proxy that takes "USER <user>@<site>[:<port>]" (--user must
          match that whole name) and then serves the site itself
  proxy2  a proxy that wants "USER <proxy user>", answers it with
          --proxy-reply, then "OPEN <site>", then the site's USER and PASS

and misbehaves by --fault: login530 (every PASS refused), retr550 (RETR
refused), drop (RETR sends half the file, then closes both connections),
silence (never says anything), trickle (a greeting that never ends: one
"220-" line every half second), size500 (SIZE refused with 500), sizeshort
(SIZE and the RETR's "150" line announce 10 bytes for every file; the
whole file is sent).
--names replaces the name list (one name a line, sent as given).
Every line received goes to --log; the port is written to --port-file."""
import argparse
import os
import socket
import socketserver
import threading
import time

p = argparse.ArgumentParser()
p.add_argument("--root", required=True)
p.add_argument("--mode", default="site")
p.add_argument("--user", default="u")
p.add_argument("--password", default="p")
p.add_argument("--proxy-user", default="proxyuser")
p.add_argument("--proxy-reply", default="530 Proxy: say OPEN")
p.add_argument("--site", default="")
p.add_argument("--fault", default="")
p.add_argument("--names", default="")
p.add_argument("--port-file", required=True)
p.add_argument("--log", required=True)
a = p.parse_args()
lock = threading.Lock()


def log(line):
    with lock:
        with open(a.log, "a") as f:
            f.write(line + "\n")


class Handler(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write((text + "\r\n").encode())
        self.wfile.flush()

    def data_socket(self):
        if self.passive is not None:
            s, _ = self.passive.accept()
            self.passive.close()
            self.passive = None
            return s
        return socket.create_connection(self.active)

    def handle(self):
        if a.fault == "silence":
            time.sleep(3600)
            return
        if a.fault == "trickle":
            for _ in range(7200):
                self.reply("220-still getting ready")
                time.sleep(0.5)
            return
        self.active = None
        self.passive = None
        self.rest = 0
        stage = "proxy" if a.mode == "proxy2" else "site"
        logged_in = False
        user = None
        self.reply("220 scripted ready")
        while True:
            raw = self.rfile.readline()
            if not raw:
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            log(line)
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                if stage == "proxy":
                    if arg == a.proxy_user:
                        self.reply(a.proxy_reply)
                    else:
                        self.reply("530 unknown proxy user")
                    continue
                user = arg
                self.reply("331 password please")
            elif verb == "OPEN" and stage == "proxy":
                if arg == a.site:
                    stage = "opened"
                    self.reply("220 connected to " + arg)
                else:
                    self.reply("500 no such site")
            elif verb == "PASS":
                if a.fault != "login530" and stage != "proxy" and user == a.user and arg == a.password:
                    logged_in = True
                    self.reply("230 logged in")
                else:
                    self.reply("530 login incorrect")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            elif not logged_in:
                self.reply("530 not logged in")
            elif verb == "PWD":
                self.reply('257 "/"')
            elif verb in ("CWD", "TYPE", "NOOP"):
                self.reply("250 ok" if verb == "CWD" else "200 ok")
            elif verb == "PORT":
                n = [int(x) for x in arg.split(",")]
                self.active = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
                self.reply("200 PORT ok")
            elif verb == "PASV":
                s = socket.socket()
                s.bind(("127.0.0.1", 0))
                s.listen(1)
                self.passive = s
                port = s.getsockname()[1]
                self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif verb == "REST":
                self.rest = int(arg)
                self.reply("350 restarting")
            elif verb == "NLST":
                if a.names:
                    with open(a.names, "rb") as f:
                        body = f.read()
                else:
                    body = b"".join(n.encode() + b"\r\n" for n in sorted(os.listdir(a.root)))
                self.reply("150 listing")
                s = self.data_socket()
                s.sendall(body)
                s.close()
                self.reply("226 done")
            elif verb == "SIZE":
                path = os.path.join(a.root, os.path.basename(arg))
                if a.fault == "size500":
                    self.reply("500 SIZE not understood")
                elif a.fault == "sizeshort" and os.path.isfile(path):
                    self.reply("213 10")
                elif os.path.isfile(path):
                    self.reply("213 %d" % os.path.getsize(path))
                else:
                    self.reply("550 no such file")
            elif verb == "RETR":
                path = os.path.join(a.root, os.path.basename(arg))
                if a.fault == "retr550" or not os.path.isfile(path):
                    self.reply("550 cannot retrieve")
                    continue
                with open(path, "rb") as f:
                    f.seek(self.rest)
                    body = f.read()
                self.rest = 0
                announced = 10 if a.fault == "sizeshort" else len(body)
                self.reply("150 opening data connection (%d bytes)" % announced)
                s = self.data_socket()
                if a.fault == "drop":
                    s.sendall(body[: len(body) // 2])
                    s.close()
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                try:
                    s.sendall(body)
                except OSError:
                    pass
                s.close()
                self.reply("226 transfer complete")
            else:
                self.reply("502 not implemented")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(a.port_file + ".tmp", a.port_file)
server.serve_forever()
