# The focus of a group-chat test over UDP on host:port: answers ACK with
# nothing and BYE and every SUBSCRIBE with 200; after the first SUBSCRIBE
# it notifies each document given (one per argument file) in turn, the next
# one once the previous has its answer. The log gets one line per request
# ("SUBSCRIBE expires=N", "BYE", ...) and per answer to a NOTIFY
# ("answer CODE"). An argument "wait:PATH" among the documents holds the
# next one back until the file PATH exists (a test's step).
import os, random, re, socket, sys, threading, time
host, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
documents = [path if path.startswith("wait:") else open(path).read() for path in sys.argv[4:]]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((host, port))
out = open(log, "a", buffering=1)
print("listening", flush=True)

def parse(data):
    head, _, body = data.decode("utf-8", "replace").partition("\r\n\r\n")
    lines = head.split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return lines[0], headers, body

def answer(start, headers, to_tag, address):
    to = headers["to"][0] + ("" if "tag=" in headers["to"][0] else ";tag=" + to_tag)
    text = "SIP/2.0 200 OK\r\n"
    text += "".join("Via: %s\r\n" % v for v in headers["via"])
    text += "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n" % (
        headers["from"][0], to, headers["call-id"][0], headers["cseq"][0])
    text += "Contact: <sip:conf@%s:%d>;isfocus\r\nExpires: %s\r\nContent-Length: 0\r\n\r\n" % (
        host, port, headers.get("expires", ["0"])[0])
    sock.sendto(text.encode(), address)

dialog = {}
def wait_then_notify(path):
    while not os.path.exists(path):
        time.sleep(0.05)
    notify()

def notify():
    body = documents.pop(0)
    if body.startswith("wait:"):
        threading.Thread(target=wait_then_notify, args=(body[5:],), daemon=True).start()
        return
    dialog["cseq"] += 1
    text = ("NOTIFY %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK%d\r\n"
            "From: %s;tag=focus\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d NOTIFY\r\n"
            "Contact: <sip:conf@%s:%d>;isfocus\r\nMax-Forwards: 70\r\nEvent: conference\r\n"
            "Subscription-State: active;expires=3600\r\n"
            "Content-Type: application/conference-info+xml\r\nContent-Length: %d\r\n\r\n%s") % (
        dialog["target"], host, port, random.randrange(1 << 30), dialog["to"], dialog["from"],
        dialog["call-id"], dialog["cseq"], host, port, len(body.encode()), body)
    sock.sendto(text.encode(), dialog["address"])

while True:
    data, address = sock.recvfrom(65536)
    start, headers, body = parse(data)
    if start.startswith("SIP/2.0"):
        out.write("answer %s\n" % start.split()[1])
        if documents: notify()
        continue
    method = start.split()[0]
    if method == "ACK":
        out.write("ACK\n")
        continue
    if method == "SUBSCRIBE":
        out.write("SUBSCRIBE expires=%s event=%s\n" % (headers.get("expires", ["-"])[0],
                                                       headers.get("event", ["-"])[0]))
    else:
        out.write(method + "\n")
    answer(start, headers, "focus", address)
    if method == "SUBSCRIBE" and "cseq" not in dialog:
        contact = headers["contact"][0]
        target = contact[contact.find("<") + 1:contact.find(">")]
        where = re.search(r"^sips?:(?:[^@]*@)?([^:;>]+)(?::(\d+))?", target)
        address = (where.group(1), int(where.group(2) or 5060))  # ours, not the proxy's
        dialog.update({"target": target,
                       "to": headers["to"][0].split(";tag=")[0], "from": headers["from"][0],
                       "call-id": headers["call-id"][0], "cseq": 0, "address": address})
        notify()
