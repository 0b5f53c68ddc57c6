#!/usr/bin/python3
"""A plain SIP messaging client written from the RFCs alone: RFC 3261 (SIP
over UDP, Digest with qop=auth as RFC 2617 has it), RFC 3428 (MESSAGE),
RFC 3862 (CPIM), RFC 5438 (IMDN), RFC 5627 (GRUU) and RFC 1950/1951
(deflate). It takes the liberties such clients take:
  - header names in the case it likes ("cseq", "CALL-ID", "content-type")
    and CPIM header names too ("datetime", "IMDN.MESSAGE-ID");
  - its IMDNs go compressed, Content-Encoding: deflate;
  - its texts come in the charset it is told (ISO-8859-1 ...) or as HTML;
  - its Contact in requests is its GRUU (gr= parameter);
  - it has no MSRP: every INVITE is answered 488 Not Acceptable Here.
It is strict about what it reads from us: every message/cpim body must
spell its headers as RFC 3862 and RFC 5438 write them ("Content-Type",
"DateTime", "imdn.Message-ID" under the NS it declares); a break is a
VIOLATION event line.

It registers (--session USER) at the registrar (--address HOST:PORT) for
the domain ostrel.test with the password "pw", listening on a UDP port the
kernel hands out on the registrar's host. Like the strict MSRP peer it
takes one command line on DIR/control and writes event lines to
DIR/events:
  REGISTERED code
  MESSAGE from inner-type text-hex imdn-id|- ask|-   (each MESSAGE; 200 answered)
  IMDN from message-id disposition status            (each notification received)
  INVITE refused 488
  OPTIONS answered                                   (200 with Allow and Accept, no feature tags
                                                      unless `claim` named some; Accept: text/plain
                                                      alone once `refuse cpim`)
  RESPONSE method code [accept-encoding=value] [accept=value]
                                                     (each final answer to its requests)
  MESSAGE refused code content-type                  (a MESSAGE answered as `refuse` set)
  METHOD held                                        (a request kept unanswered as `hold` set)
  VIOLATION text
Commands:
  send TO TEXT-HEX [ask] [type=T]
                               a CPIM message (ask: positive-delivery, display) wrapping
                               the bytes as type T (text/plain;charset=utf-8): "ok <id>"
  plain TO TEXT-HEX [coding=C] [type=T]
                               a MESSAGE of type T (text/plain), its body under coding C as
                               named (deflate compressed, any other name left as it is)
  imdn TO ID disposition [from=URI]  a notification about ID, deflated; from another party when given
  displayed ID                 the display notification about received message ID, to its sender
  refuse cpim|CODE|none        from now on: message/cpim MESSAGEs answered 415 with Accept:
                               text/plain (a client that reads no CPIM); every MESSAGE answered
                               CODE (404, 480 ...); or all taken again
  hold METHOD                  from now on: METHOD requests (OPTIONS, INVITE ...) kept
                               unanswered, an INVITE with 100 Trying, their repetitions dropped
  release METHOD               the kept ones answered as usual, and later ones again at once
  claim chat|ft|chat,ft        from now on: OPTIONS answers name these RCS services in their
                               Contact's feature tags (RFC 3840), though INVITEs are still
                               refused: a client that claims more than it takes
"""
import argparse
import hashlib
import os
import random
import re
import socket
import threading
import time
import zlib

DOMAIN = "ostrel.test"
PASSWORD = "pw"
IMDN_URN = "urn:ietf:params:imdn"
LOCK = threading.Lock()


def new_token(n=16):
    return "".join(random.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(n))


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


class Message:
    """A SIP message as read: start line, headers by lower-case name (compact forms expanded)."""
    COMPACT = {"i": "call-id", "m": "contact", "e": "content-encoding", "l": "content-length",
               "c": "content-type", "f": "from", "t": "to", "v": "via", "k": "supported"}

    def __init__(self, data):
        head, _, self.body = data.partition(b"\r\n\r\n")
        lines = head.decode("utf-8", "replace").split("\r\n")
        self.start = lines[0]
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            name = name.strip().lower()
            self.headers.setdefault(self.COMPACT.get(name, name), []).append(value.strip())
        length = int(self.header("content-length") or len(self.body))
        self.body = self.body[:length]

    def header(self, name):
        values = self.headers.get(name)
        return values[0] if values else None

    def is_request(self):
        return not self.start.startswith("SIP/2.0")

    def method(self):
        return self.start.split(" ")[0] if self.is_request() else self.header("cseq").split()[1]

    def code(self):
        return int(self.start.split(" ")[1])


def uri_of(value):
    m = re.search(r"<([^>]*)>", value)
    return (m.group(1) if m else value.split(";")[0]).strip()


