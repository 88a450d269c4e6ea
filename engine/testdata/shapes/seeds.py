#!/usr/bin/env python3
"""Writes the fuzz seeds of the splitter into a directory: every shape of
this directory with a clean payload, with the EICAR test string and with a
script under a blocked name, and every message of the fixture corpus.
The placeholders are filled as engine/mime/split_test_support.h fills
them (see there). Usage: seeds.py <directory>"""
import base64
import binascii
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
import make_corpus  # noqa: E402  (its encoders)

EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def b64_lines(data):
    b64 = base64.b64encode(data)
    return b"".join(b64[i:i + 76] + b"\r\n" for i in range(0, len(b64), 76))


def quoted_printable(data):
    out, line = [], b""
    i = 0
    while i < len(data):
        c = data[i]
        if data[i:i + 2] == b"\r\n":
            if line[-1:] in (b" ", b"\t"):
                line = line[:-1] + b"=%02X" % line[-1]
            out.append(line + b"\r\n")
            line = b""
            i += 2
            continue
        piece = bytes([c])
        if (c < 33 and c not in (32, 9)) or c > 126 or c == 61:
            piece = b"=%02X" % c
        if len(line) + len(piece) > 75:
            out.append(line + b"=\r\n")
            line = b""
        line += piece
        i += 1
    if line or not data or not data.endswith(b"\n"):
        out.append(line + b"=\r\n")
    return b"".join(out)


def binhex(name, data, gaps, rsrc=b""):
    end = b"\r\n\r\n" if gaps else b"\r\n"
    return b"".join(line + end for line in make_corpus.binhex_lines(name.decode("latin-1"), data, rsrc))


def yenc_lines(data, line=128):
    out, length = bytearray(), 0
    for i, b in enumerate(data):
        e = (b + 42) & 0xFF
        edge = length == 0 or length + 1 >= line or i + 1 == len(data)
        if e in (0, 10, 13, 61) or (e in (32, 9) and edge) or (e == 46 and length == 0):
            out += bytes([61, (e + 64) & 0xFF])
            length += 2
        else:
            out.append(e)
            length += 1
        if length >= line:
            out += b"\r\n"
            length = 0
    if length:
        out += b"\r\n"
    return bytes(out)


def yenc(name, data, key):
    size = str(len(data)).encode()
    crc = b"00000000" if key == "YENCcrc" else b"%08x" % (binascii.crc32(data) & 0xFFFFFFFF)
    block = b"=ybegin line=128 size=" + size + b" name=" + name + b"\r\n" + yenc_lines(data)
    return block if key == "YENCopen" else block + b"=yend size=" + size + b" crc32=" + crc + b"\r\n"


def filled(path, payload, name, depth=0):
    text = open(path, "rb").read()

    def value(match):
        key = match.group(1).decode()
        word, _, arg = key.partition(":")
        if key == "NAME":
            return name
        if key in ("NUL", "CR"):
            return b"\0" if key == "NUL" else b"\r"
        if key == "WIDE":
            return b"X" * 70000
        if key == "RAW":
            return payload
        if key == "B64":
            return b64_lines(payload)
        if key == "B64fold":
            return b"".join(b" " + line + b"\r\n" for line in b64_lines(payload).splitlines())
        if key == "B64x1":
            return b"".join(bytes([c]) + b"\r\n" for c in base64.b64encode(payload))
        if key == "ICS64":
            b64 = base64.b64encode(payload)
            return b"\r\n ".join(b64[i:i + 72] for i in range(0, len(b64), 72)) + b"\r\n"
        if key == "UU":
            return b"".join(binascii.b2a_uu(payload[i:i + 45], backtick=True).rstrip(b"\n") + b"\r\n"
                            for i in range(0, len(payload), 45)) + b"`\r\n"
        if key == "UUtail":
            return b"".join(binascii.b2a_uu(payload[i:i + 45], backtick=True).rstrip(b"\n") + b" sent as it was\r\n"
                            for i in range(0, len(payload), 45)) + b"`\r\n"
        if key == "QP":
            return quoted_printable(payload)
        if key in ("HQX", "HQXgaps"):
            return binhex(name, payload, key == "HQXgaps")
        if key == "HQXrsrc":
            return binhex(b"notes.txt", b"Mac text\r\n", False, payload)
        if key == "HQXnotes":
            return binhex(b"notes.txt", b"Mac text\r\n", False)
        if key in ("YENC", "YENCcrc", "YENCopen"):
            return yenc(name, payload, key)
        if word == "TNEF64":
            return b64_lines(make_corpus.tnef([(arg, payload, name.decode("latin-1"))], subject=None))
        if word in ("FILE", "B64", "QP") and depth < 8:
            inner = filled(os.path.join(HERE, arg), payload, name, depth + 1)
            return inner if word == "FILE" else b64_lines(inner) if word == "B64" else quoted_printable(inner)
        return match.group(0)
    return re.sub(rb"\{\{([^}]*)\}\}", value, text)


def main(target):
    os.makedirs(target, exist_ok=True)
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".eml"):
            for tag, payload, file_name in (("clean", b"clean text\r\n", b"eicar.com"), ("eicar", EICAR, b"eicar.com"),
                                            ("script", b"MsgBox 1\r\n", b"update.vbs")):
                with open(os.path.join(target, "%s-%s.eml" % (name[:-4], tag)), "wb") as f:
                    f.write(filled(os.path.join(HERE, name), payload, file_name))
    corpus = os.path.join(HERE, "..", "corpus")
    for name in sorted(os.listdir(corpus)):
        if name.endswith(".eml"):
            with open(os.path.join(corpus, name), "rb") as src, open(os.path.join(target, name), "wb") as f:
                f.write(src.read())


if __name__ == "__main__":
    main(sys.argv[1])
