"""A pyftpdlib server on loopback for the downloader's tests: one user,
read-only, its root the directory given. Writes the port it listens on to
--port-file once it serves, and every command it receives to --log.

--freeze-at STAGE stops the whole server (SIGSTOP, as a hung server) at one
point of each session: "greeting" (a connection is taken, before the
greeting), "login" (logged in: CWD gets no reply), "retr" (half of a
file of 1 MiB or more has gone) or "quit" (QUIT has arrived, before its reply)."""
import argparse
import logging
import os
import signal

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument("--root", required=True)
p.add_argument("--user", required=True)
p.add_argument("--password", required=True)
p.add_argument("--port-file", required=True)
p.add_argument("--log", required=True)
p.add_argument("--freeze-at", default="")
a = p.parse_args()


def freeze(at):
    if a.freeze_at == at:
        os.kill(os.getpid(), signal.SIGSTOP)


class FreezingDTP(DTPHandler):
    def send(self, data):
        sent = super().send(data)
        size = os.fstat(self.file_obj.fileno()).st_size if self.file_obj is not None else 0
        if size >= 1 << 20 and self.tot_bytes_sent * 2 >= size:
            freeze("retr")
        return sent


class FreezingFTP(FTPHandler):
    dtp_handler = FreezingDTP

    def handle(self):
        freeze("greeting")
        super().handle()

    def ftp_CWD(self, path):
        freeze("login")
        return super().ftp_CWD(path)

    def ftp_QUIT(self, line):
        freeze("quit")
        return super().ftp_QUIT(line)


logging.basicConfig(filename=a.log, level=logging.DEBUG, format="%(message)s")
authorizer = DummyAuthorizer()
authorizer.add_user(a.user, a.password, a.root, perm="elr")
handler = FreezingFTP
handler.use_sendfile = a.freeze_at != "retr"  # the data goes through send()
handler.authorizer = authorizer
handler.banner = "pyftpdlib ready"
server = FTPServer(("127.0.0.1", 0), handler)
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(server.address[1]))
import os
os.replace(a.port_file + ".tmp", a.port_file)
server.serve_forever()
