#!/usr/bin/python3
"""The strict MSRP peer (msrp_strict_peer.py) with CPIM and IMDN, written
from RFC 3862 and RFC 5438 alone.

It reads every message/cpim body as RFC 3862 writes it (section 3: the
message headers, an empty line, the MIME headers of the content, an empty
line, the content) and holds it to the rules of RFC 5438 (section numbers
below are RFC 5438's unless named):
  - a header is "Name: value" (one space after the colon, parameters
    before it allowed) and a name with a prefix uses a prefix that an NS
    header declared (RFC 3862 section 4.6);
  - From and To are present; DateTime, when present, is an RFC 3339
    date-time (RFC 3862 section 4.5);
  - a message that asks for notifications (imdn.Disposition-Notification,
    section 6.2) carries imdn.Message-ID and DateTime (section 6.3);
  - a notification (section 7.1.1.3) is typed message/imdn+xml with
    Content-Disposition "notification", carries its own imdn.Message-ID
    and asks for none; its document (section 7.2, namespace
    urn:ietf:params:xml:ns:imdn) names the message it is about, repeats
    that message's DateTime, names the recipient and says one of the
    delivery, display or processing notifications with a status allowed
    for it.
Each break is a VIOLATION event line. Events added: CPIM n inner-type
imdn-id|- ask|- (each message/cpim received), IMDN message-id disposition
status (each notification received).

As a recipient it answers every message that asks for positive-delivery
at once with a delivery notification (section 7.2.1.1); a display
notification goes on the "displayed" command.

Commands added:
  cpim TYPE HEX [ask=a,b] [from=URI] [to=URI] [imdn=ID]
                 a CPIM message wrapping HEX of TYPE, with DateTime and,
                 when asking, a fresh imdn.Message-ID (ID: that one again,
                 as a client sending a line once more does): "ok <id>"
                 ("ok -")
  displayed ID   the display notification about received message ID
"""
import os
import re
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import msrp_strict_peer as strict  # noqa: E402

IMDN_URN = "urn:ietf:params:imdn"
IMDN_NS = "{urn:ietf:params:xml:ns:imdn}"
HEADER = re.compile(r"([A-Za-z0-9.\-]+)((?:;[^:;]+)*): (.*)")
DATE_TIME = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})")
# Section 7.2.1.1: what each notification may say.
ALLOWED = {"delivery-notification": {"delivered", "failed", "forbidden", "error"},
           "display-notification": {"displayed", "forbidden", "error"},
           "processing-notification": {"processed", "stored", "forbidden", "error"}}
ASKS = {"positive-delivery", "negative-delivery", "display", "processing"}

# The messages received that asked: imdn-id -> (their From, their To, DateTime, asks).
asked = {}


class Cpim:
    """One envelope as read: its message headers (names with the declared
    URN in place of their prefix), its content's headers, the content."""

    def __init__(self, body, fault):
        self.headers, self.mime, self.content = {}, {}, b""
        text, sep, rest = body.partition(b"\r\n\r\n")
        mime, sep2, self.content = rest.partition(b"\r\n\r\n")
        if not sep or not sep2:
            fault("cpim without its two header sections")
            return
        lines = [line.decode("utf-8", "replace") for line in text.split(b"\r\n")]
        spaces = {}
        for line in lines:
            m = HEADER.fullmatch(line)
            if m and m.group(1) == "NS":
                ns = re.fullmatch(r"(\S+) <([^>]+)>", m.group(3))
                if not ns:
                    fault("cpim NS header %r" % line)
                else:
                    spaces[ns.group(1)] = ns.group(2)
        for line in lines:
            m = HEADER.fullmatch(line)
            if not m:
                fault("cpim header line %r" % line)
                continue
            name = m.group(1)
            if "." in name:
                prefix, _, local = name.rpartition(".")
                if prefix not in spaces:
                    fault("cpim header %r under an undeclared prefix" % name)
                    continue
                name = spaces[prefix] + "#" + local
            self.headers.setdefault(name, m.group(3))
        for line in mime.split(b"\r\n"):
            m = HEADER.fullmatch(line.decode("utf-8", "replace"))
            if not m:
                fault("cpim content header %r" % line)
            else:
                self.mime[m.group(1).lower()] = m.group(3)

    def imdn(self, local):
        return self.headers.get(IMDN_URN + "#" + local)


def uri_of(value):
    m = re.search(r"<([^>]+)>", value or "")
    return m.group(1) if m else (value or "").strip()


def now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def envelope(sender, recipient, content_type, content, ask=None, notification=False, message_id=None):
    message_id = message_id or strict.new_ident().decode()
    head = "From: <%s>\r\nTo: <%s>\r\nDateTime: %s\r\nNS: imdn <%s>\r\nimdn.Message-ID: %s\r\n" % (
        sender, recipient, now(), IMDN_URN, message_id)
    if ask:
        head += "imdn.Disposition-Notification: %s\r\n" % ask
    mime = "Content-type: %s\r\n" % content_type
    if notification:
        mime += "Content-Disposition: notification\r\n"
    return message_id, (head + "\r\n" + mime + "\r\n").encode() + content


