# An MSRP file sender for the file-transfer tests: listens on host:port,
# answers the binding SEND of the side that connects, then sends it the body
# (the bytes of argv[4], repeated argv[5] times) as one SEND with Byte-Range
# 1-N/N and logs the status of each response as a line "STATUS <code>".
# With argv[6] "cut" it sends only the first half with '+' and drops the
# connection, as a sender that dies mid-file; with "again", once the file's
# response came, the body once more as a message of its own.
import re, socket, sys
host, port, log, body = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4].encode()
body *= int(sys.argv[5])
mode = sys.argv[6] if len(sys.argv) > 6 else ""
cut = mode == "cut"
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((host, port)); srv.listen(1)
print("listening", flush=True)
out = open(log, "ab", buffering=0)

def send_file(conn, hdr, tid, mid, part, n, flag):
    conn.sendall(b"MSRP " + tid + b" SEND\r\nTo-Path: " + hdr[b"From-Path"] + b"\r\nFrom-Path: " +
                 hdr[b"To-Path"] + b"\r\nMessage-ID: " + mid + b"\r\nByte-Range: 1-%d/%d\r\n"
                 b"Content-Type: text/plain\r\n\r\n" % (len(part), n) + part +
                 b"\r\n-------" + tid + flag + b"\r\n")

def message(buf):
    m = re.match(rb"MSRP (\S+) (\S+)", buf)
    if not m: return None, buf
    end = re.search(rb"\r\n-------" + re.escape(m.group(1)) + rb"[$+#]\r\n", buf)
    if not end: return None, buf
    return buf[:end.end()], buf[end.end():]

while True:
    conn, _ = srv.accept()
    buf, sent = b"", False
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            break
        if not data: break
        buf += data
        while True:
            msg, buf = message(buf)
            if msg is None: break
            first = msg.split(b"\r\n", 1)[0].split(b" ")
            hdr = dict(l.split(b": ", 1) for l in msg.split(b"\r\n")[1:] if b": " in l)
            if first[2] == b"SEND":
                conn.sendall(b"MSRP " + first[1] + b" 200 OK\r\nTo-Path: " + hdr[b"From-Path"] +
                             b"\r\nFrom-Path: " + hdr[b"To-Path"] + b"\r\n-------" + first[1] + b"$\r\n")
                if not sent:
                    sent = True
                    n = len(body)
                    part, flag = (body[:n // 2], b"+") if cut else (body, b"$")
                    path = hdr
                    send_file(conn, hdr, b"f1", b"file1", part, n, flag)
                    if cut:
                        conn.close()
                        break
            else:
                out.write(b"STATUS " + first[2] + b"\n")
                if mode == "again" and first[1] == b"f1":
                    send_file(conn, path, b"f2", b"file2", body, len(body), b"$")
    conn.close()
