#!/usr/bin/python3
"""SMTP sink for the engine's tests.

Listens on 127.0.0.1 on a free port, prints the port on its first output
line, and writes every message it accepts as <dir>/msg-<n>.eml (the data
as received, dot-stuffing undone) and then <dir>/msg-<n>.env (lines
"helo: ", "from: ", "data_arg: " and one "rcpt: " per recipient). Ends when its standard
input closes or on SIGTERM.

Modes:
  accept        accept everything
  refuse-rcpt   answer RCPT with a two-line 550 reply
  drop-data     close the connection when DATA arrives
  defer-data    answer the end of the data with a 451 reply (nothing kept)
  proof         end the EHLO reply with "250 Parcelox <challenge>"

--freeze-at STAGE stops the whole sink (SIGSTOP, as a hung server) at one
point of each dialogue:
  greeting      a connection is taken, before the greeting
  ehlo          EHLO or HELO has arrived, before its reply
  mail          MAIL has arrived, before its reply
  data          the 354 reply to DATA has gone, before the message is read
  dot           the whole message has arrived, before its reply
  quit          QUIT has arrived, before its reply
"""
import argparse
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, out_dir, mode, challenge):
        self.out_dir = out_dir
        self.mode = mode
        self.challenge = challenge
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.mode == "proof":
            responses[-1] = "250 Parcelox " + self.challenge
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "refuse-rcpt":
            return "550-No such user here\r\n550 Really not"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        freeze(server.freeze_at, "dot")
        if self.mode == "defer-data":
            return "451 Requested action aborted: try again later"
        self.count += 1
        base = os.path.join(self.out_dir, "msg-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        lines = ["helo: %s" % session.host_name,
                 "from: %s" % envelope.mail_from,
                 "data_arg: %s" % getattr(server, "data_arg", "")]
        lines += ["rcpt: %s" % r for r in envelope.rcpt_tos]
        with open(base + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".tmp", base + ".env")
        return "250 Message accepted"


def freeze(stage, at):
    if stage == at:
        os.kill(os.getpid(), signal.SIGSTOP)


class SinkSMTP(SMTP):
    def __init__(self, handler, mode, freeze_at):
        super().__init__(handler, decode_data=False, enable_SMTPUTF8=False)
        self.mode = mode
        self.freeze_at = freeze_at
        self.data_arg = ""

    async def push(self, status):
        if status.startswith("220 "):
            freeze(self.freeze_at, "greeting")
        await super().push(status)
        if status.startswith("354"):
            freeze(self.freeze_at, "data")

    async def smtp_EHLO(self, hostname):
        freeze(self.freeze_at, "ehlo")
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        freeze(self.freeze_at, "ehlo")
        await super().smtp_HELO(hostname)

    async def smtp_MAIL(self, arg):
        freeze(self.freeze_at, "mail")
        await super().smtp_MAIL(arg)

    async def smtp_QUIT(self, arg):
        freeze(self.freeze_at, "quit")
        await super().smtp_QUIT(arg)

    async def smtp_DATA(self, arg):
        if self.mode == "drop-data":
            self.transport.close()
            return
        self.data_arg = arg or ""
        await super().smtp_DATA("")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", default="accept")
    parser.add_argument("--challenge", default="ABCDEFGHIJKLM")
    parser.add_argument("--freeze-at", default="")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    handler = Handler(args.dir, args.mode, args.challenge)
    server = await loop.create_server(lambda: SinkSMTP(handler, args.mode, args.freeze_at), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()

    stop = loop.create_future()

    def finish():
        if not stop.done():
            stop.set_result(None)

    loop.add_signal_handler(signal.SIGTERM, finish)
    loop.add_reader(sys.stdin.fileno(), lambda: finish() if not os.read(sys.stdin.fileno(), 4096) else None)
    await stop
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
