#!/usr/bin/env python3
"""Pulls the seven UDVM bytecodes out of the algorithm description (a
markdown file given as the first argument) into bytecodes/<name>.hex, and
refuses to write any whose SHA-256 differs from the pinned value."""
import hashlib
import pathlib
import re
import sys

# Section heading word, variant label, file name, length, SHA-256.
WANTED = [
    ("LZSS algorithm", "stateless", "lzss-stateless", 101,
     "7fecbbd2edd5570bca507e1bd63b1aa95e375131b78d28c318e64d6b00b3efab"),
    ("LZSS algorithm", "stateful", "lzss-stateful", 221,
     "a2a72190f8ab9429d29c37e13aa40ba55ba475883cc83c187d32c8795e866df2"),
    ("Cold-start LZSS algorithm", "", "cold-start-lzss", 127,
     "cd847b515b0f6d2fbd123d143451ba840891ee944412dbdbc246b22291349cae"),
    ("DEFLATE algorithm", "stateless", "deflate-stateless", 300,
     "94fdfa8506eb97f279c68bcdd603e863c6b2ecd18107198ecd5cfed861ab6279"),
    ("DEFLATE algorithm", "stateful", "deflate-stateful", 425,
     "5aefd300a43c763a1e13ea492bee76f736dbf3bac328e3638232e4adac53f91e"),
    ("LZW algorithm", "stateless", "lzw-stateless", 210,
     "f2af3fbc0119fcc4b68eeef94dbc15e53d5270473f9857bc4dc8d185295d961f"),
    ("LZW algorithm", "stateful", "lzw-stateful", 352,
     "5aae85da2efd33ad283d0b273ad093ad611729f02c46891e0c79b87b3d54289d"),
]


def sections(text):
    parts = re.split(r"^# .*?: ", text, flags=re.M)
    return {p.split("\n", 1)[0].strip(): p for p in parts[1:]}


def table_after(section, label):
    start = section.index("*Bytecode" + (", " + label + " variant" if label else ""))
    rows = []
    for line in section[start:].split("\n")[1:]:
        m = re.match(r"^\| (\d+) \| ([0-9a-f ]+) \|$", line.strip())
        if m:
            rows.append(m.group(2))
        elif rows and not line.startswith("|"):
            break
    return bytes.fromhex(" ".join(rows))


def main():
    text = pathlib.Path(sys.argv[1]).read_text()
    by_title = sections(text)
    out = pathlib.Path(__file__).parent / "bytecodes"
    out.mkdir(exist_ok=True)
    failed = False
    for title, label, name, length, digest in WANTED:
        code = table_after(by_title[title], label)
        got = hashlib.sha256(code).hexdigest()
        if len(code) != length or got != digest:
            print(f"{name}: {len(code)} bytes, sha256 {got}: MISMATCH")
            failed = True
            continue
        (out / f"{name}.hex").write_text(code.hex() + "\n")
        print(f"{name}: {length} bytes, sha256 ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
