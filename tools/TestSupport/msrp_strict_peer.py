#!/usr/bin/python3
"""A strict MSRP endpoint for tests, written from RFC 4975 and RFC 4976
alone (section numbers below are RFC 4975's).

It takes one MSRP session over one TCP connection, either listening for
the other side (passive) or connecting to it (active), and holds the other
side to the grammar of section 9: identifiers of 4 to 32 characters of
their alphabet, "MSRP" and the method in capitals, To-Path then From-Path
first, one space after each header colon, a Byte-Range that matches the
body, an end-line with the request's own transaction id and a flag, a
REPORT without body or report headers and with the flag '$'. A frame it
cannot read closes the connection (it cannot know where the next one
starts); a request that reads but breaks a rule is answered 400. Either
way the fault is written to the event file as a VIOLATION line, which a
test expects never to see from a well-behaved peer.

Usage: msrp_strict_peer.py --dir DIR --address HOST:PORT [--listen]
                           [--session ID]
Its URL is msrp://HOST:PORT/ID;tcp, the path a test puts into the SDP. With
--listen it listens there at once (port 0: one the kernel picks) and the
other side connects; otherwise the "connect" command connects it, and the
URL stays the one announced. DIR holds:
  control   a Unix stream socket: one command line in, one answer line out
            ("ok ..." or "error ...") per connection;
  events    one line per event, written as it happens;
  in-<n>    the body of the n-th complete incoming message.

Commands (bytes travel as hexadecimal, "-" for none; options as key=value):
  path                     our URL: "ok msrp://host:port/session;tcp"
  connect URL [bind=no]    connects to URL (the active side) and binds the
                           connection with an empty SEND (section 5.4 of
                           RFC 4976, section 7.1 of RFC 4975); bind=no
                           leaves that to a capture replayed next
  send TYPE HEX [options]  one message; "ok <Message-ID>"
  send-file PATH TYPE [options]
                           a file as one message, sent by a thread of its own
  series COUNT MS TYPE HEX [options]
                           COUNT messages HEX + " <i>" (i from 1), one every MS
  raw HEX                  bytes as they are (the answers to the SENDs among
                           them are awaited as those to ours)
  replay FILE              the frames of a capture, each with our live
                           To-Path and From-Path in place of those it holds,
                           as the program that wrote them sent them: the
                           answers to them are read as that program read
                           them, whatever the length of their ids
  hostile KIND [mib=N]     a frame no endpoint can read (long-first-line,
                           long-headers, overrun, no-end-line) or one of
                           N mebibytes (4 unless given) that never tells
                           its size (endless), then an ordinary SEND of
                           "after KIND"
  close                    closes the connection
  messages                 "ok <complete incoming messages>"
Options of the sending commands: chunk=N (body bytes per chunk, default the
whole body), order=plain|shuffled|reverse, seed=N, success=yes|no,
failure=yes|no|partial, id=MESSAGE-ID.

Events: LISTENING URL, CONNECTED, BOUND URL (the other side's path, from
its first request, when it connected), WHOLE n message-id (as soon as the
n-th incoming message is complete), MESSAGE n message-id length sha256
chunks in-order|out-of-order type, ABORTED message-id bytes, ANSWERED
message-id code, RESPONSE transaction-id code comment (each answer that is
not 200), REPORT message-id byte-range status, VIOLATION text, CLOSED
peer|us|violation.

Extensions (the CPIM and IMDN layers of tests) add handlers with
@on_content(type) (called with the endpoint and each complete incoming
message of that type, after its MESSAGE event) and commands with
@command(name).
"""
import argparse
import bisect
import hashlib
import os
import random
import re
import socket
import threading
import time
from collections import deque

# ---- The grammar of section 9 --------------------------------------------------------------

ALPHANUM = rb"[A-Za-z0-9]"
IDENT = ALPHANUM + rb"[A-Za-z0-9.\-+%=]{3,31}"
# utf8text: tab, printable ASCII and UTF-8 beyond it (checked by decoding).
UTF8TEXT = rb"[\t\x20-\x7e\x80-\xff]*"
MSRP_URI = (rb"msrps?://(?:[^@/\s]+@)?(?:\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.\-]+)(?::[0-9]{1,5})?"
            rb"/[A-Za-z0-9\-._~+=/]+;[A-Za-z0-9]+(?:;[^\s;]+)*")
START_LINE = re.compile(rb"MSRP (" + IDENT + rb") (?:([A-Z]+)|([0-9]{3})(?: (" + UTF8TEXT + rb"))?)")
# The answers to a replayed capture carry its ids, which older programs made longer.
LENIENT_START_LINE = re.compile(rb"MSRP ([A-Za-z0-9.\-+%=]{1,64}) (?:([A-Z]+)|([0-9]{3})(?: (" + UTF8TEXT + rb"))?)")
PATH_VALUE = re.compile(MSRP_URI + rb"(?: " + MSRP_URI + rb")*")
HEADER_LINE = re.compile(rb"([A-Za-z][A-Za-z0-9!#$%&'*+\-.^_`|~]*): (" + UTF8TEXT + rb")")
MESSAGE_ID = re.compile(IDENT)
BYTE_RANGE = re.compile(rb"([0-9]+)-([0-9]+|\*)/([0-9]+|\*)")
STATUS = re.compile(rb"([0-9]{3}) ([0-9]{3})(?: (" + UTF8TEXT + rb"))?")
MEDIA_TYPE = re.compile(rb"[A-Za-z0-9!#$&^_.+\-]+/[A-Za-z0-9!#$&^_.+\-]+(?:\s*;\s*\S+)*")
SESSION_ID = re.compile(rb"msrps?://[^/]+/([^;]+);")

