#!/usr/bin/env python3
"""Test oracle: decodes every leaf part of a message with Python's email
package and prints, after a line "@ <file>" for each file, one line per part: "T <hex>" for text (compared by lines,
trailing blanks and line-end style left out) or "B <hex>" for bytes compared
exactly."""
import email, email.policy, sys

for path in sys.argv[1:]:
    print("@", path)
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    for part in msg.walk():
        if part.is_multipart() or part.get_content_type() == "message/rfc822":
            continue
        data = part.get_payload(decode=True) or b""
        text = part.get_content_maintype() == "text" and not part.get_filename()
        text = text or part.get("Content-Transfer-Encoding", "").strip().lower() == "quoted-printable"
        print("T" if text else "B", data.hex())
