# An MSRP receiver for the chat tests: listens on host:port, answers every
# SEND 200 on the connection and appends each body to the log as a line
# "BODY <bytes>" and its end-line flag as a line "FLAG <flag>"; "CLOSED"
# once the sender closed the connection. With argv[4] N the N-th SEND that
# carries a body is answered 413 instead; with -1 no SEND is answered.
import socket, sys, re
host, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
refuse_at = int(sys.argv[4]) if len(sys.argv) > 4 else 0
bodies = 0
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((host, port)); srv.listen(1)
print("listening", flush=True)
conn, _ = srv.accept()
buf = b""
out = open(log, "ab", buffering=0)
while True:
    data = conn.recv(65536)
    if not data:
        out.write(b"CLOSED\n")
        break
    buf += data
    while True:
        m = re.match(rb"MSRP (\S+) SEND\r\n", buf)
        if not m:
            if len(buf) > 4 and not buf.startswith(b"MSRP"): buf = b""
            break
        tid = m.group(1)
        end = re.search(rb"\r\n-------" + re.escape(tid) + rb"([$+#])\r\n", buf)
        if not end: break
        msg, buf = buf[:end.end()], buf[end.end():]
        head, _, body = msg[:end.start()].partition(b"\r\n\r\n")
        hdr = dict(l.split(b": ", 1) for l in head.split(b"\r\n")[1:] if b": " in l)
        out.write(b"BODY " + body + b"\n")
        out.write(b"FLAG " + end.group(1) + b"\n")
        bodies += 1 if body else 0
        code = b"413 Too large" if body and bodies == refuse_at else b"200 OK"
        if refuse_at < 0: continue
        conn.sendall(b"MSRP " + tid + b" " + code + b"\r\nTo-Path: " + hdr[b"From-Path"] + b"\r\nFrom-Path: " + hdr[b"To-Path"] + b"\r\n-------" + tid + b"$\r\n")