# The MSRP headers of RFC 4975 and RFC 4976 (the MIME ones aside). A CPIM
# message carries its time and what it asks to be told in its envelope
# (RFC 3862, RFC 5438 section 6): the same in headers of MSRP's, which no
# other endpoint reads, is refused on a message/cpim SEND.
MSRP_HEADERS = {b"to-path", b"from-path", b"message-id", b"success-report", b"failure-report",
                b"byte-range", b"status", b"use-path", b"www-authenticate", b"authorization",
                b"authentication-info", b"expires", b"min-expires", b"max-expires"}

MAX_START_LINE = 1024
MAX_HEADER_BLOCK = 16384
REASONS = {200: b"OK", 400: b"Bad Request", 403: b"Forbidden", 408: b"Request Timeout",
           413: b"Message Too Large", 415: b"Unsupported Media Type", 423: b"Out of Bounds",
           481: b"Session Does Not Exist", 501: b"Not Implemented", 506: b"Wrong Connection"}


class Violation(Exception):
    """A frame the grammar does not allow: the connection cannot be read on."""


class Frame:
    """One request or response as read: its headers by lower-case name."""

    def __init__(self, tid, method, code, comment):
        self.tid, self.method, self.code, self.comment = tid, method, code, comment
        self.headers = {}          # lower-case name -> value bytes (the MSRP headers)
        self.content = {}          # lower-case name -> value bytes (the MIME headers)
        self.range = None          # the Byte-Range: start, end and total (None for "*")
        self.body = None           # memoryview of the body, None without one
        self.flag = None
        self.lines = None          # the header lines as read

    def header(self, name):
        return self.headers.get(name)


def valid_utf8(value):
    try:
        value.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


# Header lines read before, by their bytes: a file's chunks repeat all their
# lines but the Byte-Range, and reading each again was most of a chunk's time.
KNOWN_LINES = {}


def header_of(line):
    """The lower-case name and the value of a header line the grammar allows."""
    known = KNOWN_LINES.get(line)
    if known is not None:
        return known
    hm = HEADER_LINE.fullmatch(line)
    if not hm or not valid_utf8(hm.group(2)):
        raise Violation("a header line outside the grammar: %r" % line[:120])
    name, value = hm.group(1).lower(), hm.group(2)
    if name == b"content-type" and not MEDIA_TYPE.fullmatch(value):
        raise Violation("a Content-Type that is no media type: %r" % value)
    if not name.startswith(b"content-"):
        check_header(name, value)
    if name != b"byte-range" and len(KNOWN_LINES) < 4096:
        KNOWN_LINES[line] = (name, value)
    return name, value


class Template:
    """The header lines of a SEND read and found right, all but its
    transaction id and Byte-Range numbers: the next chunks of a file
    repeat them, and are read by one match against them (the ids and
    numbers by their grammar) rather than line by line."""

    def __init__(self, frame, lines):
        parts = []
        for line in lines:
            if header_of(line)[0] == b"byte-range":
                parts.append(re.escape(line[:line.index(b":") + 2]) + rb"([0-9]+)-([0-9]+)/([0-9]+|\*)\r\n")
            else:
                parts.append(re.escape(line) + b"\r\n")
        head = rb"MSRP (" + IDENT + rb") SEND\r\n" + b"".join(parts) + b"\r\n"
        self.regex = re.compile(head)
        self.headers, self.content = frame.headers, frame.content
        self.length = len(frame.body)  # a further chunk's, the same
        # Such a chunk whole, with its end-line (its own transaction id, '+'):
        # one match reads it (a run of any bytes costs the engine nothing).
        self.whole = re.compile(head + rb"((?s:.{%d}))\r\n-------\1\+\r\n" % self.length)
        self.total = frame.range[2]
        self.message = None  # the message it follows on, once it is under way
        self.answer = None   # what answers such a chunk but its transaction id, None when none is due

    def read(self, buf, pos):
        m = self.regex.match(buf, pos)
        if m is None:
            return None
        tid, start, end, total = m.groups()
        frame = Frame(tid, b"SEND", None, None)
        frame.headers, frame.content = self.headers, self.content
        frame.range = (int(start), int(end), None if total == b"*" else int(total))
        return frame, m.end()


def ok_template_of(frame):
    """A 200 read and found right, all but its transaction id and Byte-Range
    numbers: those answering the next chunks repeat it, and are read by one
    match against it."""
    parts = []
    for line in frame.lines:
        if header_of(line)[0] == b"byte-range":
            parts.append(re.escape(line[:line.index(b":") + 2]) + rb"[0-9]+-[0-9]+/(?:[0-9]+|\*)\r\n")
        else:
            parts.append(re.escape(line) + b"\r\n")
    return re.compile(rb"MSRP (" + IDENT + rb") 200 " + re.escape(frame.comment or b"") + b"\r\n" + b"".join(parts) +
                      rb"-------\1\$\r\n")


