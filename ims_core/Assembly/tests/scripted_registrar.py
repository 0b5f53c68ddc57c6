#!/usr/bin/env python3
"""A registrar and reg event server that does what a test tells it.

It answers REGISTER with a Digest challenge (realm ostrel.test, qop auth)
and checks the answer against the password; a wrong answer is 403. Bindings
are granted at most --max-expires seconds, so that the line refreshes soon.
A SUBSCRIBE to the reg event is answered and followed by a full reginfo
NOTIFY. Commands arrive as datagrams on a UNIX socket:

  rejected     NOTIFY: the line's contact terminated, event "rejected"
  deactivated  NOTIFY: the line's contact terminated, event "deactivated"
  forbid       the next refresh (an authorised REGISTER with a binding
               already held) is answered 403

Every request seen and every loss sent is printed as one "SEEN ..." line.
"""
import argparse
import hashlib
import os
import re
import secrets
import select
import socket
import sys

REALM = "ostrel.test"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def log(text):
    print("SEEN " + text, flush=True)


class Message:
    def __init__(self, data):
        head, _, self.body = data.partition(b"\r\n\r\n")
        lines = head.decode(errors="replace").split("\r\n")
        self.first = lines[0]
        self.headers = []
        for line in lines[1:]:
            if line[:1] in (" ", "\t") and self.headers:
                name, value = self.headers[-1]
                self.headers[-1] = (name, value + " " + line.strip())
            elif ":" in line:
                name, value = line.split(":", 1)
                self.headers.append((name.strip().lower(), value.strip()))

    COMPACT = {"v": "via", "f": "from", "t": "to", "i": "call-id", "m": "contact",
               "o": "event", "l": "content-length", "c": "content-type"}

    def all(self, name):
        return [v for n, v in self.headers if self.COMPACT.get(n, n) == name]

    def get(self, name, default=""):
        values = self.all(name)
        return values[0] if values else default

    @property
    def method(self):
        return self.first.split(" ", 1)[0]

    @property
    def is_response(self):
        return self.first.startswith("SIP/2.0")


def bracketed_uri(value):
    match = re.search(r"<([^>]*)>", value)
    return match.group(1) if match else value.split(";", 1)[0].strip()


def param(value, name):
    match = re.search(r";\s*" + name + r"\s*=\s*([^;,\s>]+)", value, re.I)
    return match.group(1) if match else None


def digest_params(value):
    return {k.lower(): v1 or v2 for k, v1, v2 in
            re.findall(r'(\w+)\s*=\s*(?:"([^"]*)"|([^,\s]+))', value)}


