#!/usr/bin/env python3
"""Test oracle for rebuilt mail: reads pairs of files (original, rebuilt)
given as arguments and checks with Python's email package, as a mail program
reads them, that the rebuilt message is the original less exactly N leaf
parts, where N follows each pair as a third argument: the same header fields
(names and raw values, in order), the same preamble and epilogue of every
multipart, and the same leaf parts (their header fields and undecoded
payloads) less N of them. Prints one line per triple, "ok" or what
differs; exits 1 when any triple differs."""
import email, email.policy, sys


def load(path):
    with open(path, "rb") as f:
        return email.message_from_bytes(f.read(), policy=email.policy.compat32)


def leaves(msg):
    out = []
    for part in msg.walk():
        if not part.is_multipart():
            out.append((part.items(), part.get_payload()))
    return out


def containers(msg):
    return [(p.get_content_type(), p.items() if p is not msg else None, p.preamble, p.epilogue)
            for p in msg.walk() if p.is_multipart()]


def compare(original, rebuilt, removed):
    a, b = load(original), load(rebuilt)
    if a.items() != b.items():
        return "header fields differ: %r / %r" % (a.items(), b.items())
    ca, cb = containers(a), containers(b)
    if ca != cb:
        return "multipart structure, preamble or epilogue differs: %r / %r" % (ca, cb)
    la, lb = leaves(a), leaves(b)
    if len(la) - removed != len(lb):
        return "%d leaf parts, %d expected" % (len(lb), len(la) - removed)
    # The rebuilt leaves are the original ones with `removed` of them left out.
    i = j = 0
    skipped = 0
    while i < len(la) and j < len(lb):
        if la[i] == lb[j]:
            i += 1
            j += 1
        elif skipped < removed:
            i += 1
            skipped += 1
        else:
            return "leaf %d differs: %r / %r" % (j, la[i], lb[j])
    return "ok"


def main(args):
    bad = False
    for k in range(0, len(args), 3):
        result = compare(args[k], args[k + 1], int(args[k + 2]))
        print(result)
        bad |= result != "ok"
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