def read_frame(buf, pos, lenient=False, template=None):
    """The frame at buf[pos:], and where the next one starts; None while it
    is not complete. Raises Violation for what no reading can mend."""
    fast = template.read(buf, pos) if template is not None else None
    if fast is not None:
        return read_body(buf, fast[1], fast[0], b"-------" + fast[0].tid)
    eol = buf.find(b"\r\n", pos, pos + MAX_START_LINE + 2)
    if eol < 0:
        if len(buf) - pos > MAX_START_LINE:
            raise Violation("a first line longer than %d bytes" % MAX_START_LINE)
        if len(buf) - pos >= 4 and buf[pos:pos + 4] != b"MSRP":
            raise Violation("bytes that begin no MSRP frame: %r" % bytes(buf[pos:pos + 40]))
        return None
    start = bytes(buf[pos:eol])
    m = (LENIENT_START_LINE if lenient else START_LINE).fullmatch(start)
    if not m:
        raise Violation("a first line outside the grammar: %r" % start[:120])
    if m.group(4) is not None and not valid_utf8(m.group(4)):
        raise Violation("a response comment that is no UTF-8")
    frame = Frame(m.group(1), m.group(2), int(m.group(3)) if m.group(3) else None, m.group(4))
    end_marker = b"-------" + frame.tid
    # The header lines end at the empty line before a body (content-stuff)
    # or at the end-line of a frame without one.
    limit = pos + MAX_HEADER_BLOCK + 4
    blank = buf.find(b"\r\n\r\n", eol, limit)
    dashes = buf.find(b"\r\n-------", eol, limit)
    if dashes >= 0 and (blank < 0 or dashes < blank):
        # An end-line before any body: it must close this frame, flag and CR LF.
        got = bytes(buf[dashes + 2:dashes + 2 + len(end_marker) + 3])
        if not could_end(got, end_marker):
            raise Violation("an end-line that does not close %r: %r" % (frame.tid, got))
        if len(got) < len(end_marker) + 3:
            return None
        frame.lines = bytes(buf[eol + 2:dashes]).split(b"\r\n") if dashes > eol else []
        read_headers(frame, frame.lines, False)
        frame.flag = got[-3:-2]
        return frame, dashes + 2 + len(got)
    if blank < 0:
        if len(buf) - pos > MAX_HEADER_BLOCK:
            raise Violation("a header block longer than %d bytes" % MAX_HEADER_BLOCK)
        return None
    frame.lines = bytes(buf[eol + 2:blank]).split(b"\r\n")
    read_headers(frame, frame.lines, True)
    return read_body(buf, blank + 4, frame, end_marker)


def could_end(got, end_marker):
    """Whether the bytes are, or begin, the end-line: the dashes and the
    transaction id, a flag, CR LF."""
    n = len(end_marker)
    return (got[:n] == end_marker[:len(got)] and (len(got) <= n or got[n:n + 1] in (b"$", b"+", b"#")) and
            got[n + 1:] == b"\r\n"[:max(0, len(got) - n - 1)])


def read_headers(frame, lines, body):
    """To-Path, From-Path, further headers, then (before a body) the MIME
    headers ending with Content-Type (section 9: headers, content-stuff)."""
    headers, content = frame.headers, frame.content
    name = None
    for line in lines:
        known = KNOWN_LINES.get(line)
        name, value = known if known is not None else header_of(line)
        if name.startswith(b"content-"):
            content[name] = value
            continue
        if content:
            raise Violation("an MSRP header after the MIME headers")
        if name in headers:
            raise Violation("%s twice" % name.decode())
        headers[name] = value
    first = list(headers)[:2]
    if first != [b"to-path", b"from-path"] or (lines and lines[0][:8].lower() == b"content-"):
        raise Violation("a frame whose first headers are not To-Path and From-Path: %r" % first)
    if body != (name == b"content-type"):
        raise Violation("a body without Content-Type just before it" if body else "no empty line after Content-Type")
    if b"byte-range" in headers:
        start, end, total = BYTE_RANGE.fullmatch(headers[b"byte-range"]).groups()
        frame.range = (int(start), None if end == b"*" else int(end), None if total == b"*" else int(total))


def check_header(name, value):
    if name in (b"to-path", b"from-path") and not PATH_VALUE.fullmatch(value):
        raise Violation("a path that is no list of MSRP URIs: %r" % value)
    if name == b"message-id" and not MESSAGE_ID.fullmatch(value):
        raise Violation("a Message-ID that is no ident of 4 to 32 characters: %r" % value)
    if name == b"success-report" and value not in (b"yes", b"no"):
        raise Violation("Success-Report %r" % value)
    if name == b"failure-report" and value not in (b"yes", b"no", b"partial"):
        raise Violation("Failure-Report %r" % value)
    if name == b"byte-range" and not BYTE_RANGE.fullmatch(value):
        raise Violation("a Byte-Range outside the grammar: %r" % value)
    if name == b"status" and not STATUS.fullmatch(value):
        raise Violation("a Status outside the grammar: %r" % value)


