#!/usr/bin/env python3
"""Writes the splitter's fixture corpus: real-shaped messages as an SMTP
server leaves them in its spool (envelope line, header, body, dot-stuffed
like the stream after DATA; CR LF unless a message tests LF-only mail).
Deterministic: run it again to get the same files."""
import base64, io, os, quopri, struct, zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = "X-Really-To: <bob@example.com>\n"


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("latin-1")


def b64(data):
    s = base64.b64encode(data).decode()
    return "\n".join(s[i:i + 76] for i in range(0, len(s), 76))


BINARY = bytes(range(256)) + b"\x00\x1a\r\n\x1a end of binary \x00"


def tnef(files, subject="Quarterly figures"):
    """A TNEF stream: the subject (when given), then per file (title, data
    and, as a third item, its MAPI long file name) its attributes."""
    def attr(level, ident, data):
        return struct.pack("<BII", level, ident, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)
    out = struct.pack("<IH", 0x223E9F78, 0x0101)
    out += attr(1, 0x00089006, b"\x01\x00\x00\x00")          # version
    if subject:
        out += attr(1, 0x00018004, subject.encode() + b"\x00")  # subject
    for name, data, *long_name in files:
        out += attr(2, 0x00069002, b"\x01\x00\x00\x00\x00\x00\x00\x00")  # attach rendering
        out += attr(2, 0x00018010, name.encode() + b"\x00")  # title
        out += attr(2, 0x0006800F, data)                     # data
        if long_name:
            utf16 = (long_name[0] + "\0").encode("utf-16-le")
            props = struct.pack("<IIII", 1, (0x3707 << 16) | 0x001F, 1, len(utf16)) + utf16  # PR_ATTACH_LONG_FILENAME
            props += b"\0" * (-len(props) % 4)
            out += attr(2, 0x00069005, props)                # MAPI properties
    return out