def notify(endpoint, about, disposition, status):
    sender, recipient, date_time, _ = asked[about]
    document = ('<?xml version="1.0" encoding="UTF-8"?><imdn xmlns="urn:ietf:params:xml:ns:imdn">'
                "<message-id>%s</message-id><datetime>%s</datetime><recipient-uri>%s</recipient-uri>"
                "<original-recipient-uri>%s</original-recipient-uri><%s><status><%s/></status></%s>"
                "</imdn>" % (about, date_time, recipient, recipient, disposition, status, disposition))
    _, body = envelope(recipient, sender, "message/imdn+xml", document.encode(), notification=True)
    endpoint.send_message(b"message/cpim", body, {})


def read_notification(endpoint, cpim, fault):
    if cpim.mime.get("content-disposition") != "notification":
        fault("notification without Content-Disposition notification")
    if cpim.imdn("Disposition-Notification") is not None:
        fault("notification asking for notifications")
    if cpim.imdn("Message-ID") is None:
        fault("notification without its own imdn.Message-ID")
    try:
        root = ElementTree.fromstring(cpim.content)
    except ElementTree.ParseError as error:
        fault("notification document: %s" % error)
        return
    if root.tag != IMDN_NS + "imdn":
        fault("notification document rooted at %s" % root.tag)
        return
    about = root.findtext(IMDN_NS + "message-id")
    date_time = root.findtext(IMDN_NS + "datetime")
    if not about:
        fault("notification naming no message")
    if root.findtext(IMDN_NS + "recipient-uri") is None:
        fault("notification without recipient-uri")
    if date_time is None or not DATE_TIME.fullmatch(date_time):
        fault("notification datetime %r" % date_time)
    kinds = [child for child in root if child.tag[len(IMDN_NS):] in ALLOWED]
    if len(kinds) != 1:
        fault("notification with %d kinds" % len(kinds))
        return
    kind = kinds[0].tag[len(IMDN_NS):]
    statuses = [child.tag[len(IMDN_NS):] for child in kinds[0].find(IMDN_NS + "status") or []]
    if len(statuses) != 1 or statuses[0] not in ALLOWED[kind]:
        fault("%s with status %r" % (kind, statuses))
        return
    # A line sent again under its id has a DateTime for each copy: the
    # notification quotes the copy it tells of.
    sent = endpoint.sent_cpim.get(about)
    if sent is not None and date_time not in sent:
        fault("notification datetime %s, the message's %s" % (date_time, " or ".join(sorted(sent))))
    endpoint.event("IMDN %s %s %s" % (about, kind.split("-")[0], statuses[0]))


@strict.on_content("message/cpim")
def on_cpim(endpoint, message):
    with open(message.path, "rb") as f:
        body = f.read()
    fault = lambda text: endpoint.violation(text)  # noqa: E731
    cpim = Cpim(body, fault)
    for name in ("From", "To"):
        if name not in cpim.headers:
            fault("cpim without %s" % name)
    date_time = cpim.headers.get("DateTime")
    if date_time is not None and not DATE_TIME.fullmatch(date_time):
        fault("cpim DateTime %r" % date_time)
    inner = cpim.mime.get("content-type", "").split(";")[0].strip().lower()
    message_id, ask = cpim.imdn("Message-ID"), cpim.imdn("Disposition-Notification")
    endpoint.event("CPIM %d %s %s %s" % (message.number, inner or "-", message_id or "-",
                                         (ask or "-").replace(" ", "")))
    if inner == "message/imdn+xml":
        read_notification(endpoint, cpim, fault)
        return
    if ask is None:
        return
    asks = {word.strip() for word in ask.split(",")}
    if not asks <= ASKS:
        fault("cpim asks %r" % ask)
    if message_id is None or date_time is None:
        fault("cpim asks without imdn.Message-ID and DateTime")
        return
    asked[message_id] = (uri_of(cpim.headers.get("From")), uri_of(cpim.headers.get("To")), date_time, asks)
    if "positive-delivery" in asks:
        notify(endpoint, message_id, "delivery-notification", "delivered")


@strict.command("cpim")
def command_cpim(endpoint, words):
    options = strict.options_of(words[2:])
    ask = options.get("ask", "").replace(",", ", ") or None
    message_id, body = envelope(options.get("from", "sip:bob@ostrel.test"),
                                options.get("to", "sip:alice@ostrel.test"), words[0],
                                strict.hex_bytes(words[1]), ask=ask, message_id=options.get("imdn"))
    date_time = re.search(rb"DateTime: (\S+)", body).group(1).decode()
    endpoint.sent_cpim.setdefault(message_id, set()).add(date_time)
    endpoint.send_message(b"message/cpim", body, {})
    return message_id if ask else "-"


@strict.command("displayed")
def command_displayed(endpoint, words):
    if words[0] not in asked or "display" not in asked[words[0]][3]:
        raise ValueError("message %s asked for no display notification" % words[0])
    notify(endpoint, words[0], "display-notification", "displayed")
    return ""


strict.Endpoint.sent_cpim = {}

if __name__ == "__main__":
    strict.main()
