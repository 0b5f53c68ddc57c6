# The MSRP side of a conference focus for a group chat test: listens on
# host:port, answers every SEND on the connection 200 and logs its body as a
# line "BODY <bytes>"; after the first SEND that carries a body it sends the
# connected side a final delivery report for that message (legs
# sip:a@x 200 and sip:b@x 404).
import re, socket, sys
host, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((host, port)); srv.listen(1)
print("listening", flush=True)
conn, _ = srv.accept()
out = open(log, "ab", buffering=0)
buf = b""
reported = False

def header(msg, name):
    m = re.search(rb"\r\n" + name + rb": *([^\r\n]*)", msg)
    return m.group(1) if m else b""

while True:
    data = conn.recv(65536)
    if not data:
        break
    buf += data
    while True:
        m = re.match(rb"MSRP (\S+) (\S+)", buf)
        if not m:
            break
        end = re.search(rb"\r\n-------" + re.escape(m.group(1)) + rb"[$+#]\r\n", buf)
        if not end:
            break
        msg, buf = buf[:end.end()], buf[end.end():]
        if m.group(2) != b"SEND":
            continue
        tid = m.group(1)
        to_path, from_path = header(msg, b"To-Path"), header(msg, b"From-Path")
        conn.sendall(b"MSRP " + tid + b" 200 OK\r\nTo-Path: " + from_path + b"\r\nFrom-Path: " +
                     to_path + b"\r\n-------" + tid + b"$\r\n")
        head, _, body = msg.partition(b"\r\n\r\n")
        body = body[:body.rfind(b"\r\n-------")] if b"\r\n-------" in body else b""
        if not body:
            continue
        out.write(b"BODY " + body + b"\n")
        if reported:
            continue
        reported = True
        report = (b'<?xml version="1.0"?><final Message-ID="' + header(msg, b"Message-ID") +
                  b'"><leg uri="sip:a@x" status="200"/><leg uri="sip:b@x" status="404"/></final>')
        conn.sendall(b"MSRP fr1 SEND\r\nTo-Path: " + from_path + b"\r\nFrom-Path: " + to_path +
                     b"\r\nMessage-ID: fr1\r\nByte-Range: 1-%d/%d\r\n"
                     b"Content-Type: application/vnd.oma.poc.final-report+xml\r\n\r\n" %
                     (len(report), len(report)) + report + b"\r\n-------fr1$\r\n")
