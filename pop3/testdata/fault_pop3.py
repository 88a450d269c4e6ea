#!/usr/bin/env python3
"""A POP3 peer that misbehaves on cue, for the client's tests.

fault_pop3.py SCRIPT LOG: listens on 127.0.0.1 (a free port, printed on the
first line of standard output), takes one connection and plays SCRIPT, one
step per line:
  send HEX     send these bytes
  recv         read one line from the client (appended to LOG)
  close        close the connection and end
  sleep MS     wait
  next         close the connection and take the next one (a client that
               comes back), the script going on with it
After the last step it reads until the client closes.
"""
import socket
import sys
import time

# How long it waits for the client to connect or to send a line: a limit
# that only ends a server nobody talks to any more, never one that a
# sanitized client on a busy machine is slow to reach.
HANG_LIMIT_S = 600


def main():
    steps = [line.split() for line in open(sys.argv[1]) if line.strip()]
    log = open(sys.argv[2], "wb", buffering=0)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    server.settimeout(HANG_LIMIT_S)
    conn, _ = server.accept()
    conn.settimeout(HANG_LIMIT_S)
    reader = conn.makefile("rb")
    broken = False  # the client dropped this connection
    for step in steps:
        if step[0] == "next":
            reader.close()
            conn.close()
            conn, _ = server.accept()
            conn.settimeout(HANG_LIMIT_S)
            reader = conn.makefile("rb")
            broken = False
            continue
        if broken and step[0] != "close":
            continue
        try:
            if step[0] == "send":
                conn.sendall(bytes.fromhex(step[1]) if len(step) > 1 else b"")
            elif step[0] == "recv":
                log.write(reader.readline())
            elif step[0] == "sleep":
                time.sleep(int(step[1]) / 1000.0)
            elif step[0] == "close":
                conn.close()
                return
        except OSError:
            broken = True
    try:
        while reader.readline():
            pass
    except OSError:
        pass
    conn.close()


if __name__ == "__main__":
    main()