class Registrar:
    def __init__(self, sock, password, max_expires):
        self.sock = sock
        self.password = password
        self.max_expires = max_expires
        self.nonces = set()
        self.binding = None  # (aor, contact uri)
        self.forbid = False
        self.dialog = None  # the reg event subscription: where and how to NOTIFY
        self.version = 0
        self.cseq = 0

    def bind(self, binding):
        # Logged at every change: the test reads the last one as the table.
        self.binding = binding
        log("BINDING %s" % (binding[0] if binding else "none"))

    # ---- answers
    def answer(self, msg, peer, code, reason, extra=(), to_tag=None):
        to = msg.get("to")
        if to_tag and ";tag=" not in to:
            to += ";tag=" + to_tag
        lines = ["SIP/2.0 %d %s" % (code, reason)]
        lines += ["Via: " + v for v in msg.all("via")]
        lines += ["From: " + msg.get("from"), "To: " + to, "Call-ID: " + msg.get("call-id"),
                  "CSeq: " + msg.get("cseq")]
        lines += list(extra) + ["Content-Length: 0", "", ""]
        self.sock.sendto("\r\n".join(lines).encode(), peer)

    def authorised(self, msg, peer):
        """Answers 401 or 403 itself and returns False unless authorised."""
        auth = digest_params(msg.get("authorization")[len("Digest"):])
        if not auth or auth.get("nonce") not in self.nonces:
            nonce = secrets.token_hex(16)
            self.nonces.add(nonce)
            self.answer(msg, peer, 401, "Unauthorized", [
                'WWW-Authenticate: Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5'
                % (REALM, nonce)])
            return False
        ha1 = md5("%s:%s:%s" % (auth.get("username", ""), REALM, self.password))
        ha2 = md5("%s:%s" % (msg.method, auth.get("uri", "")))
        if auth.get("qop"):
            want = md5(":".join([ha1, auth["nonce"], auth.get("nc", ""), auth.get("cnonce", ""),
                                 auth["qop"], ha2]))
        else:
            want = md5(":".join([ha1, auth["nonce"], ha2]))
        if want != auth.get("response"):
            log("AUTH bad")
            self.answer(msg, peer, 403, "Forbidden")
            return False
        return True

    def on_register(self, msg, peer):
        contact = msg.get("contact")
        expires = param(contact, "expires") or msg.get("expires") or "3600"
        log("REGISTER expires=[%s] contact=[%s]" % (expires, bracketed_uri(contact)))
        if not self.authorised(msg, peer):
            return
        aor = bracketed_uri(msg.get("to"))
        if int(expires) == 0:
            self.bind(None)
            self.answer(msg, peer, 200, "OK")
            return
        if self.forbid and self.binding is not None:
            self.forbid = False
            self.bind(None)
            log("LOSS forbidden refresh")
            self.answer(msg, peer, 403, "Forbidden")
            return
        self.bind((aor, bracketed_uri(contact)))
        granted = min(int(expires), self.max_expires)
        self.answer(msg, peer, 200, "OK", ["Contact: <%s>;expires=%d" % (self.binding[1], granted)])

    def on_subscribe(self, msg, peer):
        expires = int(msg.get("expires") or "600")
        log("SUBSCRIBE expires=%d" % expires)
        tag = secrets.token_hex(4)
        self.answer(msg, peer, 200, "OK", ["Expires: %d" % expires,
                                           "Contact: <sip:reginfo@%s:%d>" % self.sock.getsockname()],
                    to_tag=tag)
        if expires == 0:
            self.dialog = None
            return
        self.dialog = {"peer": peer, "target": bracketed_uri(msg.get("contact")),
                       "from": msg.get("to") + ";tag=" + tag, "to": msg.get("from"),
                       "call-id": msg.get("call-id"), "aor": bracketed_uri(msg.get("to")),
                       "expires": expires}
        self.notify("active", "active", "registered",
                    self.binding[1] if self.binding else self.dialog["target"])

    # ---- the reg event
    def notify(self, reg_state, contact_state, event, contact):
        d = self.dialog
        if d is None:
            log("NOTIFY none: no subscriber")
            return
        self.version += 1
        self.cseq += 1
        body = ('<?xml version="1.0"?>\n'
                '<reginfo xmlns="urn:ietf:params:xml:ns:reginfo" version="%d" state="full">\n'
                ' <registration aor="%s" id="r1" state="%s">\n'
                '  <contact id="c1" state="%s" event="%s">\n'
                '   <uri>%s</uri>\n'
                '  </contact>\n'
                ' </registration>\n'
                '</reginfo>\n') % (self.version - 1, d["aor"], reg_state, contact_state, event,
                                   contact)
        host, port = self.sock.getsockname()
        lines = ["NOTIFY %s SIP/2.0" % d["target"],
                 "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%s" % (host, port, secrets.token_hex(6)),
                 "Max-Forwards: 70", "From: " + d["from"], "To: " + d["to"],
                 "Call-ID: " + d["call-id"], "CSeq: %d NOTIFY" % self.cseq,
                 "Contact: <sip:reginfo@%s:%d>" % (host, port), "Event: reg",
                 "Subscription-State: active;expires=%d" % d["expires"],
                 "Content-Type: application/reginfo+xml",
                 "Content-Length: %d" % len(body.encode()), "", ""]
        self.sock.sendto("\r\n".join(lines).encode() + body.encode(), d["peer"])
        log("NOTIFY %s" % event)

    def command(self, text):
        if text in ("rejected", "deactivated"):
            if self.binding is None:
                log("NOTIFY none: nothing bound")
                return
            contact = self.binding[1]
            self.bind(None)
            log("LOSS " + text)
            self.notify("terminated", "terminated", text, contact)
        elif text == "forbid":
            self.forbid = True
            log("FORBID armed")

    def on_datagram(self, data, peer):
        msg = Message(data)
        if msg.is_response:
            log("ANSWER %s" % msg.first)
        elif msg.method == "REGISTER":
            self.on_register(msg, peer)
        elif msg.method == "SUBSCRIBE" and msg.get("event").split(";")[0].strip() == "reg":
            self.on_subscribe(msg, peer)
        elif msg.method == "ACK":
            pass
        else:
            log("OTHER %s" % msg.method)
            self.answer(msg, peer, 200 if msg.method == "OPTIONS" else 501,
                        "OK" if msg.method == "OPTIONS" else "Not Implemented")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--control", required=True, help="UNIX datagram socket for commands")
    parser.add_argument("--password", default="pw")
    parser.add_argument("--max-expires", type=int, default=3600)
    args = parser.parse_args()
    sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sip.bind((args.address, args.port))
    control = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    if os.path.exists(args.control):
        os.unlink(args.control)
    control.bind(args.control)
    registrar = Registrar(sip, args.password, args.max_expires)
    log("READY")
    while True:
        ready, _, _ = select.select([sip, control], [], [])
        if control in ready:
            registrar.command(control.recv(256).decode().strip())
        if sip in ready:
            data, peer = sip.recvfrom(65535)
            try:
                registrar.on_datagram(data, peer)
            except (ValueError, KeyError, IndexError) as error:
                log("UNREADABLE %r" % error)


if __name__ == "__main__":
    sys.exit(main())
