"""A pyftpdlib server on loopback for the downloader's tests: one user,
read-only, its root the directory given. Writes the port it listens on to
--port-file once it serves, and every command it receives to --log."""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument("--root", required=True)
p.add_argument("--user", required=True)
p.add_argument("--password", required=True)
p.add_argument("--port-file", required=True)
p.add_argument("--log", required=True)
a = p.parse_args()

logging.basicConfig(filename=a.log, level=logging.DEBUG, format="%(message)s")
authorizer = DummyAuthorizer()
authorizer.add_user(a.user, a.password, a.root, perm="elr")
handler = FTPHandler
handler.authorizer = authorizer
handler.banner = "pyftpdlib ready"
server = FTPServer(("127.0.0.1", 0), handler)
with open(a.port_file + ".tmp", "w") as f:
    f.write(str(server.address[1]))
import os
os.replace(a.port_file + ".tmp", a.port_file)
server.serve_forever()
