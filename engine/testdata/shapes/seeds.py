#!/usr/bin/env python3
"""Writes the fuzz seeds of the splitter into a directory: every shape of
this directory with a clean payload and with the EICAR test string, and
every message of the fixture corpus. Usage: seeds.py <directory>"""
import base64
import binascii
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def filled(text, payload):
    b64 = base64.b64encode(payload)
    lines = b"".join(b64[i:i + 76] + b"\r\n" for i in range(0, len(b64), 76))
    one = b"".join(bytes([c]) + b"\r\n" for c in b64)
    uu = b"".join(binascii.b2a_uu(payload[i:i + 45]).rstrip(b"\n") + b"\r\n"
                  for i in range(0, len(payload), 45)) + b"`\r\n"
    return (text.replace(b"{{B64x1}}", one).replace(b"{{B64}}", lines).replace(b"{{UU}}", uu))


def main(target):
    os.makedirs(target, exist_ok=True)
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".eml"):
            text = open(os.path.join(HERE, name), "rb").read()
            for tag, payload in (("clean", b"clean text\r\n"), ("eicar", EICAR)):
                with open(os.path.join(target, "%s-%s.eml" % (name[:-4], tag)), "wb") as f:
                    f.write(filled(text, payload))
    corpus = os.path.join(HERE, "..", "corpus")
    for name in sorted(os.listdir(corpus)):
        if name.endswith(".eml"):
            with open(os.path.join(corpus, name), "rb") as src, open(os.path.join(target, name), "wb") as f:
                f.write(src.read())


if __name__ == "__main__":
    main(sys.argv[1])