def read_body(buf, data_start, frame, end_marker):
    closing = b"\r\n" + end_marker
    if frame.range and frame.range[1] is not None:
        # The range says how long the data is: the end-line must stand right after it.
        length = frame.range[1] - frame.range[0] + 1
        if length < 0:
            raise Violation("a Byte-Range that ends before it starts: %r" % (frame.range,))
        need = data_start + length + len(closing) + 3
        early = buf.find(closing, data_start, min(len(buf), need - 1))
        if 0 <= early < data_start + length and buf[early + len(closing) + 1:early + len(closing) + 3] == b"\r\n" \
                and buf[early + len(closing):early + len(closing) + 1] in (b"$", b"+", b"#"):
            # Section 7.1: no end-line stands inside a body, so the body is shorter than its range.
            raise Violation("a Byte-Range longer than the body: %r" % (frame.range,))
        if len(buf) < need:
            return None
        if buf[data_start + length:data_start + length + len(closing)] != closing:
            raise Violation("a Byte-Range that does not match the body: %r" % (frame.range,))
        data_end = data_start + length
    else:
        data_end = buf.find(closing, data_start)
        while data_end >= 0 and len(buf) >= data_end + len(closing) + 3 and \
                (buf[data_end + len(closing):data_end + len(closing) + 1] not in (b"$", b"+", b"#") or
                 buf[data_end + len(closing) + 1:data_end + len(closing) + 3] != b"\r\n"):
            data_end = buf.find(closing, data_end + 1)
        if data_end < 0 or len(buf) < data_end + len(closing) + 3:
            return None
    flag_at = data_end + len(closing)
    flag = bytes(buf[flag_at:flag_at + 1])
    if flag not in (b"$", b"+", b"#") or buf[flag_at + 1:flag_at + 3] != b"\r\n":
        raise Violation("an end-line without its flag and CR LF after %r" % frame.tid)
    frame.body = memoryview(buf)[data_start:data_end]
    frame.flag = flag
    return frame, flag_at + 3


def media_type(value):
    """A Content-Type's type/subtype in lower case, without its parameters."""
    return value.split(b";")[0].strip().lower()


def session_of(uri):
    m = SESSION_ID.match(uri)
    return m.group(1) if m else None


