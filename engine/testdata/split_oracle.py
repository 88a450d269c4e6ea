#!/usr/bin/env python3
"""Oracle of the splitter's differential fuzzing: Python's email package
reads each message as a mail program would.

Messages arrive on stdin, each as an 8-byte big-endian length and its
bytes. For each, one line per leaf part with content, then "END":
    <A|T> <B|Q|R> <name as hex or -> <decoded payload as hex>
A: shown as an attachment (a file name, an "attachment" disposition, or a
type that is not text, multipart or message); T: text. B: base64, Q:
quoted-printable, b: base64 Python gave up on (its payload comes back
undecoded), U: an encoding field that names base64, quoted-printable
or uuencode in other words than Python reads (Python leaves such a part
undecoded), R: anything else. "ERR" when Python fails on it."""
import email
import email.policy
import sys

out = sys.stdout.buffer
inp = sys.stdin.buffer


def describe(data):
    lines = []
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        if not isinstance(payload, bytes) or not payload:
            continue
        name = part.get_filename()
        disposition = part.get_content_disposition()
        attachment = (name is not None or disposition == "attachment"
                      or part.get_content_maintype() not in ("text", "multipart", "message"))
        cte = str(part.get("content-transfer-encoding", "")).lower()  # as Python compares it
        kind = "B" if cte == "base64" else "Q" if cte == "quoted-printable" else "R"
        if kind == "R" and cte not in ("x-uuencode", "uuencode", "uue", "x-uue") and any(
                word in cte for word in ("base64", "quoted-printable", "uue")):
            kind = "U"
        if kind == "B":
            raw = part.get_payload(decode=False)
            if isinstance(raw, str) and payload == b"".join(
                    raw.encode("ascii", "surrogateescape").splitlines()):
                kind = "b"  # base64 Python gave up on
        shown = "-" if name is None else name.encode("utf-8", "surrogatepass").hex()
        if shown == "":
            shown = "-"
        lines.append("%s %s %s %s" % ("A" if attachment else "T", kind, shown, payload.hex()))
    return lines


while True:
    head = inp.read(8)
    if len(head) < 8:
        break
    data = inp.read(int.from_bytes(head, "big"))
    try:
        lines = describe(data)
    except Exception:  # noqa: BLE001 - any failure is reported as such
        lines = ["ERR"]
    out.write(("\n".join(lines + ["END"]) + "\n").encode("ascii"))
    out.flush()