class Peer:
    def __init__(self, directory, registrar, user):
        self.dir = directory
        self.registrar = registrar
        self.user = user
        self.aor = "sip:%s@%s" % (user, DOMAIN)
        self.instance = "urn:uuid:%s" % new_token(32)
        self.gruu = "%s;gr=%s" % (self.aor, self.instance)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((registrar[0], 0))
        self.port = self.sock.getsockname()[1]
        self.events = open(os.path.join(directory, "events"), "ab", buffering=0)
        self.cseq = 1
        self.call_id = new_token() + "@" + registrar[0]
        self.received = {}  # imdn-id -> sender URI, for display notifications
        self.last_register = ""  # the authorization of the last REGISTER
        self.refusal = "none"  # what `refuse` set
        self.holding = {}  # method -> {(call-id, cseq): request} kept unanswered by `hold`
        self.claimed = []  # the RCS services `claim` named

    def event(self, text):
        with LOCK:
            self.events.write(text.encode("utf-8", "replace") + b"\n")

    def send(self, text, body=b""):
        data = text.encode("utf-8") + b"content-length: %d\r\n\r\n" % len(body) + body
        self.sock.sendto(data, self.registrar)

    def via(self):
        return "via: SIP/2.0/UDP %s:%d;rport;branch=z9hG4bK%s\r\n" % (self.registrar[0], self.port, new_token())

    # ---- requests ---------------------------------------------------------------------------

    def request(self, method, target, extra, body=b"", sender=None, call_id=None):
        with LOCK:
            self.cseq += 1
            cseq = self.cseq
        call_id = call_id or new_token() + "@" + self.registrar[0]
        text = ("%s %s SIP/2.0\r\n" % (method, target) + self.via() + "MAX-FORWARDS: 70\r\n"
                "from: <%s>;tag=%s\r\nTO: <%s>\r\nCall-Id: %s\r\ncseq: %d %s\r\n" %
                (sender or self.aor, new_token(8), target, call_id, cseq, method) +
                "contact: <%s>\r\nuser-agent: plain-peer/1.0\r\n" % self.gruu + extra)
        self.send(text, body)

    def register(self, authorization=""):
        contact = '<sip:%s@%s:%d;transport=udp>;+sip.instance="<%s>";expires=600' % (
            self.user, self.registrar[0], self.port, self.instance)
        with LOCK:
            self.cseq += 1
            cseq = self.cseq
        text = ("REGISTER sip:%s SIP/2.0\r\n" % DOMAIN + self.via() + "max-forwards: 70\r\n"
                "FROM: <%s>;tag=%s\r\nto: <%s>\r\ncall-id: %s\r\nCSEQ: %d REGISTER\r\n"
                "CONTACT: %s\r\nsupported: gruu\r\n%s" %
                (self.aor, new_token(8), self.aor, self.call_id, cseq, contact, authorization))
        self.send(text)

    def digest(self, challenge, method, uri):
        fields = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
        cnonce, nc = new_token(), "00000001"
        ha1 = hashlib.md5(("%s:%s:%s" % (self.user, fields["realm"], PASSWORD)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
        response = hashlib.md5(("%s:%s:%s:%s:auth:%s" % (ha1, fields["nonce"], nc, cnonce, ha2)).encode()).hexdigest()
        return ('authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", '
                'response="%s", algorithm=MD5, qop=auth, nc=%s, cnonce="%s"\r\n' %
                (self.user, fields["realm"], fields["nonce"], uri, response, nc, cnonce))

    def cpim(self, to, inner_type, text, extra_lines, disposition=""):
        """An envelope as RFC 3862 has it, header names spelt as this client likes."""
        return ("from: <%s>\r\nto: <%s>\r\ndatetime: %s\r\nns: imdn <%s>\r\n%s\r\n"
                "content-type: %s\r\n%s\r\n" % (self.aor, to, now_text(), IMDN_URN, extra_lines,
                                                 inner_type, disposition)).encode() + text

    def imdn(self, to, message_id, disposition, sender=None):
        status, element = {"delivery": ("delivered", "delivery-notification"),
                           "display": ("displayed", "display-notification")}[disposition]
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<imdn xmlns="urn:ietf:params:xml:ns:imdn">'
                    "<message-id>%s</message-id><datetime>%s</datetime><recipient-uri>%s</recipient-uri>"
                    "<%s><status><%s/></status></%s></imdn>" %
                    (message_id, now_text(), self.aor, element, status, element)).encode()
        body = self.cpim(to, "message/imdn+xml", document, "IMDN.MESSAGE-ID: %s\r\n" % new_token(),
                         "content-disposition: notification\r\n")
        self.request("MESSAGE", to, "content-type: message/cpim\r\ncontent-encoding: deflate\r\n",
                     zlib.compress(body), sender)

    # ---- what arrives ------------------------------------------------------------------------

    def answer(self, request, code, reason, extra="", tags=""):
        to = request.header("to")
        if ";tag=" not in to:
            to += ";tag=" + new_token(8)
        text = "SIP/2.0 %d %s\r\n" % (code, reason)
        for v in request.headers.get("via", []):
            text += "VIA: %s\r\n" % v
        text += "from: %s\r\nto: %s\r\ncall-id: %s\r\ncseq: %s\r\ncontact: <%s>%s\r\n" % (
            request.header("from"), to, request.header("call-id"), request.header("cseq"), self.gruu, tags)
        self.send(text + extra)

    def on_response(self, m):
        method = m.method()
        if method == "REGISTER":
            if m.code() == 401 and "authorization" not in self.last_register:
                self.last_register = self.digest(m.header("www-authenticate"), "REGISTER", "sip:" + DOMAIN)
                self.register(self.last_register)
            elif m.code() >= 200:
                self.event("REGISTERED %d" % m.code())
            return
        if m.code() < 200:
            return
        codings = ",".join(m.headers.get("accept-encoding", []))
        accept = ",".join(v.replace(" ", "") for v in m.headers.get("accept", []))
        self.event("RESPONSE %s %d%s%s" % (method, m.code(), " accept-encoding=" + codings if codings else "",
                                           " accept=" + accept if accept else ""))

    def check_cpim(self, head):
        """Our envelopes as RFC 3862/5438 write them: canonical names, a declared prefix."""
        for line in head:
            name = line.split(":", 1)[0]
            canonical = {"from": "From", "to": "To", "datetime": "DateTime", "ns": "NS",
                         "content-type": "Content-Type", "content-disposition": "Content-Disposition",
                         "imdn.message-id": "imdn.Message-ID",
                         "imdn.disposition-notification": "imdn.Disposition-Notification"}
            if name.lower() in canonical and name != canonical[name.lower()]:
                self.event("VIOLATION header spelt %s" % name)

    def read_cpim(self, body):
        text = body.decode("utf-8", "replace")
        headers, _, rest = text.partition("\r\n\r\n")
        mime, _, content = rest.partition("\r\n\r\n")
        lines = headers.split("\r\n") + mime.split("\r\n")
        self.check_cpim(lines)
        fields = {}
        for line in lines:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        return fields, content.encode("utf-8")

    def refused(self, m, ctype):
        """Answers the MESSAGE as `refuse` set, when it says to refuse it."""
        if self.refusal == "cpim" and ctype == "message/cpim":
            self.answer(m, 415, "Unsupported Media Type", "accept: text/plain\r\n")
            code = 415
        elif self.refusal.isdigit():
            code = int(self.refusal)
            self.answer(m, code, {404: "Not Found", 480: "Temporarily Unavailable"}.get(code, "Refused"))
        else:
            return False
        self.event("MESSAGE refused %d %s" % (code, ctype))
        return True

    def capabilities(self):
        """What a plain client's OPTIONS answer says (RFC 3261 §11.2): its methods and the
        bodies it reads; no feature tags, so no chat session."""
        accept = "text/plain" if self.refusal == "cpim" else "text/plain, message/cpim, message/imdn+xml"
        return "allow: INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE\r\naccept: %s\r\n" % accept

    def feature_tags(self):
        """The Contact parameters naming what `claim` set: the RCS IARIs in one quoted list."""
        if not self.claimed:
            return ""
        urns = ",".join("urn%%3Aurn-7%%3A3gpp-application.ims.iari.rcse.%s" % ("im" if c == "chat" else c)
                        for c in self.claimed)
        return ';+g.3gpp.iari-ref="%s"' % urns

    def on_message(self, m):
        ctype = (m.header("content-type") or "").split(";")[0].strip().lower()
        if self.refused(m, ctype):
            return
        self.answer(m, 200, "OK")
        sender = uri_of(m.header("from"))
        body = m.body
        if (m.header("content-encoding") or "").lower() == "deflate":
            body = zlib.decompress(body)
        if ctype != "message/cpim":
            self.event("MESSAGE %s %s %s - -" % (sender, ctype, body.hex()))
            return
        fields, content = self.read_cpim(body)
        inner = fields.get("content-type", "").split(";")[0].strip()
        message_id = fields.get("imdn.message-id", "-")
        if inner == "message/imdn+xml":
            disposition = "display" if "<display-notification>" in content.decode() else "delivery"
            status = re.search(r"<status><(\w+)/>", content.decode())
            about = re.search(r"<message-id>([^<]*)</message-id>", content.decode())
            self.event("IMDN %s %s %s %s" % (sender, about.group(1) if about else "-", disposition,
                                             status.group(1) if status else "-"))
            return
        ask = fields.get("imdn.disposition-notification", "-").replace(" ", "")
        self.event("MESSAGE %s %s %s %s %s" % (sender, inner, content.hex(), message_id, ask))
        if message_id != "-":
            self.received[message_id] = sender
        if "positive-delivery" in ask:
            self.imdn(sender, message_id, "delivery")

    def on_request(self, m):
        if m.method() == "MESSAGE":
            self.on_message(m)
        elif m.method() == "INVITE":
            self.answer(m, 100, "Trying")
            self.answer(m, 488, "Not Acceptable Here")
            self.event("INVITE refused 488")
        elif m.method() == "OPTIONS":
            self.answer(m, 200, "OK", self.capabilities(), self.feature_tags())
            self.event("OPTIONS answered")
        elif m.method() in ("BYE", "NOTIFY"):
            self.answer(m, 200, "OK")
        elif m.method() != "ACK":
            self.answer(m, 405, "Method Not Allowed")

    def held(self, m):
        """Whether the request waits for `release`: the first copy of a transaction is kept
        (an INVITE hears 100 Trying, so that it is not sent again), its repetitions dropped."""
        with LOCK:
            if m.method() not in self.holding:
                return False
            key = (m.header("call-id"), m.header("cseq"))
            first = key not in self.holding[m.method()]
            self.holding[m.method()].setdefault(key, m)
        if first and m.method() == "INVITE":
            self.answer(m, 100, "Trying")
        if first:
            self.event("%s held" % m.method())
        return True

    def release(self, method):
        with LOCK:
            kept = self.holding.pop(method, {})
        for m in kept.values():
            self.on_request(m)

    def serve(self):
        while True:
            data, _ = self.sock.recvfrom(65536)
            m = Message(data)
            if not m.is_request():
                self.on_response(m)
            elif not self.held(m):
                self.on_request(m)


def hex_text(words, i):
    return bytes.fromhex(words[i])


def command(peer, words):
    if words[0] == "send":
        message_id = new_token(12)
        options = dict(w.split("=", 1) for w in words[3:] if "=" in w)
        ask = "imdn.disposition-notification: positive-delivery, display\r\n" if "ask" in words[3:] else ""
        body = peer.cpim(words[1], options.get("type", "text/plain;charset=utf-8"), hex_text(words, 2),
                         "imdn.message-id: %s\r\n%s" % (message_id, ask))
        peer.request("MESSAGE", words[1], "content-type: message/cpim\r\n", body)
        return message_id
    if words[0] == "plain":
        options = dict(w.split("=", 1) for w in words[3:])
        coding = options.get("coding")
        body = hex_text(words, 2)
        extra = "content-type: %s\r\n" % options.get("type", "text/plain")
        if coding:
            extra += "content-encoding: %s\r\n" % coding
            body = zlib.compress(body) if coding == "deflate" else body
        peer.request("MESSAGE", words[1], extra, body)
        return ""
    if words[0] == "imdn":
        options = dict(w.split("=", 1) for w in words[4:])
        peer.imdn(words[1], words[2], words[3], options.get("from"))
        return ""
    if words[0] == "refuse":
        peer.refusal = words[1]
        return ""
    if words[0] == "hold":
        with LOCK:
            peer.holding.setdefault(words[1].upper(), {})
        return ""
    if words[0] == "release":
        peer.release(words[1].upper())
        return ""
    if words[0] == "claim":
        peer.claimed = [c for c in words[1].split(",") if c in ("chat", "ft")]
        return ""
    if words[0] == "displayed":
        peer.imdn(peer.received[words[1]], words[1], "display")
        return ""
    raise ValueError("no command %s" % words[0])


def serve_control(peer, path):
    control = socket.socket(socket.AF_UNIX)
    control.bind(path + ".new")
    control.listen(8)
    os.rename(path + ".new", path)
    while True:
        conn, _ = control.accept()
        with conn:
            line = b""
            while not line.endswith(b"\n"):
                data = conn.recv(1 << 16)
                if not data:
                    break
                line += data
            words = line.decode("utf-8").split()
            try:
                reply = "ok " + command(peer, words)
            except Exception as fault:  # a test's mistake, told back to it
                reply = "error %s: %s" % (type(fault).__name__, fault)
            conn.sendall(reply.strip().encode() + b"\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--session", required=True)
    parser.add_argument("--listen", action="store_true")  # the strict peer's driver passes it
    args = parser.parse_args()
    host, _, port = args.address.rpartition(":")
    peer = Peer(args.dir, (host, int(port)), args.session)
    threading.Thread(target=peer.serve, daemon=True).start()
    peer.register()
    serve_control(peer, os.path.join(args.dir, "control"))


if __name__ == "__main__":
    main()
