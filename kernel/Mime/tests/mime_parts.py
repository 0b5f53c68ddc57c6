"""Reference split of a multipart message, for the multipart parser's tests.

Reads a message file (headers, empty line, multipart body) and prints:
"CT <hex>" the message's Content-Type value, "AT <n>" the body's offset in
the file, then for every part "P", one "H <hex name> <hex value>" per header
line (folds removed with their first blank, except in Subject and
Content-Description), and either "B <hex bytes>", "M" before the nested parts
of a multipart part followed by "/M", or "X" for an encapsulated message.
"""
import email
import email.policy
import re
import sys


def unfolded(name, value):
    if name.lower() in ("subject", "content-description"):
        return value
    return re.sub(r"\r?\n[ \t]", "", value)


def hexed(text):
    return text.encode("utf-8", "surrogateescape").hex()


def show(part, out):
    for name, value in part.items():
        out.append("H %s %s" % (hexed(name), hexed(unfolded(name, value))))
    if part.get_content_maintype() == "message":
        out.append("X")
    elif part.is_multipart():
        out.append("M")
        for inner in part.get_payload():
            out.append("P")
            show(inner, out)
        out.append("/M")
    else:
        out.append("B " + part.get_payload(decode=False).encode("ascii", "surrogateescape").hex())


def main(path):
    with open(path, "rb") as message_file:
        data = message_file.read()
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    ends = [m.end() for m in re.finditer(rb"\r?\n\r?\n", data)]
    out = ["CT " + hexed(message["Content-Type"]), "AT %d" % ends[0]]
    for part in message.get_payload():
        out.append("P")
        show(part, out)
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