def zipped(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            z.writestr(info, data)
    return buf.getvalue()


BH_ALPHA = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"


def crc16(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def binhex_lines(name, data, rsrc=b""):
    """The data lines of a BinHex 4.0 file named `name` holding `data` (and
    `rsrc` in its resource fork): 64 characters each, from the opening ":"
    to the closing one."""
    hdr = bytes([len(name)]) + name.encode() + b"\x00" + b"TEXTMPS " + b"\x00\x00"
    hdr += struct.pack(">II", len(data), len(rsrc))
    body = hdr + struct.pack(">H", crc16(hdr))
    body += data + struct.pack(">H", crc16(data))
    body += rsrc + struct.pack(">H", crc16(rsrc))
    raw = body.replace(b"\x90", b"\x90\x00")  # run-length marker escaped
    bits, nbits, chars = 0, 0, bytearray()
    for b in raw:
        bits = (bits << 8) | b
        nbits += 8
        while nbits >= 6:
            nbits -= 6
            chars.append(BH_ALPHA[(bits >> nbits) & 63])
    if nbits:
        chars.append(BH_ALPHA[(bits << (6 - nbits)) & 63])
    text = b":" + bytes(chars) + b":"
    return [text[i:i + 64] for i in range(0, len(text), 64)]


def binhex(name, data):
    lines = binhex_lines(name, data)
    return ("(This file must be converted with BinHex 4.0)\n" + "\n".join(l.decode() for l in lines) + "\n")


def uu(name, data):
    lines = ["begin 644 " + name]
    for i in range(0, len(data), 45):
        chunk = data[i:i + 45]
        line = chr(32 + len(chunk))
        chunk += b"\x00" * (-len(chunk) % 3)
        for j in range(0, len(chunk), 3):
            v = (chunk[j] << 16) | (chunk[j + 1] << 8) | chunk[j + 2]
            for s in (18, 12, 6, 0):
                c = (v >> s) & 63
                line += "`" if c == 0 else chr(32 + c)
        lines.append(line)
    lines += ["`", "end"]
    return "\n".join(lines) + "\n"


def head(subject, extra):
    return (ENV + "Return-Path: <alice@sender.example>\nFrom: Alice <alice@sender.example>\n"
            "To: bob@example.com\nSubject: " + subject + "\nDate: Mon, 6 Jan 2020 10:00:00 +0000\n"
            "Message-ID: <" + subject.replace(" ", ".") + "@sender.example>\nMIME-Version: 1.0\n" + extra)


MESSAGES = {}

MESSAGES["plain"] = crlf(head("plain note", "Content-Type: text/plain; charset=us-ascii\n") +
                         "\nHello Bob,\n\nthe meeting moved to Tuesday.\n\nAlice\n")

MESSAGES["mixed_base64"] = crlf(head("report attached",
    'Content-Type: multipart/mixed; boundary="=_outer_1"\n') +
    "\nThis is a multi-part message in MIME format.\n\n--=_outer_1\n"
    "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n"
    "See the report.\n\n--=_outer_1\n"
    'Content-Type: application/pdf; name="report.pdf"\nContent-Transfer-Encoding: base64\n'
    'Content-Disposition: attachment; filename="report.pdf"\n\n' + b64(BINARY) +
    "\n\n--=_outer_1--\n\nepilogue text\n")

HTML = "<html><body><p>Caf=E9 menu</p></body></html>"
MESSAGES["nested_alternative"] = crlf(head("nested alternative",
    "Content-Type: multipart/mixed;\n\tboundary=\"mix-1\"\n") +
    "\n--mix-1\nContent-Type: multipart/alternative; boundary=\"alt-2\"\n\n"
    "--alt-2\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
    "Caf=E9 menu, long line that is soft=\n broken here.\n\n"
    "--alt-2\nContent-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
    + HTML + "\n--alt-2--\n\n--mix-1\n"
    'Content-Type: text/plain; name="notes.txt"\nContent-Transfer-Encoding: quoted-printable\n'
    'Content-Disposition: attachment; filename="notes.txt"\n\n'
    "line one=\nline one continued\nsum =3D 42\n\n--mix-1--\n")

INNER = ("From: Carol <carol@inner.example>\nTo: alice@sender.example\nSubject: original\n"
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"inner-3\"\n\n"
         "--inner-3\nContent-Type: text/plain\n\nforwarded text\n\n--inner-3\n"
         "Content-Type: application/octet-stream; name=\"tool.exe\"\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"tool.exe\"\n\n" + b64(b"MZ" + bytes(range(200))) +
         "\n--inner-3--\n")
MESSAGES["forwarded_rfc822"] = crlf(head("forwarded mail",
    "Content-Type: multipart/mixed; boundary=\"fwd-1\"\n") +
    "\n--fwd-1\nContent-Type: text/plain\n\nForwarding this.\n\n--fwd-1\n"
    "Content-Type: message/rfc822\nContent-Disposition: attachment; filename=\"original.eml\"\n\n"
    + INNER + "\n--fwd-1--\n")

UU_DATA = b"uuencoded payload\x00\x01\x02" * 7
MESSAGES["uuencoded"] = crlf(head("uu file", "") + "\nHere is the file:\n\n" + uu("data.bin", UU_DATA) +
                             "\nregards\n")

BH_DATA = b"BinHex payload line\n" * 5 + b"\x90\x90\x00\xff"
MESSAGES["binhex"] = crlf(head("mac file", "") + "\nA Mac file follows.\n\n" + binhex("mac.txt", BH_DATA) +
                          "\n")

TNEF = tnef([("budget.xls", b"XLS-DATA" * 20), ("notes.txt", b"plain notes\r\n")])
MESSAGES["tnef"] = crlf(head("winmail", "Content-Type: multipart/mixed; boundary=\"tn-1\"\n") +
    "\n--tn-1\nContent-Type: text/plain\n\nSee attached.\n\n--tn-1\n"
    "Content-Type: application/ms-tnef; name=\"winmail.dat\"\nContent-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"winmail.dat\"\n\n" + b64(TNEF) + "\n--tn-1--\n")

ZIP = zipped([("readme.txt", b"zip member one\r\n"), ("data.bin", bytes(range(64)) * 4)])
MESSAGES["zip"] = crlf(head("archive", "Content-Type: multipart/mixed; boundary=\"zz\"\n") +
    "\n--zz\nContent-Type: text/plain\n\nArchive attached.\n--zz\n"
    "Content-Type: application/zip; name=\"files.zip\"\nContent-Transfer-Encoding: base64\n\n" + b64(ZIP) +
    "\n--zz--\n")

MESSAGES["broken_boundaries"] = crlf(head("broken boundaries",
    "Content-Type: multipart/mixed; boundary=\"brk\"\n") +
    "\npreamble text\n---brk\nContent-Type: text/plain\n\nfirst part\n"
    "--brk--\nContent-Type: application/octet-stream; name=\"late.bin\"\nContent-Transfer-Encoding: base64\n\n"
    + b64(b"late part bytes") + "\n-brk\nContent-Type: text/plain; name=\"third.txt\"\n\nthird part\n--brk--\n")

MESSAGES["missing_final"] = crlf(head("cut short", "Content-Type: multipart/mixed; boundary=\"cut\"\n") +
    "\n--cut\nContent-Type: text/plain\n\nbody text\n--cut\n"
    "Content-Type: image/gif; name=\"pic.gif\"\nContent-Transfer-Encoding: base64\n\n" +
    b64(b"GIF89a" + bytes(range(100))) + "\n")

MESSAGES["headers_8bit"] = (head("Gr\xfc\xdfe aus K\xf6ln",
    "Content-Type: multipart/mixed; boundary=\"8b\"\n") +
    "\n--8b\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
    "Gr\xfc\xdfe!\n--8b\nContent-Type: application/octet-stream;\n name=\"=?iso-8859-1?Q?Pr=FCfung.doc?=\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment;\n filename*=iso-8859-1''Pr%FCfung%20neu.doc\n\n" +
    b64(b"DOC" * 30) + "\n--8b--\n").replace("\n", "\r\n").encode("latin-1")

# LF-only mail with an undecoded (8bit) attachment holding every awkward byte.
RAW = b"line with trailing blanks   \nbare CR\rinside\nNUL\x00 and Ctrl-Z \x1a byte\n\n\nlast"
MESSAGES["binary_8bit_lf"] = (head("raw bytes", "Content-Type: multipart/mixed; boundary=\"raw\"\n") +
    "\n--raw\nContent-Type: text/plain\n\nbody\n--raw\n"
    "Content-Type: application/octet-stream; name=\"raw.dat\"\nContent-Transfer-Encoding: 8bit\n\n"
    ).encode("latin-1") + RAW + b"\n--raw--\n"

def stuffed(data):
    """The message as the stream after DATA: a line that begins with "."
    has that dot doubled."""
    out = b"." + data if data.startswith(b".") else data
    return out.replace(b"\n.", b"\n..")


if __name__ == "__main__":
    for name, data in MESSAGES.items():
        with open(os.path.join(HERE, name + ".eml"), "wb") as f:
            f.write(stuffed(data))
