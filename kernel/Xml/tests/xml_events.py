"""Reference event list of an XML document, for the reader's tests.

Prints one line per event, texts as hexadecimal UTF-8: "S name [attr=value ...]",
"E name", "T text" (each run of text between two tags, whole), or
"ERROR line column" when the document is not well-formed.
"""
import sys
import xml.parsers.expat


def hexed(text):
    return text.encode("utf-8").hex()


def main(path):
    parser = xml.parsers.expat.ParserCreate()
    parser.ordered_attributes = True
    events = []
    pending = []

    def flush():
        if pending:
            events.append("T " + hexed("".join(pending)))
            pending.clear()

    def start(name, attrs):
        flush()
        pairs = [hexed(attrs[i]) + "=" + hexed(attrs[i + 1]) for i in range(0, len(attrs), 2)]
        events.append(" ".join(["S", hexed(name)] + pairs))

    def end(name):
        flush()
        events.append("E " + hexed(name))

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = pending.append
    with open(path, "rb") as document:
        data = document.read()
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as error:
        print("ERROR %d %d" % (error.lineno, error.offset))
        return
    print("\n".join(events))


if __name__ == "__main__":
    main(sys.argv[1])