def new_ident(length=16):
    """An ident (section 9) of hexadecimal digits: 4 random bits each."""
    return os.urandom((length + 1) // 2).hex()[:length].encode()


# ---- Extension points ----------------------------------------------------------------------

COMMANDS = {}
CONTENT_HANDLERS = {}


def command(name):
    def register(function):
        COMMANDS[name] = function
        return function
    return register


def on_content(content_type):
    def register(function):
        CONTENT_HANDLERS[content_type.lower()] = function
        return function
    return register


# ---- Messages ------------------------------------------------------------------------------

class Incoming:
    """A message arriving in chunks, written to its file at each chunk's place."""

    def __init__(self, number, path, message_id, content_type, success, failure):
        self.number, self.path, self.message_id = number, path, message_id
        self.content_type, self.success, self.failure = content_type, success, failure
        self.fd = os.open(path + ".part", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        self.starts, self.ends = [], []  # the ranges received, merged, 1-based, in order
        self.total = None       # from a numeric total
        self.last_end = None    # the end of the '$' chunk
        self.chunks = 0
        self.in_order = True
        self.next_start = 1
        self.unwritten = bytearray()  # data that follows on, written at once
        self.unwritten_at = 0

    def put(self, start, data):
        self.chunks += 1
        if start != self.next_start:
            self.in_order = False
        self.next_start = start + len(data)
        if data:
            if start - 1 != self.unwritten_at + len(self.unwritten) or len(self.unwritten) >= 1 << 20:
                self.flush()
                self.unwritten_at = start - 1
            self.unwritten += data
            self.add_range(start, start + len(data) - 1)

    def flush(self):
        if self.unwritten:
            os.pwrite(self.fd, self.unwritten, self.unwritten_at)
            self.unwritten_at += len(self.unwritten)
            self.unwritten = bytearray()

    def add_range(self, first, last):
        starts, ends = self.starts, self.ends
        if ends and ends[-1] + 1 == first:  # what follows on, the most of a file
            ends[-1] = last
            return
        i = bisect.bisect_right(starts, first)
        if i > 0 and ends[i - 1] + 1 >= first:  # joins the range before it
            i -= 1
            first, last = starts[i], max(last, ends[i])
            del starts[i], ends[i]
        while i < len(starts) and starts[i] <= last + 1:  # and those after it that it reaches
            last = max(last, ends[i])
            del starts[i], ends[i]
        starts.insert(i, first)
        ends.insert(i, last)

    def received(self):
        return sum(e - s + 1 for s, e in zip(self.starts, self.ends))

    def complete(self):
        if self.last_end is None:
            return False
        end = self.total if self.total is not None else self.last_end
        return end == 0 or (self.starts == [1] and self.ends == [end])

    def finish(self):
        self.flush()
        os.close(self.fd)
        os.rename(self.path + ".part", self.path)


class Outgoing:
    """A message we send, its chunks cut as the writer takes them."""

    def __init__(self, message_id, cut=False):
        self.message_id = message_id
        self.unanswered = set()
        self.cut = cut          # every chunk has been cut
        self.code = 200


class Endpoint:
    def __init__(self, directory, host, port, listen, session_id):
        self.dir = directory
        self.session_id = session_id
        self.remote_url = None
        self.sock = None
        self.listener = None
        self.lenient = False      # reading the answers to a replayed capture
        self.lock = threading.Lock()
        self.events_lock = threading.Lock()
        self.events = open(os.path.join(directory, "events"), "ab", buffering=0)
        self.incoming = {}
        self.outgoing = {}        # transaction id -> Outgoing
        self.messages = 0
        self.answers = deque()    # responses and REPORTs: they go before requests
        self.requests = deque()
        self.wake = threading.Condition(self.lock)
        self.closed = False
        self.first_request = True
        self.own_to_path = None   # the last To-Path found to name this session
        self.template = None      # the header lines of the last SEND read right
        self.ok_template = None   # those of the last 200 read right
        self.violations = 0
        self.refused = False      # the frame just handled broke a rule
        self.pending = []         # answers of the frames read so far, written once the read is done
        if listen:
            self.listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind((host, port))
            self.listener.listen(1)
            port = self.listener.getsockname()[1]
        shown = "[%s]" % host if ":" in host else host
        self.url = ("msrp://%s:%d/%s;tcp" % (shown, port, session_id)).encode()
        if listen:
            self.event("LISTENING " + self.url.decode())
            threading.Thread(target=self.accept, daemon=True).start()
        threading.Thread(target=self.write_loop, daemon=True).start()

    def event(self, text):
        with self.events_lock:
            self.events.write(text.encode("utf-8", "replace") + b"\n")

    def violation(self, text):
        self.violations += 1
        self.event("VIOLATION " + text)

    # ---- The connection

    def accept(self):
        conn, _ = self.listener.accept()
        self.listener.close()
        self.attach(conn)

    def connect(self, url, bind=True):
        m = re.match(rb"msrps?://(?:[^@/]+@)?(\[[^\]]+\]|[^:/]+):([0-9]+)/", url)
        if not m:
            raise ValueError("no host and port in %r" % url)
        host = m.group(1).strip(b"[]").decode()
        conn = socket.create_connection((host, int(m.group(2))))
        self.remote_url = url
        self.attach(conn)
        # The active side binds the connection with a SEND at once, here an
        # empty one, unless a replayed capture brings its own.
        if bind:
            self.send_message(None, b"", {})

    def attach(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.lock:
            self.sock = conn
            self.wake.notify_all()
        self.event("CONNECTED")
        threading.Thread(target=self.read_loop, daemon=True).start()

    def close(self, by):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            self.wake.notify_all()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.event("CLOSED " + by)

    def write_loop(self):
        while True:
            with self.lock:
                while not self.closed and not (self.sock and (self.answers or self.requests)):
                    self.wake.wait()
                if self.closed:
                    return
                batch = []
                size = 0
                while self.answers:
                    batch.append(self.answers.popleft())
                while self.requests and size < 262144:
                    item = self.requests.popleft()
                    if isinstance(item, float):  # a pause of a series or a hostile frame
                        if batch:
                            self.requests.appendleft(item)
                            break
                        delay = item - time.monotonic()
                        if delay > 0:
                            self.requests.appendleft(item)
                            self.wake.wait(delay)
                        break
                    if isinstance(item, bytes):
                        batch.append(item)
                        size += len(item)
                        continue
                    for data in item:  # a message's chunks, cut as they go
                        batch.append(data)
                        size += len(data)
                        if size >= 262144:
                            self.requests.appendleft(item)
                            break
                sock = self.sock
            if batch:
                try:
                    sock.sendall(b"".join(batch))
                except OSError:
                    self.close("peer")
                    return

    def queue(self, data, answer=False):
        with self.lock:
            (self.answers if answer else self.requests).append(data)
            self.wake.notify_all()

    def read_loop(self):
        buf = bytearray()
        space = memoryview(bytearray(1 << 20))  # one room for every read: a new one each time cost more
        while True:
            try:
                count = self.sock.recv_into(space)
            except OSError:
                count = 0
            if not count:
                self.close("us" if self.closed else "peer")
                return
            buf += space[:count]
            try:
                pos = self.take(buf)
            except Violation as fault:
                self.violation(str(fault))
                self.answer_pending()
                self.close("violation")
                return
            for message in self.incoming.values():
                message.flush()
            self.answer_pending()
            del buf[:pos]

    def take(self, buf):
        """Handles the complete frames in buf; where the first incomplete one starts."""
        pos = 0
        while pos < len(buf):
            following = self.follow_on(buf, pos) if self.template is not None else None
            if following is not None:
                pos = following
                continue
            ok = self.ok_template.match(buf, pos) if self.ok_template is not None else None
            if ok is not None:
                self.answered(ok.group(1), 200)
                pos = ok.end()
                continue
            read = read_frame(buf, pos, self.lenient, self.template)
            if read is None:
                break
            frame, pos = read
            violations = self.violations
            self.dispatch(frame)
            if frame.lines and frame.range and frame.range[1] is not None and frame.body and not self.refused:
                self.template = self.template_of(frame)
            if frame.code == 200 and self.violations == violations and not self.lenient:
                self.ok_template = ok_template_of(frame)
            self.refused = False
            frame.body = None
        return pos

    def template_of(self, frame):
        template = Template(frame, frame.lines)
        template.message = self.incoming.get(frame.header(b"message-id")) if frame.flag == b"+" else None
        if frame.header(b"failure-report") not in (b"no", b"partial"):
            template.answer = b" 200 OK\r\nTo-Path: %s\r\nFrom-Path: %s\r\n-------" % (
                frame.header(b"from-path").split(b" ")[0], self.url)
        return template

    def follow_on(self, buf, pos):
        """A chunk that follows on the last one read whole, of its message,
        length and total: every rule of on_send holds for it by the match,
        so it is taken at once. None for any other frame."""
        template = self.template
        message = template.message
        if message is None or self.incoming.get(message.message_id) is not message:
            return None
        m = template.whole.match(buf, pos)
        if m is None:
            return None
        tid, start, end, total = m.group(1, 2, 3, 4)
        start, end = int(start), int(end)
        if start < 1 or end != start + template.length - 1 or (None if total == b"*" else int(total)) != template.total \
                or (template.total is not None and end > template.total):
            return None
        if template.answer is not None:
            self.pending.append(b"MSRP " + tid + template.answer + tid + b"$\r\n")
        message.put(start, buf[m.start(5):m.end(5)])
        return m.end()

    def answer_pending(self):
        if self.pending:
            with self.lock:
                self.answers.extend(self.pending)
                self.wake.notify_all()
            self.pending = []

    # ---- What arrives

    def dispatch(self, frame):
        if frame.code is not None:
            self.on_response(frame)
        elif frame.method == b"SEND":
            self.on_send(frame)
        elif frame.method == b"REPORT":
            self.on_report(frame)
        else:
            # Section 7.1: a method we do not understand is answered 501.
            self.answer(frame, 501)

    def answer(self, frame, code):
        # Section 7.2: none when Failure-Report is "no", only failures when "partial".
        mode = frame.header(b"failure-report")
        if mode == b"no" or (mode == b"partial" and code == 200):
            return
        to = frame.header(b"from-path").split(b" ")[0]
        self.pending.append(b"MSRP %s %d %s\r\nTo-Path: %s\r\nFrom-Path: %s\r\n-------%s$\r\n" %
                            (frame.tid, code, REASONS[code], to, self.url, frame.tid))

    def refuse(self, frame, code, text):
        self.violation(text)
        self.refused = True
        self.answer(frame, code)

    def on_send(self, frame):
        to_path = frame.header(b"to-path")
        if to_path != self.own_to_path:
            if session_of(to_path.split(b" ")[-1]) != self.session_id.encode():
                return self.refuse(frame, 481, "a SEND for another session: %r" % to_path)
            self.own_to_path = to_path
        if self.first_request and self.remote_url is None:
            # The passive side learns whom it talks to from the first request (section 5.4 of RFC 4976).
            self.remote_url = frame.header(b"from-path").split(b" ")[-1]
            self.event("BOUND " + self.remote_url.decode())
        self.first_request = False
        message_id = frame.header(b"message-id")
        if message_id is None:
            return self.refuse(frame, 400, "a SEND without Message-ID")
        length = len(frame.body) if frame.body is not None else 0
        if frame.range:
            start, end, total = frame.range
            if start < 1 or (end is not None and end != start + length - 1) or \
                    (total is not None and start + length - 1 > total):
                return self.refuse(frame, 400, "a Byte-Range that does not match the body: %r" % (frame.range,))
        elif frame.flag != b"$" or message_id in self.incoming:
            return self.refuse(frame, 400, "a chunk without Byte-Range (section 7.1.1)")
        else:
            start, total = 1, length
        if frame.body is not None and b"content-type" not in frame.content:
            return self.refuse(frame, 400, "a body without Content-Type")
        if frame.header(b"status") is not None:
            return self.refuse(frame, 400, "a SEND with a Status header")
        foreign = [name.decode() for name in frame.headers if name not in MSRP_HEADERS]
        if foreign and media_type(frame.content.get(b"content-type", b"")) == b"message/cpim":
            return self.refuse(frame, 400, "a CPIM SEND with headers of no MSRP RFC: %s" % ", ".join(foreign))
        message = self.incoming.get(message_id)
        if message is None:
            if frame.body is None and frame.flag == b"$" and start == 1:
                # An empty message, such as the SEND that binds a connection.
                self.answer(frame, 200)
                return
            self.messages += 1
            message = Incoming(self.messages, os.path.join(self.dir, "in-%d" % self.messages), message_id,
                               frame.content.get(b"content-type", b""), frame.header(b"success-report"),
                               frame.header(b"failure-report"))
            self.incoming[message_id] = message
        if total is not None:
            if message.total is not None and message.total != total:
                return self.refuse(frame, 400, "a total that changed within %r" % message_id)
            message.total = total
        self.answer(frame, 200)
        message.put(start, frame.body if frame.body is not None else b"")
        if frame.flag == b"$":
            message.last_end = start + length - 1
        if frame.flag == b"#":
            del self.incoming[message_id]
            message.finish()
            self.event("ABORTED %s %d" % (message_id.decode(), message.received()))
        elif message.complete():
            del self.incoming[message_id]
            self.complete(frame, message)

    def complete(self, frame, message):
        message.finish()
        self.event("WHOLE %d %s" % (message.number, message.message_id.decode()))
        digest = hashlib.sha256()
        with open(message.path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        size = os.path.getsize(message.path)
        self.event("MESSAGE %d %s %d %s %d %s %s" % (
            message.number, message.message_id.decode(), size, digest.hexdigest(), message.chunks,
            "in-order" if message.in_order else "out-of-order", message.content_type.decode("utf-8", "replace")))
        if message.success == b"yes":
            # Section 7.1.2: the REPORT goes back along the SEND's From-Path, never chunked.
            tid = new_ident()
            self.pending.append(b"MSRP %s REPORT\r\nTo-Path: %s\r\nFrom-Path: %s\r\nMessage-ID: %s\r\n"
                                b"Byte-Range: 1-%d/%d\r\nStatus: 000 200 OK\r\n-------%s$\r\n" %
                                (tid, frame.header(b"from-path"), self.url, message.message_id, size, size, tid))
        handler = CONTENT_HANDLERS.get(message.content_type.split(b";")[0].strip().lower().decode())
        if handler is not None:
            handler(self, message)

    def on_response(self, frame):
        if frame.body is not None:
            raise Violation("a response with a body")
        if frame.flag != b"$":
            self.violation("a response whose end-line flag is %r" % frame.flag)
        if session_of(frame.header(b"to-path").split(b" ")[0]) != self.session_id.encode():
            self.violation("a response whose To-Path is not ours")
        if frame.code != 200:
            self.event("RESPONSE %s %d %s" % (frame.tid.decode(), frame.code,
                                             (frame.comment or b"").decode("utf-8", "replace")))
        self.answered(frame.tid, frame.code)

    def answered(self, tid, code):
        with self.lock:
            message = self.outgoing.pop(tid, None)
            if message is None:
                return self.violation("a response to no request of ours: %r" % tid)
            if code != 200:
                message.code = code
            message.unanswered.discard(tid)
            self.answered_if_done(message)

    def answered_if_done(self, message):
        if message.cut and not message.unanswered:
            self.event("ANSWERED %s %d" % (message.message_id.decode(), message.code))

    def on_report(self, frame):
        if frame.body is not None:
            return self.violation("a REPORT with a body")
        for name in (b"success-report", b"failure-report"):
            if frame.header(name) is not None:
                self.violation("a REPORT with %s" % name.decode())
        if frame.flag != b"$":
            self.violation("a REPORT whose end-line flag is %r, not '$'" % frame.flag)
        status = frame.header(b"status")
        if frame.header(b"message-id") is None or status is None:
            return self.violation("a REPORT without Message-ID or Status")
        if not status.startswith(b"000 "):
            self.violation("a REPORT whose Status namespace is not 000: %r" % status)
        self.event("REPORT %s %s %s" % (frame.header(b"message-id").decode(),
                                        (frame.header(b"byte-range") or b"-").decode(),
                                        status.decode("utf-8", "replace")))

    # ---- What we send

    def chunks_of(self, message, content_type, read, length, options, finished):
        """The message's SENDs, each cut when the writer takes it (with the
        lock held): a file is read a chunk at a time, never whole."""
        size = int(options.get("chunk", 0)) or max(length, 1)
        starts = list(range(0, length, size)) or [0]
        order = options.get("order", "plain")
        if order == "shuffled":
            random.Random(int(options.get("seed", 1))).shuffle(starts)
        elif order == "reverse":
            starts.reverse()
        extra = b""
        if "success" in options:
            extra += b"Success-Report: %s\r\n" % options["success"].encode()
        if "failure" in options:
            extra += b"Failure-Report: %s\r\n" % options["failure"].encode()
        answered = options.get("failure") != "no"
        prefix = new_ident(8)  # then the chunk's number: ids that differ within the message
        # The lines every chunk carries alike, written once.
        lines = b" SEND\r\nTo-Path: %s\r\nFrom-Path: %s\r\nMessage-ID: %s\r\n%s" % (
            self.remote_url, self.url, message.message_id, extra)
        content = b"/%d\r\nContent-Type: %s\r\n\r\n" % (length, content_type or b"")
        for i, at in enumerate(starts):
            piece = read(at, min(size, length - at))
            tid = prefix + b"%08x" % i
            while b"-------" + tid in piece:
                tid = new_ident(16)
            if answered:
                message.unanswered.add(tid)
                self.outgoing[tid] = message
            flag = b"$\r\n" if i == len(starts) - 1 else b"+\r\n"
            if content_type is None:
                yield b"".join((b"MSRP ", tid, lines, b"-------", tid, flag))
                continue
            yield b"".join((b"MSRP ", tid, lines, b"Byte-Range: %d-%d" % (at + 1, at + len(piece)), content, piece,
                            b"\r\n-------", tid, flag))
        message.cut = True
        finished()
        if answered:
            self.answered_if_done(message)

    def send_message(self, content_type, body, options):
        return self.send_read(content_type, lambda at, count: body[at:at + count], len(body), options)

    def send_read(self, content_type, read, length, options, finished=lambda: None):
        if self.remote_url is None:
            raise ValueError("no path to send to yet: not connected, or not bound by a first request")
        message = Outgoing(options.get("id", "").encode() or new_ident())
        with self.lock:
            self.requests.append(self.chunks_of(message, content_type, read, length, options, finished))
            self.wake.notify_all()
        return message.message_id


# ---- Commands ------------------------------------------------------------------------------

def hex_bytes(word):
    return b"" if word == "-" else bytes.fromhex(word)


def options_of(words):
    return dict(w.split("=", 1) for w in words if "=" in w)


@command("path")
def command_path(endpoint, words):
    return endpoint.url.decode() if endpoint.url else ""


@command("connect")
def command_connect(endpoint, words):
    endpoint.connect(words[0].encode(), options_of(words[1:]).get("bind") != "no")
    return ""


@command("send")
def command_send(endpoint, words):
    return endpoint.send_message(words[0].encode(), hex_bytes(words[1]), options_of(words[2:])).decode()


class FileSource:
    """A file read a block at a time while its chunks follow on, a chunk at
    a time when they do not (shuffled)."""

    BLOCK = 1 << 20

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY)
        self.size = os.fstat(self.fd).st_size
        self.at, self.block, self.next = 0, b"", 0

    def read(self, at, count):
        if not (self.at <= at and at + count <= self.at + len(self.block)):
            self.at, self.block = at, os.pread(self.fd, self.BLOCK if at == self.next else count, at)
        self.next = at + count
        return self.block[at - self.at:at - self.at + count]

    def close(self):
        os.close(self.fd)


@command("send-file")
def command_send_file(endpoint, words):
    source = FileSource(words[0])
    return endpoint.send_read(words[1].encode(), source.read, source.size, options_of(words[2:]),
                              source.close).decode()


@command("series")
def command_series(endpoint, words):
    count, interval, content_type, prefix = int(words[0]), int(words[1]) / 1000.0, words[2].encode(), \
        hex_bytes(words[3])
    options = options_of(words[4:])
    begin = time.monotonic()
    for i in range(1, count + 1):
        if i > 1:
            endpoint.queue(begin + (i - 1) * interval)
        endpoint.send_message(content_type, prefix + b" %d" % i, options)
    return ""


def send_written(endpoint, data):
    """Bytes written elsewhere, whose SENDs await their answers as ours do."""
    with endpoint.lock:
        messages = {}
        for frame in re.finditer(rb"MSRP (\S+) SEND\r\n(.*?)\r\n-------\1[$+#]\r\n", data, re.S):
            headers = frame.group(2)
            message_id = re.search(rb"(?m)^Message-ID: (\S+)", headers)
            if message_id and b"Failure-Report: no" not in headers:
                message = messages.setdefault(message_id.group(1), Outgoing(message_id.group(1), cut=True))
                message.unanswered.add(frame.group(1))
                endpoint.outgoing[frame.group(1)] = message
        endpoint.requests.append(data)
        endpoint.wake.notify_all()


@command("raw")
def command_raw(endpoint, words):
    send_written(endpoint, hex_bytes(words[0]))
    return ""


@command("replay")
def command_replay(endpoint, words):
    with open(words[0], "rb") as f:
        capture = f.read()
    # Each frame as captured, with the paths of this session in place of the captured ones.
    capture = re.sub(rb"(?m)^To-Path: [^\r\n]*", lambda m: b"To-Path: " + endpoint.remote_url, capture)
    capture = re.sub(rb"(?m)^From-Path: [^\r\n]*", lambda m: b"From-Path: " + endpoint.url, capture)
    endpoint.lenient = True
    send_written(endpoint, capture)
    return ""


def endless_frame(head, mib):
    # Well formed, but it never tells its size; made a mebibyte at a time
    # as it goes, so the peer holds none of it however long it streams.
    yield head + b"Byte-Range: 1-*/*\r\nContent-Type: text/plain\r\n\r\n"
    piece = b"x" * (1 << 20)
    for _ in range(mib):
        yield piece
    yield b"\r\n-------hostile1$\r\n"


def hostile_frame(endpoint, kind, options):
    head = b"MSRP hostile1 SEND\r\nTo-Path: %s\r\nFrom-Path: %s\r\nMessage-ID: hostile1\r\n" % (
        endpoint.remote_url, endpoint.url)
    if kind == "long-first-line":
        return b"MSRP " + b"a" * 4000 + b" SEND"
    if kind == "long-headers":
        return head + b"".join(b"X-Filler-%d: %s\r\n" % (i, b"x" * 900) for i in range(80))
    if kind == "overrun":
        # The range promises ten bytes; what follows them is no end-line.
        return head + b"Byte-Range: 1-10/10\r\nContent-Type: text/plain\r\n\r\n0123456789" + b"z" * 20000
    if kind == "no-end-line":
        return head + b"Byte-Range: 1-*/*\r\nContent-Type: text/plain\r\n\r\nnever ends"
    if kind == "endless":
        return endless_frame(head, int(options.get("mib", 4)))
    raise ValueError("no hostile frame %r" % kind)


@command("hostile")
def command_hostile(endpoint, words):
    options = options_of(words[1:])
    endpoint.queue(hostile_frame(endpoint, words[0], options))
    pause = int(options.get("pause", 0))
    if pause:
        endpoint.queue(time.monotonic() + pause / 1000.0)
    endpoint.send_message(b"text/plain", b"after " + words[0].encode(), {})
    return ""


@command("close")
def command_close(endpoint, words):
    endpoint.close("us")
    return ""


@command("messages")
def command_messages(endpoint, words):
    return str(endpoint.messages)


def serve_control(endpoint, path):
    control = socket.socket(socket.AF_UNIX)
    # Bound and listening before it takes its name, which a test waits for:
    # a connect between bind and listen would be refused.
    control.bind(path + ".new")
    control.listen(8)
    os.rename(path + ".new", path)
    while True:
        conn, _ = control.accept()
        with conn:
            line = b""
            while not line.endswith(b"\n"):
                data = conn.recv(1 << 20)
                if not data:
                    break
                line += data
            words = line.decode("utf-8").split()
            try:
                function = COMMANDS[words[0]]
                reply = "ok " + function(endpoint, words[1:])
            except Exception as fault:  # a test's mistake, told back to it
                reply = "error %s: %s" % (type(fault).__name__, fault)
            conn.sendall(reply.strip().encode() + b"\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--listen", action="store_true")
    parser.add_argument("--session", default=None)
    args = parser.parse_args()
    host, _, port = args.address.rpartition(":")
    endpoint = Endpoint(args.dir, host.strip("[]"), int(port), args.listen, args.session or new_ident(20).decode())
    serve_control(endpoint, os.path.join(args.dir, "control"))


if __name__ == "__main__":
    main()
