#!/usr/bin/python3
"""Reads one mail as a mail program does (Python's email package) and says
what it shows, for the tests of what the programs mail.

    mailparts.py MAIL OUTDIR

Prints the decoded subject ("subject<TAB>text"), then one line per part:
"part<TAB>content type<TAB>disposition<TAB>file name<TAB>transfer encoding"
(multipart containers as "multipart<TAB>content type"), and every defect
the reader found ("defect<TAB>text"). Each leaf part's decoded bytes go to
OUTDIR, under its file name, or "text-<n>" for a part without one.
"""
import email
import email.policy
import os
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = sys.argv[2]
    lines = ["subject\t" + str(msg["subject"])]
    texts = 0
    for part in msg.walk():
        lines += ["defect\t" + type(d).__name__ for d in part.defects]
        if part.is_multipart():
            lines.append("multipart\t" + part.get_content_type())
            continue
        name = part.get_filename() or ""
        lines.append("\t".join(["part", part.get_content_type(), part.get_content_disposition() or "", name,
                                part.get("Content-Transfer-Encoding", "")]))
        if not name:
            texts += 1
            name = "text-%d" % texts
        with open(os.path.join(out, os.path.basename(name)), "wb") as f:
            f.write(part.get_payload(decode=True) or b"")
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
