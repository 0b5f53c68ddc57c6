// The kit's SIP messages: wire parsing and writing, header instances by kit
// id and by name, typed fields, addresses, and the input it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "escaped_byte_messages.h"
#include "ifx_sip_message.h"

namespace {

// Owns one kit message for a test. Built from wire text it also decodes, and result then says
// whether the text was taken; built empty, result stays -1 and means nothing.
class Msg {
 public:
  Msg() { EXPECT_EQ(0, IFX_SIP_MsgAlloc(&p)); }
  // Hands over to the default constructor first, so there is a message to decode into. The size is
  // passed along, which lets texts with NUL bytes through whole.
  explicit Msg(const std::string& wire) : Msg() {
    result = IFX_SIP_MsgDecode(p, wire.data(), wire.size());
  }
  ~Msg() { IFX_SIP_MsgRelease(&p); }
  // A copy would hold the same pointer and release it a second time; IFX_SIP_MsgCopy is the way to
  // duplicate a message.
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;

  // Builds the string from the length reported, so NUL bytes in a body survive. A failure gives a
  // marker text that no written message equals, so a comparison fails visibly.
  std::string Encode() const {
    std::vector<char> buf(IFX_SIP_MAX_MESSAGE + 1);
    uint32_t len = 0;
    if (IFX_SIP_MsgEncode(p, buf.data(), buf.size(), &len) != 0) return "<encode failed>";
    return std::string(buf.data(), len);
  }
  // occurrence counts from 1. A missing header and one that cannot be read give different markers,
  // so neither is taken for an empty value.
  std::string Value(int32_t id, uint32_t occurrence = 1) const {
    x_IFX_SIP_Header hdr;
    if (IFX_SIP_GetHeader(p, id, occurrence, &hdr) != 0) return "<none>";
    char buf[1024];
    return IFX_SIP_HdrGetValue(&hdr, buf, sizeof buf) == 0 ? buf : "<unreadable>";
  }
  x_IFX_SIP_Message* p = nullptr;
  int result = -1;
};

// Mixes compact names (v, f, i, m, k, a), small letters and full names, so that reading by id and
// writing canonical names can be told apart. The body is 46 bytes: 6 for the opening boundary, 26
// for the type line, 2 for the blank line, 4 for "hi" and 8 for the closing boundary, line ends
// included.
const char kInvite[] =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "v: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1;rport\r\n"
    "Via: SIP/2.0/TCP [2001:db8::1]:5070;branch=z9hG4bK0\r\n"
    "max-forwards: 70\r\n"
    "f: \"Alice, A.\" <sip:alice@example.com>;tag=a1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "i: abc@192.0.2.1\r\n"
    "CSeq: 314 INVITE\r\n"
    "m: <sip:alice@192.0.2.1:5060>;expires=600;q=0.5\r\n"
    "k: 100rel, timer\r\n"
    "session-expires: 1800;refresher=uas\r\n"
    "Accept-Contact: *;+g.3gpp.icsi-ref=\"x\"\r\n"
    "a: *;audio\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;boundary=bb\r\n"
    "Content-Length: 46\r\n"
    "\r\n"
    "--bb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--bb--\r\n";

TEST(SipMessageWire, RequestIsReadWithItsStartLineHeadersAndWholeMultipartBody) {
  Msg m(kInvite);
  ASSERT_EQ(0, m.result);
  EXPECT_EQ(IFX_SIP_MSG_REQUEST, IFX_SIP_MsgGetKind(m.p));
  EXPECT_EQ(IFX_SIP_INVITE, IFX_SIP_MsgGetMethodNumber(m.p));
  char uri[64];
  ASSERT_EQ(0, IFX_SIP_MsgGetRequestUri(m.p, uri, sizeof uri));
  EXPECT_STREQ("sip:bob@example.com", uri);
  // One Via came under its compact name and one under its full name; both count as the same
  // header.
  EXPECT_EQ(2u, IFX_SIP_HeaderCount(m.p, IFX_SIP_HDR_VIA));
  EXPECT_EQ(2u, IFX_SIP_HeaderCount(m.p, IFX_SIP_HDR_SUPPORTED));  // one element an instance
  EXPECT_EQ("timer", m.Value(IFX_SIP_HDR_SUPPORTED, 2));
  // 17 is the kit id of MIME-Version, as in the kRoundTrips table.
  EXPECT_EQ("1.0", m.Value(17));
  EXPECT_EQ("multipart/mixed;boundary=bb", m.Value(IFX_SIP_HDR_CONTENT_TYPE));
  uint32_t len = 0;
  const char* body = IFX_SIP_MsgGetBody(m.p, &len);
  ASSERT_NE(nullptr, body);
  // The multipart body comes back as one run of bytes, boundaries and part headers included, not
  // taken apart.
  EXPECT_EQ("--bb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--bb--\r\n", std::string(body, len));
}

TEST(SipMessageWire, WrittenMessageUsesCanonicalNamesAndTheRealUnpaddedLength) {
  Msg m(kInvite);
  ASSERT_EQ(0, m.result);
  std::string wire = m.Encode();
  // Each text starts with a line end, so it matches a header name only at the start of a line. The
  // last one also ties the length to the blank line and the first boundary after it.
  for (const char* line :
       {"\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1;rport\r\n", "\r\nMax-Forwards: 70\r\n",
        "\r\nSupported: 100rel\r\n", "\r\nSession-Expires: 1800;refresher=uas\r\n",
        "\r\nMIME-Version: 1.0\r\n", "\r\nCall-ID: abc@192.0.2.1\r\n",
        "\r\nContent-Length: 46\r\n\r\n--bb\r\n"}) {
    EXPECT_NE(std::string::npos, wire.find(line)) << line << " in\n" << wire;
  }
  EXPECT_EQ(std::string::npos, wire.find("Content-Length: 0")) << wire;
  Msg again(wire);
  ASSERT_EQ(0, again.result);
  // The first writing may change names and the layout of lists; from then on, reading and writing
  // must change nothing.
  EXPECT_EQ(wire, again.Encode());
}

TEST(SipMessageWire, ResponseWithoutBodyEndsInLengthZero) {
  Msg m;
  // Setting a status code makes the empty message a response. No Content-Length is added here, yet
  // the writer ends the headers with one of 0.
  ASSERT_EQ(0, IFX_SIP_MsgSetStatusCode(m.p, 180));
  ASSERT_EQ(0, IFX_SIP_MsgSetReasonPhrase(m.p, "Ringing"));
  ASSERT_EQ(0, IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_CSEQ, "1 INVITE", nullptr));
  EXPECT_EQ("SIP/2.0 180 Ringing\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", m.Encode());
  EXPECT_EQ(IFX_SIP_MSG_RESPONSE, IFX_SIP_MsgGetKind(m.p));
  // The length pointer may be null, and a message without a body answers with a null pointer.
  EXPECT_EQ(nullptr, IFX_SIP_MsgGetBody(m.p, nullptr));
}

TEST(SipMessageWire, BadOrOversizedInputIsRefusedAndLeavesTheMessageUsable) {
  // Ends without the blank line, so each case adds its own headers and closes the block itself. On
  // its own it is the first case.
  const std::string head = "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 MESSAGE\r\n";
  const std::string big(70000, 'x');
  // Besides plain syntax errors, the table holds texts that could be read once but would come out
  // of the writer changed or unreadable. The NUL case passes its length of 16, or the string would
  // stop at the NUL. The control character case splits its literal, as "\x12b" would be read as a
  // single escape.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no blank line", head},
      {"length beyond the bytes", head + "Content-Length: 10\r\n\r\nshort"},
      {"length not a number", head + "Content-Length: ten\r\n\r\n"},
      {"NUL in the headers", head + std::string("Subject: a\0b\r\n\r\n", 16)},
      {"over 65535 bytes", head + "Content-Length: 70000\r\n\r\n" + big},
      {"two Content-Types", head + "c: text/plain\r\nContent-Type: text/html\r\n\r\n"},
      {"bare CR in the request line", "REGISTER sip:\r;\xf4g:x.net SIP/2.0\r\nCall-ID: x\r\n\r\n"},
      {"control character in a header", head + "Subject: a\x12"
                                               "b\r\n\r\n"},
      {"request URI osip cannot write back",
       "REGISTER sip:;\xf4g:x.net SIP/2.0\r\nCall-ID: x\r\n\r\n"},
      {"Route osip cannot write back", head + "Route: <isp:p1@b/eampl;>eg=2\r\n\r\n"},
      // osip leaves these out of the route set without a word.
      {"Route without its closing bracket", head + "Route: <sip:p1@b;lr\r\n\r\n"},
      {"Route of brackets only", head + "Route: <>\r\n\r\n"},
      {"second Route element unreadable", head + "Route: <sip:p1@b;lr>, <<bad\r\n\r\n"},
      {"Route line of garbage after a good one",
       head + "Route: <sip:p1@b;lr>\r\nRoute: garbage<<\r\n\r\n"},
      {"Record-Route unreadable", head + "Record-Route: \"x\" <sip:p1@b;lr\r\n\r\n"},
      // Written with its blank and second "<" escaped, the comma in its host
      // would cut the line elsewhere: it read back as nothing.
      {"Record-Route osip rewrites, with a comma in it",
       head + "Record-Route: <sipte: <sips:u@p,c.example.org;lr>\r\n\r\n"},
      {"bare Contact URI with a quote", head + "m:sipi:\"@,\r\n\r\n"},
      {"Contact URI with a bracket", head + "m:\r\n so:<T:\r\n\r\n"},
      {"To parameter name with a bracket", head + "t:<s:;r>\";<s:\r\n\r\n"},
      {"Contact parameter name with an open quote", "SIP/2.0 401\nm:l: 7;\"\\;\n\n"},
      // A quoted string runs on over a fold; what follows it is outside quotes.
      {"control character after a quoted string over a fold",
       head + "Subject: \"a\r\n\t\"\\\x01\"\r\n\r\n"},
      // A quote in a URI is none of a quoted string: the escaped NUL after it
      // would cut the URI short.
      {"Contact URI with a quote and an escaped NUL", "V p:im SIP/2.0\nm:<sip:\"@%00>\n\n"},
      {"Contact URI with a quote before an escaped NUL", head + "m: <sip:\"a%00b@h>\r\n\r\n"},
      {"request URI with a quote before an escaped NUL", "MESSAGE sip:\"a%00b@h SIP/2.0\r\n\r\n"},
      // An empty Contact line gives osip no record: the lines still count.
      {"Contact URI of another scheme with quotes, beside an empty one",
       "SIP/2.0 401\nm:l:\"\"\nm:\n\n"},
      {"Contact URI with a quote and an escaped NUL, beside an empty one",
       head + "m:\r\nm: <sip:\"a%00b@h>\r\n\r\n"},
      {"method no token", "R\x95G\xc9STER sip:i.example.net SIP/2.0\r\nCall-ID: x\r\n\r\n"},
      {"Via parameters osip cannot read again",
       head + "v: SIP/2.0/TCP [2001:dC]:5060;c-3gpp; ;01db8::9]:50\xf3\n :S\x9b"
              "e600;+<s32*spi-s=9/;2;spe.net;lr>\r\n\r\n"},
      {"empty Content-Type", head + "c: \r\n\r\n"},
      {"Content-Type without subtype", head + "c: text\r\n\r\n"},
      {"Content-Type no media type", head + "Content-Type: multipart/mixedVia: x\r\n\r\n"},
      {"header name no token", head + "Bad \"name\", x: 1\r\n\r\n"},
      {"Via osip cannot write back",
       head + "v: 9nM0==\", uri=\"sip:i.net\",/ response=\"66\", a=b, cnoncSecurity-Verify:\x7f> "
              "iSIP/2.0/TCP [2001:db8::9]Allow-Events=z9hG4bK9h\r\n\r\n"},
      {"garbage", "\x01\x02\r\n\r\n"},
  };
  for (const auto& [what, wire] : cases) {
    Msg m(wire);
    EXPECT_EQ(-1, m.result) << what;
    // A refused decode leaves nothing of the text behind: the message counts as empty, not as half
    // a request.
    EXPECT_EQ(IFX_SIP_MSG_EMPTY, IFX_SIP_MsgGetKind(m.p)) << what;
    const std::string good = head + "Content-Length: 2\r\n\r\nok";
    // The same object is used again, so whatever the refused text left inside must not disturb the
    // next decode.
    EXPECT_EQ(0, IFX_SIP_MsgDecode(m.p, good.data(), good.size())) << what;
  }
}

// A quoted string folded over lines is one string: an escaped NUL or a
// quoted-pair on its continuation line is inside it, and kept.
TEST(SipMessageWire, QuotedStringRunsOnOverAFold) {
  // The line end and the tab or blank after it are read as a single blank. Both headers hold %00
  // and a backslash before byte 1 on their continuation line, which are taken there because the
  // quotes are still open.
  Msg m(
      "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 MESSAGE\r\n"
      "f: \"Alice\r\n\t%00 \\\x01\" <sip:a@h>;tag=1\r\nSubject: \"a\r\n \\\x01%00\"\r\n\r\n");
  ASSERT_EQ(0, m.result);
  EXPECT_EQ("\"Alice %00 \\\x01\" <sip:a@h>;tag=1", m.Value(IFX_SIP_HDR_FROM));
  EXPECT_EQ("\"a \\\x01%00\"", m.Value(IFX_SIP_HeaderIdByName("Subject")));
  Msg again(m.Encode());
  // Writing puts the header on one line, so the second reading checks the same bytes without the
  // fold.
  ASSERT_EQ(0, again.result);
  EXPECT_EQ(m.Encode(), again.Encode());
}

// A quoted string left open to the header's end with a quoted-pair that
// escapes a blank as its last bytes: the kit's own headers keep that blank
// (cut off, the backslash would escape the line end, which no reader
// takes); a header osip reads loses it there, and the message is refused.
// Whatever is taken reads back once written.
TEST(SipMessageWire, AnEscapedBlankEndingAnOpenQuotedStringStaysOrIsRefused) {
  const std::string head = "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 MESSAGE\r\n";
  struct Case {
    const char* what;
    std::string headers;
    const char* value;  // of the header named; null: refused
  };
  // Whether the last blank is escaped depends on the backslashes before it. With one or three the
  // last of them escapes the blank, which stays; with two they form a pair of their own, and the
  // blank is trimmed as ordinary white space. Rows with a null value are the ones refused.
  const std::vector<Case> cases = {
      {"kit header, one line", "Authorization: Digest r=\"a\\ \r\n", "Digest r=\"a\\ "},
      {"kit header, folded", "Authorization: Digest r=\"a\r\n b\\\\\\ \r\n",
       "Digest r=\"a b\\\\\\ "},
      {"kit header, escaped backslash then blank", "Authorization: Digest r=\"a\\\\ \r\n",
       "Digest r=\"a\\\\"},
      {"header osip reads", "X-Thing: \"a\r\n b\\ \r\n", nullptr},
      {"header osip structures", "Call-ID: a \"b\r\n c\\ \r\n", nullptr},
      // Backslashes in lines before it, one ending in an escaped quote.
      {"header osip reads, after lines with backslashes",
       "X-Other: \"q\\\"\"\r\nX-More: \"r\\\\\" \r\nX-Thing: \"a\r\n b\\ \r\n", nullptr},
      {"kit header after a line osip reads with a quoted-pair inside",
       "X-Other: \"q\\\"b\" \r\nAuthorization: Digest r=\"a\\ \r\n", "Digest r=\"a\\ "},
      // A line of nothing ends no header block here (one CRLF CRLF does),
      // and a continuation after it continues no header.
      {"continuation after a stray line end", "X-Thing: a\r\n\n\tb\r\n", nullptr},
  };
  for (const Case& c : cases) {
    // The rows hold header lines alone; the blank line that ends the block is added here.
    Msg m(head + c.headers + "\r\n");
    // Picks the header whose value is compared, so it matters just for the rows that are taken.
    const char* pName =
        c.headers.find("Authorization") != std::string::npos ? "Authorization" : "X-Thing";
    if (c.value == nullptr) {
      EXPECT_EQ(-1, m.result) << c.what;
      continue;
    }
    ASSERT_EQ(0, m.result) << c.what;
    EXPECT_EQ(c.value, m.Value(IFX_SIP_HeaderIdByName(pName))) << c.what;
    Msg again(m.Encode());
    ASSERT_EQ(0, again.result) << c.what << ": " << m.Encode();
    EXPECT_EQ(c.value, again.Value(IFX_SIP_HeaderIdByName(pName))) << c.what;
  }
}

TEST(SipMessageWire, RouteSetsOverLinesAndCommasAreReadWhole) {
  Msg m(
      "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 MESSAGE\r\n"
      "Route: <sip:p1@a;lr>, \"P, two\" <sip:p2@b;lr>\r\nRoute: <sip:p3@c;lr>\r\n"
      "Record-Route: <sip:r1@d;lr>, <sip:a,b@e;lr>\r\nContact: <sip:c,d@f> ; expires = 60\r\n"
      "Content-Length: 0\r\n\r\n");
  ASSERT_EQ(0, m.result);
  // Instances are counted across lines: the first Route line gives two elements and the second
  // line the third. The comma inside the quoted "P, two" does not split.
  EXPECT_EQ("<sip:p3@c;lr>", m.Value(IFX_SIP_HDR_ROUTE, 3));
  EXPECT_EQ("<sip:r1@d;lr>", m.Value(IFX_SIP_HDR_RECORD_ROUTE));
  // A comma the user part may hold stays inside its element, in an element
  // written as it came and in one whose blanks osip writes otherwise.
  EXPECT_EQ("<sip:a,b@e;lr>", m.Value(IFX_SIP_HDR_RECORD_ROUTE, 2));
  EXPECT_EQ(0, Msg(m.Encode()).result);
}

// What the kit takes in it can read again once written: a start line that
// is not SIP/2.0 or a Via whose sent-protocol is not name/version/transport
// and a host is refused at once, not written into text the kit refuses.
// A request with lines in all: start line, the six a request needs, and
// header lines (of the name given) to make up the rest.
std::string RequestOfLines(size_t uiLines, const std::string& sFiller = "X-Filler: 1") {
  std::string text =
      "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP a:5;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\n"
      "To: <sip:b@h>\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n";
  for (size_t i = 7; i < uiLines; ++i) text += sFiller + "\r\n";
  return text + "\r\n";
}

// The parser's time grows with the square of the header lines: past the
// bound a message is refused, and a request is answered 513 (its Vias
// alone past the bound: not at all); the head of a message over the size
// bound is answered 513 from its whole lines.
TEST(SipMessageWire, HeaderLinesPastTheBoundAndOversizedHeadsAreAnsweredTooLarge) {
  // iRefused is looked at just where the decode fails. The bound counts the start line too, as
  // RequestOfLines does: a text of exactly IFX_SIP_MOST_HEADER_LINES lines is taken and one line
  // more is refused.
  const struct {
    const char* what;
    std::string text;
    int iDecode;   // IFX_SIP_MsgDecode
    int iRefused;  // IFX_SIP_MsgDecodeRefused after it
  } kCases[] = {
      {"at the bound", RequestOfLines(IFX_SIP_MOST_HEADER_LINES), 0, 0},
      {"one past it", RequestOfLines(IFX_SIP_MOST_HEADER_LINES + 1), -1, 513},
      {"ten thousand short lines", RequestOfLines(10000, "a:1"), -1, 513},
      {"Vias alone past it",
       RequestOfLines(IFX_SIP_MOST_HEADER_LINES + 1, "Via: SIP/2.0/UDP c:5;branch=z9hG4bK2"), -1,
       -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    x_IFX_SIP_Message* pMsg = nullptr;
    ASSERT_EQ(0, IFX_SIP_MsgAlloc(&pMsg));
    EXPECT_EQ(c.iDecode, IFX_SIP_MsgDecode(pMsg, c.text.data(), static_cast<uint32_t>(c.text.size())));
    if (c.iDecode != 0) {
      // Goes into the same message right after the failed decode. 513 is the status to answer
      // with, and -1 means that no answer can be made.
      EXPECT_EQ(c.iRefused,
                IFX_SIP_MsgDecodeRefused(pMsg, c.text.data(), static_cast<uint32_t>(c.text.size())));
    }
    IFX_SIP_MsgRelease(&pMsg);
  }
  // The first 65,535 bytes of a request with a 70,000-byte header: the line
  // cut at the end is not read, the lines before it answer.
  const std::string head = RequestOfLines(8, "X-Large: " + std::string(70000, 'h'));
  x_IFX_SIP_Message* pMsg = nullptr;
  ASSERT_EQ(0, IFX_SIP_MsgAlloc(&pMsg));
  EXPECT_EQ(513, IFX_SIP_MsgDecodeTooLarge(pMsg, head.data(), IFX_SIP_MAX_MESSAGE));
  x_IFX_SIP_Header xCallId{};
  char acCallId[16] = {};
  // The message is filled from the whole lines, so an answer can copy headers such as the Call-ID
  // from it.
  ASSERT_EQ(0, IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_CALL_ID, 1, &xCallId));
  ASSERT_EQ(0, IFX_SIP_HdrGetValue(&xCallId, acCallId, sizeof acCallId));
  EXPECT_STREQ("x", acCallId);
  IFX_SIP_MsgRelease(&pMsg);
  ASSERT_EQ(0, IFX_SIP_MsgAlloc(&pMsg));
  // The cut again falls inside the large header, but the one line before it is the request line,
  // which gives no Via.
  const std::string noVia = "OPTIONS sip:b@h SIP/2.0\r\nX-Large: " + std::string(70000, 'h');
  EXPECT_EQ(-1, IFX_SIP_MsgDecodeTooLarge(pMsg, noVia.data(), IFX_SIP_MAX_MESSAGE))
      << "nothing to route an answer by";
  IFX_SIP_MsgRelease(&pMsg);
}

TEST(SipMessageWire, StartLineVersionAndViaSentProtocolAreCheckedAtTheFirstRead) {
  struct Case {
    const char* what;
    std::string wire;
    const char* written;  // start line and Via as written; null: refused
  };
  // written is the expected beginning of the encoded text. The accepted rows show what the writer
  // makes even: SIP/2.0 in capitals, no blanks around the slashes or the port's colon, and one Via
  // line for each element of a list.
  const std::vector<Case> cases = {
      {"version cut short", "R sip:n SIP/\nVia: SIP/2.0/UDP h\n\n", nullptr},
      {"other version", "OPTIONS sip:n SIP/3.0\r\n\r\n", nullptr},
      {"response of another version", "SIP/1.0 200 OK\r\n\r\n", nullptr},
      {"version in small letters", "OPTIONS sip:n sip/2.0\r\n\r\n", "OPTIONS sip:n SIP/2.0\r\n"},
      {"quote for the protocol name", std::string("R sip:n SIP/\n") + "v:\"/2/P 6;,8\n" + "\n",
       nullptr},
      {"protocol name no token", "R sip:n SIP/2.0\r\nVia: S\"P/2.0/UDP h\r\n\r\n", nullptr},
      {"two protocol parts", "R sip:n SIP/2.0\r\nVia: SIP/UDP h\r\n\r\n", nullptr},
      {"no host", "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP\r\n\r\n", nullptr},
      {"text after the host", "R sip:n SIP/2.0\r\nVia: SIP/2.0/TCP [2001:db8::9]9h;lr>,\r\n\r\n",
       nullptr},
      {"comment inside the sent-by", "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP h (c) ;rport\r\n\r\n",
       nullptr},
      {"empty element", "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP h,,SIP/2.0/UDP g\r\n\r\n", nullptr},
      {"element osip reads from a parameter", "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP h;p=<,8\r\n\r\n",
       nullptr},
      {"IPv6 sent-by with a port and a comment",
       "R sip:n SIP/2.0\r\nVia: SIP/2.0/TCP [2001:db8::9] : 5061;rport (c)\r\n\r\n",
       "R sip:n SIP/2.0\r\nVia: SIP/2.0/TCP [2001:db8::9]:5061;rport (c)\r\n"},
      {"white space around the slashes",
       "R sip:n SIP/2.0\r\nVia: SIP / 2.0 / UDP  h:5;rport\r\n\r\n",
       "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP h:5;rport\r\n"},
      {"parameter that opens a quote it never closes",
       "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP h:5;branch=x;\"\\;\r\n\r\n", nullptr},
      {"the same in a response", "SIP/2.0 401\nV:P/2/U 1;\"\\;\n\n", nullptr},
      {"parameter name holding a quoted string",
       "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP h:5;\"a\"=1\r\n\r\n", nullptr},
      {"folded list with a quoted comma",
       "R sip:n SIP/2.0\r\nv: SIP/2.0/UDP h,\r\n SIP/2.0/TCP g;received=\"a,b\"\r\n\r\n",
       "R sip:n SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nVia: SIP/2.0/TCP g;received=\"a,b\"\r\n"},
  };
  for (const Case& c : cases) {
    Msg m(c.wire);
    if (c.written == nullptr) {
      EXPECT_EQ(-1, m.result) << c.what;
      continue;
    }
    ASSERT_EQ(0, m.result) << c.what;
    std::string wire = m.Encode();
    // A find result of 0 means the text starts with the expected start line and Via; what follows
    // them is left open.
    EXPECT_EQ(0u, wire.find(c.written)) << c.what << ":\n" << wire;
    Msg again(wire);
    ASSERT_EQ(0, again.result) << c.what;
    // The evened-out form must be stable, so a second pass may not change it again.
    EXPECT_EQ(wire, again.Encode()) << c.what;
  }
}

TEST(SipMessageWire, TrailingBytesPastContentLengthAreNotPartOfTheBody) {
  Msg m("MESSAGE sip:b@h SIP/2.0\r\nContent-Length: 2\r\n\r\nokEXTRA");
  ASSERT_EQ(0, m.result);
  uint32_t len = 0;
  // Content-Length decides where the body ends, so "okEXTRA" gives the two bytes "ok" and the rest
  // is dropped without an error.
  EXPECT_EQ("ok", std::string(IFX_SIP_MsgGetBody(m.p, &len), 2));
  EXPECT_EQ(2u, len);
}

TEST(SipMessageWire, EncodeRefusesABufferTooSmall) {
  Msg m(kInvite);
  char small[64];
  uint32_t len = 0;
  // The request is far longer than 64 bytes. The writer reports failure and does not hand out a
  // cut message as a success.
  EXPECT_EQ(-1, IFX_SIP_MsgEncode(m.p, small, sizeof small, &len));
}

TEST(SipMessageWire, CopyIsIndependentOfTheOriginal) {
  Msg m(kInvite);
  x_IFX_SIP_Message* copy = nullptr;
  ASSERT_EQ(0, IFX_SIP_MsgCopy(m.p, &copy));
  std::string before = m.Encode();
  // The original is released and its place taken by a different message, so anything the copy
  // still shared with it would show up in the comparison below.
  IFX_SIP_MsgRelease(&m.p);
  ASSERT_EQ(0, IFX_SIP_MsgAlloc(&m.p));
  // 25 is the exact length of the text: 21 for the request line and 4 for the two line ends.
  ASSERT_EQ(0, IFX_SIP_MsgDecode(m.p, "OPTIONS sip:x SIP/2.0\r\n\r\n", 25));
  // After the swap m holds the copy, which lets m.Encode() write it, and copy holds the newer
  // message, which is released by hand. Each message is thus released once.
  std::swap(m.p, copy);
  EXPECT_EQ(before, m.Encode());
  IFX_SIP_MsgRelease(&copy);
}

// Every kit header id the core uses, written through an instance, carried
// over the wire and read back: {id, value given, value read back (null:
// as given)}.
struct RoundTrip {
  int32_t id;
  const char* given;
  const char* expected;
};
// The ids are the kit's own numbers, with no row for 43, 63 and 65. A null as third value appears
// in the digest rows (5, 6, 21, 22, 36) and means the value must come back exactly as given.
const RoundTrip kRoundTrips[] = {
    {0, "application/sdp;level=1", "application/sdp;level=1"},
    {1, "gzip;q=0.5", "gzip;q=0.5"},
    {2, "en", "en"},
    {3, "<http://x/ring.wav>", "<http://x/ring.wav>"},
    {4, "INVITE", "INVITE"},
    {5, "nextnonce=\"n2\", qop=auth, rspauth=\"ab\"", nullptr},
    {6, "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", response=\"d1\"", nullptr},
    {7, "<http://x/i.png>;purpose=icon", "<http://x/i.png>;purpose=icon"},
    {8, "\"B\" <sip:b@h:5062>;expires=600;q=0.5", "\"B\" <sip:b@h:5062>;expires=600;q=0.5"},
    {9, "render;handling=optional", "render;handling=optional"},
    {10, "gzip", "gzip"},
    {11, "en", "en"},
    {12, "text/plain;charset=UTF-8", "text/plain;charset=UTF-8"},
    {13, "Sat, 13 Nov 2010 23:29:00 GMT", "Sat, 13 Nov 2010 23:29:00 GMT"},
    {14, "<sip:e@h>", "<sip:e@h>"},
    {15, "3600", "3600"},
    {16, "70e5@h", "70e5@h"},
    {17, "1.0", "1.0"},
    {18, "60", "60"},
    {19, "Ostrel Org", "Ostrel Org"},
    {20, "urgent", "urgent"},
    {21, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", nullptr},
    {22, "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", response=\"d1\"",
     nullptr},
    {23, "sec-agree", "sec-agree"},
    {24, "<sip:p1@h;lr>", "<sip:p1@h;lr>"},
    {25, "<sip:r@h>", "<sip:r@h>"},
    {26, "100rel", "100rel"},
    {27, "120;duration=3600", "120;duration=3600"},
    {28, "<sip:p1@h;lr>", "<sip:p1@h;lr>"},
    {29, "Srv/1.0", "Srv/1.0"},
    {30, "Hello, there", "Hello, there"},
    {31, "timer", "timer"},
    {32, "54 0.5", "54 0.5"},
    {33, "foo", "foo"},
    {34, "Ostrel/1.0 (test)", "Ostrel/1.0 (test)"},
    {35, "301 h \"moved\"", "301 h \"moved\""},
    {36, "Digest realm=\"r\", nonce=\"n\", algorithm=MD5", nullptr},
    {37, "<sip:c@h?Replaces=x%40y>", "<sip:c@h?Replaces=x%40y>"},
    {38, "<sip:a@h>", "<sip:a@h>"},
    {39, "presence;id=7", "presence;id=7"},
    {40, "presence", "presence"},
    {41, "active;expires=600", "active;expires=600"},
    {42, "x@y;from-tag=1;to-tag=2", "x@y;from-tag=1;to-tag=2"},
    {44, "5 314 INVITE", "5 314 INVITE"},
    {45, "5", "5"},
    {46, "id", "id"},
    {47, "\"A\" <sip:a@h>", "\"A\" <sip:a@h>"},
    {48, "<tel:+123>", "<tel:+123>"},
    {49, "<sip:pcscf@h;lr>", "<sip:pcscf@h;lr>"},
    {50, "ipsec-3gpp;alg=hmac-md5-96;spi-c=1", "ipsec-3gpp;alg=hmac-md5-96;spi-c=1"},
    {51, "ipsec-3gpp;q=0.1", "ipsec-3gpp;q=0.1"},
    {52, "ipsec-3gpp;port-s=5062", "ipsec-3gpp;port-s=5062"},
    {53, "<sip:u@h>", "<sip:u@h>"},
    {54, "<sip:u@h>", "<sip:u@h>"},
    {55, "\"visited.net\"", "\"visited.net\""},
    {56, "3GPP-UTRAN-TDD;utran-cell-id-3gpp=ABC", "3GPP-UTRAN-TDD;utran-cell-id-3gpp=ABC"},
    {57, "ccf=1.2.3.4", "ccf=1.2.3.4"},
    {58, "icid-value=1", "icid-value=1"},
    {59, "1800;refresher=uac", "1800;refresher=uac"},
    {60, "90", "90"},
    {61, "dx200xyz", "dx200xyz"},
    {62, "dx200xyz", "dx200xyz"},
    {64, "abc@h", "abc@h"},
    {66, "4711 REGISTER", "4711 REGISTER"},
    {67, "\"Al\" <sip:a@h>;tag=1", "\"Al\" <sip:a@h>;tag=1"},
    {68, "70", "70"},
    {69, "<sip:b@h>;tag=2", "<sip:b@h>;tag=2"},
    {70, "SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1",
     "SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1"},
};

TEST(SipMessageHeaders, EveryKitHeaderIdSurvivesTheWire) {
  for (const RoundTrip& row : kRoundTrips) {
    Msg m;
    // A method and a URI are the least that makes a request; apart from the length, the row's
    // header is then the one header in it.
    ASSERT_EQ(0, IFX_SIP_MsgSetMethod(m.p, "OPTIONS"));
    ASSERT_EQ(0, IFX_SIP_MsgSetRequestUri(m.p, "sip:h"));
    ASSERT_EQ(0, IFX_SIP_AddHeader(m.p, row.id, row.given, nullptr)) << row.id;
    std::string wire = m.Encode();
    // Looks for the line end, the canonical name and ": " together, so the name must open a line
    // and not just appear in some value.
    EXPECT_NE(std::string::npos, wire.find(std::string("\r\n") + IFX_SIP_HeaderName(row.id) + ": "))
        << row.id << "\n"
        << wire;
    Msg back(wire);
    ASSERT_EQ(0, back.result) << row.id << "\n" << wire;
    // A count of 1 shows that commas belonging to a value split nothing, such as those in the date
    // of row 13, the "Hello, there" of row 30 and the digest rows.
    EXPECT_EQ(1u, IFX_SIP_HeaderCount(back.p, row.id)) << row.id << "\n" << wire;
    EXPECT_EQ(row.expected != nullptr ? row.expected : row.given, back.Value(row.id)) << row.id;
  }
}

TEST(SipMessageHeaders, ReplacedStructuredInstanceKeepsItsPlace) {
  Msg m(kInvite);
  x_IFX_SIP_Header via;
  ASSERT_EQ(0, IFX_SIP_GetHeader(m.p, IFX_SIP_HDR_VIA, 1, &via));
  // The change goes through the instance handle into the message itself: the parameter is added
  // after the existing ones, and the second Via keeps its position and text.
  ASSERT_EQ(0, IFX_SIP_HdrAddParam(&via, "received", "198.51.100.7"));
  EXPECT_EQ("SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1;rport;received=198.51.100.7",
            m.Value(IFX_SIP_HDR_VIA, 1));
  EXPECT_EQ("SIP/2.0/TCP [2001:db8::1]:5070;branch=z9hG4bK0", m.Value(IFX_SIP_HDR_VIA, 2));
  x_IFX_SIP_Header from;
  ASSERT_EQ(0, IFX_SIP_GetHeader(m.p, IFX_SIP_HDR_FROM, 1, &from));
  // The main part is what stands before the header parameters. Replacing it takes the old display
  // name and URI away and leaves ;tag=a1.
  ASSERT_EQ(0, IFX_SIP_HdrSetMain(&from, "<sip:carol@example.com>"));
  EXPECT_EQ("<sip:carol@example.com>;tag=a1", m.Value(IFX_SIP_HDR_FROM));
  EXPECT_EQ(-1,
            IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_FROM, "<sip:x@h>", nullptr));  // one From a message
  ASSERT_EQ(0, IFX_SIP_RemoveHeader(m.p, &via));
  EXPECT_EQ(1u, IFX_SIP_HeaderCount(m.p, IFX_SIP_HDR_VIA));
  // Removing the first instance moves the second one up, so occurrence numbers taken before a
  // removal no longer fit.
  EXPECT_EQ("SIP/2.0/TCP [2001:db8::1]:5070;branch=z9hG4bK0", m.Value(IFX_SIP_HDR_VIA, 1));
}

TEST(SipMessageHeaders, ParametersAreCutOutsideQuotesAndBrackets) {
  Msg m;
  x_IFX_SIP_Header hdr;
  // Holds a semicolon in each place where it must not cut: in the quoted display name, inside the
  // brackets, where ;lr belongs to the URI, and in a quoted parameter value. Two header parameters
  // are left, p and flag.
  ASSERT_EQ(0, IFX_SIP_AddHeader(m.p, 47, "\"a;b\" <sip:x@h;lr>;p=\"q;r\";flag", &hdr));
  char main[64], name[16], value[16];
  ASSERT_EQ(0, IFX_SIP_HdrGetMain(&hdr, main, sizeof main));
  EXPECT_STREQ("\"a;b\" <sip:x@h;lr>", main);
  ASSERT_EQ(0, IFX_SIP_HdrGetParam(&hdr, 1, name, sizeof name, value, sizeof value));
  EXPECT_STREQ("p", name);
  // The quotes are part of the value handed out; the reader does not strip them.
  EXPECT_STREQ("\"q;r\"", value);
  ASSERT_EQ(0, IFX_SIP_HdrGetParam(&hdr, 2, name, sizeof name, value, sizeof value));
  EXPECT_STREQ("flag", name);
  // A parameter without "=" gives an empty value here, whereas IFX_SIP_AddressUriParam gives a
  // null pointer for the same case.
  EXPECT_STREQ("", value);
  EXPECT_EQ(-1, IFX_SIP_HdrGetParam(&hdr, 3, name, sizeof name, value, sizeof value));
  // Parameter names are matched without regard to case, so "P" finds p.
  EXPECT_EQ(0, IFX_SIP_HdrFindParam(&hdr, "P", value, sizeof value));
  EXPECT_EQ(-1, IFX_SIP_HdrGetMain(&hdr, main, 5));  // too small: refused, not cut
}

TEST(SipMessageHeaders, NamesAreMatchedWithoutCaseAndCompactFormsOfUnknownRowsCountApart) {
  Msg m(kInvite);
  x_IFX_SIP_Header hdr;
  char value[64];
  // The message wrote this header as "k"; the compact name, in either case, leads to the same id
  // as Supported.
  ASSERT_EQ(0, IFX_SIP_GetHeaderByName(m.p, "K", 1, &hdr));  // served as Supported
  EXPECT_EQ(IFX_SIP_HDR_SUPPORTED, hdr.iId);
  ASSERT_EQ(0, IFX_SIP_GetHeaderByName(m.p, "accept-contact", 1, &hdr));
  EXPECT_EQ(IFX_SIP_HDR_GENERIC, hdr.iId);
  // The message also has an "a:" line, but the kit has no id for that header. Its short and full
  // names are therefore two different headers, and Accept-Contact has just one instance.
  EXPECT_EQ(-1, IFX_SIP_GetHeaderByName(m.p, "Accept-Contact", 2, &hdr));
  ASSERT_EQ(0, IFX_SIP_GetHeaderByName(m.p, "a", 1, &hdr));
  ASSERT_EQ(0, IFX_SIP_HdrGetValue(&hdr, value, sizeof value));
  EXPECT_STREQ("*;audio", value);
  // A compact name of a header the kit knows gives that header's id: 59 is Session-Expires.
  EXPECT_EQ(59, IFX_SIP_HeaderIdByName("X"));
  EXPECT_EQ(IFX_SIP_HDR_GENERIC, IFX_SIP_HeaderIdByName("Extension"));
  EXPECT_EQ(IFX_SIP_HDR_CONTENT_LENGTH, IFX_SIP_HeaderIdByName("l"));
}

TEST(SipMessageHeaders, ValuesAndNamesThatWouldBreakTheLineAreRefused) {
  Msg m;
  // With the line end let through, the text after it would go out as a Via line of its own. The
  // header name, the reason phrase and the setter at the end of this test are held to the same
  // rule.
  EXPECT_EQ(-1, IFX_SIP_AddHeader(m.p, 34, "x\r\nVia: forged", nullptr));
  EXPECT_EQ(-1, IFX_SIP_AddHeaderByName(m.p, "X-A: b", "v", nullptr));
  EXPECT_EQ(-1, IFX_SIP_AddHeaderByName(m.p, "X-A", "v\nw", nullptr));
  EXPECT_EQ(-1, IFX_SIP_MsgSetReasonPhrase(m.p, "OK\r\nX: y"));
  // The generic id stands for many headers and names none, so such a header must be added by name.
  // The next line tries 71, one above the highest id in kRoundTrips.
  EXPECT_EQ(-1, IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_GENERIC, "v", nullptr));
  EXPECT_EQ(-1, IFX_SIP_AddHeader(m.p, 71, "v", nullptr));
  // One instance holds one element of a list header; nothing is half added.
  EXPECT_EQ(-1,
            IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_CONTACT, "<sip:a@h.net>, <sip:b@h.net>", nullptr));
  EXPECT_EQ(-1, IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_SUPPORTED, "100rel, timer", nullptr));
  // The sum of both counts is 0, so neither refused list left its first element behind.
  EXPECT_EQ(0u, IFX_SIP_HeaderCount(m.p, IFX_SIP_HDR_CONTACT) +
                    IFX_SIP_HeaderCount(m.p, IFX_SIP_HDR_SUPPORTED));
  // The comma stands inside the quoted display name, so this is one element and is taken.
  EXPECT_EQ(0, IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_CONTACT, "\"B, b\" <sip:b@h.net>", nullptr));
  x_IFX_SIP_Header hdr;
  ASSERT_EQ(0, IFX_SIP_AddHeaderByName(m.p, "X-Test", "v", &hdr));
  EXPECT_EQ(-1, IFX_SIP_HdrSetValue(&hdr, "a\rb"));
}

TEST(SipMessageFields, ViaFieldsIncludingIpv6AndAbsentPort) {
  // A port of 0 means that the Via names none. The brackets of an IPv6 address stay in the host
  // text, so it can be written back unchanged.
  const struct {
    const char* value;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1", "192.0.2.1", 5060},
      {"SIP/2.0/TCP [2001:db8::1]:5070", "[2001:db8::1]", 5070},
      {"SIP/2.0/TCP [2001:db8::1]", "[2001:db8::1]", 0},
      {"SIP / 2.0 / UDP  host.example", "host.example", 0},
  };
  for (const auto& c : cases) {
    Msg m;
    x_IFX_SIP_Header hdr;
    ASSERT_EQ(0, IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_VIA, c.value, &hdr)) << c.value;
    x_IFX_SIP_Via via;
    ASSERT_EQ(0, IFX_SIP_HdrGetVia(&hdr, &via)) << c.value;
    EXPECT_STREQ("SIP", via.acProtocol);
    EXPECT_STREQ("2.0", via.acVersion);
    EXPECT_STREQ(c.host, via.acHost) << c.value;
    EXPECT_EQ(c.port, via.usPort) << c.value;
  }
  Msg m;
  x_IFX_SIP_Header hdr;
  ASSERT_EQ(0, IFX_SIP_AddHeader(m.p, IFX_SIP_HDR_VIA, "SIP/2.0/UDP h:1;branch=z9hG4bKx", &hdr));
  // The fields in order are protocol, version, transport, host and port.
  x_IFX_SIP_Via via{"SIP", "2.0", "TCP", "10.0.0.9", 5080};
  ASSERT_EQ(0, IFX_SIP_HdrSetVia(&hdr, &via));
  // Setting the Via fields replaces the sent-protocol and the sent-by address; the parameters,
  // here the branch, stay as they were.
  EXPECT_EQ("SIP/2.0/TCP 10.0.0.9:5080;branch=z9hG4bKx", m.Value(IFX_SIP_HDR_VIA));
}

TEST(SipMessageFields, DigestChallengeAndCredentialsKeepValuesAsWritten) {
  Msg m(
      "SIP/2.0 401 Unauthorized\r\n"
      "WWW-Authenticate: Digest realm=\"ims.net\", nonce=\"YWJj\", qop=\"auth,auth-int\", "
      "algorithm=AKAv1-MD5, opaque=\"o\"\r\n\r\n");
  ASSERT_EQ(0, m.result);
  x_IFX_SIP_Header hdr;
  ASSERT_EQ(0, IFX_SIP_GetHeader(m.p, IFX_SIP_HDR_WWW_AUTHENTICATE, 1, &hdr));
  static x_IFX_SIP_Digest d;
  ASSERT_EQ(0, IFX_SIP_HdrGetDigest(&hdr, &d));
  EXPECT_STREQ("Digest", d.acScheme);
  // Quotes are kept in the fields, so quoted and bare values can be told apart and written back
  // alike. The comma inside the qop value does not end it.
  EXPECT_STREQ("\"ims.net\"", d.acRealm);
  EXPECT_STREQ("\"auth,auth-int\"", d.acQop);
  EXPECT_STREQ("AKAv1-MD5", d.acAlgorithm);
  // An item the header does not carry is an empty string.
  EXPECT_STREQ("", d.acUsername);

  Msg req;
  ASSERT_EQ(0, IFX_SIP_AddHeader(req.p, IFX_SIP_HDR_AUTHORIZATION, "Digest username=\"x\"", &hdr));
  static x_IFX_SIP_Digest cred;
  // The fields not set below must be zero, since the whole structure is compared byte by byte
  // later on.
  cred = x_IFX_SIP_Digest{};
  strcpy(cred.acScheme, "Digest");
  strcpy(cred.acUsername, "\"alice\"");
  strcpy(cred.acRealm, "\"ims.net\"");
  strcpy(cred.acNonce, "\"YWJj\"");
  strcpy(cred.acUri, "\"sip:ims.net\"");
  strcpy(cred.acResponse, "\"0123\"");
  strcpy(cred.acNc, "00000001");
  // Replaces the whole value: the username "x" the header was added with is gone afterwards.
  ASSERT_EQ(0, IFX_SIP_HdrSetDigest(&hdr, &cred));
  ASSERT_EQ(0, IFX_SIP_HdrGetDigest(&hdr, &d));
  // d still held the challenge read above, with its qop, algorithm and opaque. Equal bytes over
  // the full size mean that the reader clears each field, the space after the terminators
  // included.
  EXPECT_EQ(0, memcmp(&cred, &d, sizeof d));
  cred.acOpaque[IFX_SIP_DIGEST_ITEM_SIZE - 1] = 'x';  // unterminated field
  // Fills the field to its last byte, leaving no terminator. The writer must notice this within
  // the field's size and refuse, not read on into the next field.
  memset(cred.acOpaque, 'x', IFX_SIP_DIGEST_ITEM_SIZE);
  EXPECT_EQ(-1, IFX_SIP_HdrSetDigest(&hdr, &cred));
}

TEST(SipMessageFields, SequenceAndSessionTimerReaders) {
  const std::string head = "PRACK sip:b@h SIP/2.0\r\n";
  // Uses the compact "x" for Session-Expires and writes the refresher in mixed case, so both must
  // be recognised without regard to spelling.
  Msg m(
      head +
      "CSeq: 315 PRACK\r\nRAck: 776656 314 INVITE\r\nRSeq: 988789\r\nx: 90;Refresher=UAC\r\n\r\n");
  ASSERT_EQ(0, m.result);
  uint32_t number = 0, rseq = 0, cseq = 0;
  uint8_t method = 0, refresher = 0;
  ASSERT_EQ(0, IFX_SIP_GetCSeq(m.p, &number, &method));
  EXPECT_EQ(315u, number);
  EXPECT_EQ(IFX_SIP_PRACK, method);
  // RAck names the acknowledged response first and then the request it answered: 776656 is the
  // RSeq, 314 the CSeq number and INVITE the method.
  ASSERT_EQ(0, IFX_SIP_GetRAck(m.p, &rseq, &cseq, &method));
  EXPECT_EQ(776656u, rseq);
  EXPECT_EQ(314u, cseq);
  EXPECT_EQ(IFX_SIP_INVITE, method);
  ASSERT_EQ(0, IFX_SIP_GetRSeq(m.p, &rseq));
  EXPECT_EQ(988789u, rseq);
  ASSERT_EQ(0, IFX_SIP_GetSessionExpires(m.p, &number, &refresher));
  EXPECT_EQ(90u, number);
  EXPECT_EQ(IFX_SIP_REFRESHER_UAC, refresher);

  Msg b(head + "Session-Expires: -5\r\n\r\n");
  // The message itself is taken although the interval is negative; the fault shows when the field
  // is read. Callers must check the reader's result even on a decoded message.
  ASSERT_EQ(0, b.result);
  EXPECT_EQ(-1, IFX_SIP_GetSessionExpires(b.p, &number, &refresher));
}

TEST(SipMessageAddress, NameAddrAndAddrSpecPartsWithTheDisplayNameAsWritten) {
  // A part the address does not have is a null pointer, and a missing port is 0. The password
  // after "bob:" is not part of the user, yet it is printed again. The printed form has no blank
  // between the display name and the bracket.
  const struct {
    const char* text;
    const char* display;  // null: none
    const char* scheme;
    const char* user;
    const char* host;
    uint16_t port;
    const char* printed;
  } cases[] = {
      {"\"Bob, B\" <sip:bob:pw@h.net:5070;lr?Subject=hi>", "\"Bob, B\"", "sip", "bob", "h.net",
       5070, "\"Bob, B\"<sip:bob:pw@h.net:5070;lr?Subject=hi>"},
      {"Bob Smith <sips:b@h>", "Bob Smith", "sips", "b", "h", 0, "Bob Smith<sips:b@h>"},
      {"<sip:h.net>", nullptr, "sip", nullptr, "h.net", 0, "<sip:h.net>"},
      {"sip:alice@192.0.2.1:5060", nullptr, "sip", "alice", "192.0.2.1", 5060,
       "sip:alice@192.0.2.1:5060"},
      {"<tel:+49-89-1234>", nullptr, "tel", nullptr, nullptr, 0, "<tel:+49-89-1234>"},
  };
  for (const auto& c : cases) {
    x_IFX_SIP_Address* a = nullptr;
    ASSERT_EQ(0, IFX_SIP_AddressParse(c.text, &a)) << c.text;
    // Comparing through std::string would fail on a null pointer, so null is handled first: it
    // matches null alone, and an empty string does not count as absent.
    auto same = [](const char* want, const char* got) {
      return want == nullptr ? got == nullptr : got != nullptr && std::string(want) == got;
    };
    EXPECT_TRUE(same(c.display, IFX_SIP_AddressDisplayName(a))) << c.text;
    EXPECT_TRUE(same(c.scheme, IFX_SIP_AddressScheme(a))) << c.text;
    EXPECT_TRUE(same(c.user, IFX_SIP_AddressUser(a))) << c.text;
    EXPECT_TRUE(same(c.host, IFX_SIP_AddressHost(a))) << c.text;
    EXPECT_EQ(c.port, IFX_SIP_AddressPort(a)) << c.text;
    char printed[128];
    ASSERT_EQ(0, IFX_SIP_AddressText(a, printed, sizeof printed)) << c.text;
    EXPECT_STREQ(c.printed, printed);
    IFX_SIP_AddressRelease(&a);
    EXPECT_EQ(nullptr, a);
  }
  x_IFX_SIP_Address* a = nullptr;
  ASSERT_EQ(0, IFX_SIP_AddressParse("<sip:u@h;transport=tcp;lr?a=b>", &a));
  const char *name = nullptr, *value = nullptr;
  // Positions count from 1: transport=tcp is the first parameter and lr the second. The part after
  // "?" is not a parameter and is reached by IFX_SIP_AddressUriHeader.
  ASSERT_EQ(0, IFX_SIP_AddressUriParam(a, 2, &name, &value));
  EXPECT_STREQ("lr", name);
  EXPECT_EQ(nullptr, value);
  ASSERT_EQ(0, IFX_SIP_AddressUriHeader(a, 1, &name, &value));
  EXPECT_STREQ("a", name);
  EXPECT_STREQ("b", value);
  EXPECT_EQ(-1, IFX_SIP_AddressUriParam(a, 3, &name, &value));
  IFX_SIP_AddressRelease(&a);
  // Nothing at all, a bracket left open, a quote left open, and a line end inside the text.
  for (const char* bad : {"", "<sip:", "\"open <sip:a@h>", "a\r\nb"}) {
    EXPECT_EQ(-1, IFX_SIP_AddressParse(bad, &a)) << bad;
  }
}

// What peers send must read as they meant it: the cases below were each
// read wrongly, or refused though valid.
const std::string kHead =
    "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nCall-ID: c\r\n"
    "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCSeq: 1 OPTIONS\r\n";

TEST(SipMessageFidelity, StatusCodesAreExactlyThreeDigitsFrom100To699) {
  // The large numbers are there for the wrap at 32 bits: 4294967496 is 4294967296 + 200 and would
  // pass as 200 if the overflow went unnoticed. The code must be three plain digits, so a sign, a
  // leading zero or a letter after it is refused too.
  const struct {
    const char* line;
    int code;  // 0: refused
  } cases[] = {
      {"SIP/2.0 100 Trying", 100}, {"SIP/2.0 699 Odd", 699},     {"SIP/2.0 200 ", 200},
      {"SIP/2.0 200", 200},        {"SIP/2.0 4294967496 OK", 0}, {"SIP/2.0 200x OK", 0},
      {"SIP/2.0 0200 OK", 0},      {"SIP/2.0 4294967301 OK", 0}, {"SIP/2.0 -100 OK", 0},
      {"SIP/2.0 99 OK", 0},        {"SIP/2.0 700 OK", 0},        {"SIP/2.0 1000 OK", 0},
      {"SIP/2.0 +200 OK", 0},      {"SIP/3.0 200 OK", 0},
  };
  for (const auto& c : cases) {
    Msg m(std::string(c.line) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(c.code != 0 ? 0 : -1, m.result) << c.line;
    // A refused message answers 0, which is also the table's mark for refused, so one comparison
    // serves both kinds of row.
    EXPECT_EQ(c.code, IFX_SIP_MsgGetStatusCode(m.p)) << c.line;
    if (c.code == 0) continue;
    // Without a reason phrase the status line still ends at its line end.
    const std::string line = c.line;
    // "SIP/2.0 200 " is 12 characters long, so the phrase starts at offset 12. The line without
    // the last blank has only 11, and substr throws when it starts past the end, hence the min.
    EXPECT_EQ(line.substr(std::min<size_t>(12, line.size())), IFX_SIP_MsgGetReasonPhrase(m.p))
        << c.line;
    // Shows that a status line without a phrase did not swallow the header line after it.
    EXPECT_EQ("1 OPTIONS", m.Value(IFX_SIP_HDR_CSEQ)) << c.line;
  }
}

TEST(SipMessageFidelity, NumbersNoFieldCanHoldRefuseTheMessage) {
  // The bound is what 32 bits hold: 4294967295 is taken and 4294967296 refused. Max-Forwards may
  // be as high as 300, while an RSeq of 0 is refused although it would fit.
  const struct {
    const char* line;
    bool refused;
  } cases[] = {
      {"CSeq: 4294967295 OPTIONS", false},
      {"CSeq: 4294967296 OPTIONS", true},
      {"CSeq: -1 OPTIONS", true},
      {"Expires: 0", false},
      {"Expires: 4294967296", true},
      {"Expires: soon", true},
      {"Retry-After: 120 (busy);duration=60", false},
      {"Retry-After: 99999999999", true},
      {"Max-Forwards: 300", false},
      {"Max-Forwards: 4294967296", true},
      {"Max-Forwards: -1", true},
      {"RSeq: 4294967295", false},
      {"RSeq: 4294967296", true},
      {"RSeq: 0", true},
      {"RAck: 5 1 INVITE", false},
      {"RAck: 5 4294967296 INVITE", true},
      {"RAck: 1 INVITE", true},
      {"RAck: x 1 INVITE", true},
      {"Content-Length: 4294967296", true},
  };
  for (const auto& c : cases) {
    std::string wire = kHead + c.line + "\r\n";
    // kHead already has a CSeq, so for these rows its line is taken out, 17 characters with the
    // line end. Otherwise the message would have two, and the row would no longer test the number
    // alone.
    if (std::string(c.line).rfind("CSeq", 0) == 0)
      wire.replace(wire.find("CSeq: 1 OPTIONS\r\n"), 17, "");
    Msg m(wire + "\r\n");
    EXPECT_EQ(c.refused ? -1 : 0, m.result) << c.line;
  }
}

TEST(SipMessageFidelity, BodyWithoutLengthIsTheRestOfTheDatagramAndBodiesAreByteCounts) {
  // The length of 8 is given because the text holds two NUL bytes, and a plain literal would end
  // at the first.
  const std::string binary("\x01\0\x02\0rest", 8);
  // A tail that begins with a line end closes the headers without a Content-Length, so all that
  // follows is body. With a length of 8 the "xx" after the binary bytes is left out, and a length
  // of 0 drops the body altogether.
  const struct {
    std::string tail;
    std::string body;
  } cases[] = {
      {"\r\nhello", "hello"},
      {"\r\n" + binary, binary},
      {"Content-Length: 8\r\n\r\n" + binary + "xx", binary},
      {"Content-Length: 0\r\n\r\nignored", ""},
      {"\r\n", ""},
  };
  for (const auto& c : cases) {
    Msg m(kHead + c.tail);
    ASSERT_EQ(0, m.result) << c.tail;
    uint32_t len = 0;
    const char* body = IFX_SIP_MsgGetBody(m.p, &len);
    // No body may come back as a null pointer, and a string must not be built from one; here it
    // counts as empty.
    EXPECT_EQ(c.body, body == nullptr ? std::string() : std::string(body, len)) << c.tail;
    // The written message carries a length even where the original had none, so the second reading
    // finds the body by the other path.
    Msg again(m.Encode());
    ASSERT_EQ(0, again.result);
    body = IFX_SIP_MsgGetBody(again.p, &len);
    EXPECT_EQ(c.body, body == nullptr ? std::string() : std::string(body, len)) << c.tail;
  }
}

TEST(SipMessageFidelity, ContinuationLinesJoinTheHeaderTheyBelongTo) {
  // A continuation line that looks like a header, such as " accept: text/plain", belongs to the
  // value before it. The fold becomes one blank inside a value and nothing at its start, so Min-SE
  // reads as "90".
  const struct {
    const char* lines;
    int32_t id;
    const char* name;  // for a header kept by name
    const char* value;
  } cases[] = {
      {"NewFangledHeader: x\r\n accept: text/plain\r\n", IFX_SIP_HDR_GENERIC, "NewFangledHeader",
       "x accept: text/plain"},
      {"Subject: a\r\n\tb: c\r\n", 30, nullptr, "a b: c"},
      {"Min-SE:\r\n 90\r\n", 60, nullptr, "90"},
      {"Contact: <sip:a@192.0.2.1>\r\n ;expires=60\r\n", IFX_SIP_HDR_CONTACT, nullptr,
       "<sip:a@192.0.2.1>;expires=60"},
  };
  for (const auto& c : cases) {
    Msg m(kHead + c.lines + "\r\n");
    ASSERT_EQ(0, m.result) << c.lines;
    // The folded "accept:" text must not turn up as an Accept header as well.
    EXPECT_EQ(0u, IFX_SIP_HeaderCount(m.p, IFX_SIP_HDR_ACCEPT)) << c.lines;
    x_IFX_SIP_Header hdr;
    char buf[256] = "";
    // A header the kit has no id for can only be found by its name; the others are read by id.
    int found = c.name != nullptr ? IFX_SIP_GetHeaderByName(m.p, c.name, 1, &hdr)
                                  : IFX_SIP_GetHeader(m.p, c.id, 1, &hdr);
    ASSERT_EQ(0, found) << c.lines;
    ASSERT_EQ(0, IFX_SIP_HdrGetValue(&hdr, buf, sizeof buf));
    EXPECT_STREQ(c.value, buf) << c.lines;
  }
  for (const char* pStart :
       {"OPTIONS sip:b@h\r\n SIP/2.0\r\n", "OPTIONS sip:b@h SIP/2.0\r\n x\r\n"}) {
    Msg folded(std::string(pStart) + "Call-ID: c\r\n\r\n");
    EXPECT_EQ(-1, folded.result) << pStart;  // the start line has no continuation
  }
}

TEST(SipMessageFidelity, QuotedPairsWithControlBytesAreKeptAndEscapedNulsNeverCutAUri) {
  // Each display name holds one quoted-pair, escaping byte 7, byte 127 or a quote. The literals
  // are split where the "b" follows, since it would otherwise count as a digit of the hex escape.
  for (const char* name : {"\"a\\\x07"
                           "b\"",
                           "\"a\\\x7f"
                           "b\"",
                           "\"a\\\"b\""}) {
    std::string from = std::string(name) + " <sip:a@h>;tag=1";
    Msg m("OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nFrom: " + from +
          "\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n");
    ASSERT_EQ(0, m.result) << name;
    EXPECT_EQ(from, m.Value(IFX_SIP_HDR_FROM)) << name;
    // Looks for the whole line in the written text, so the bytes must go out unchanged as well as
    // read back unchanged.
    EXPECT_NE(std::string::npos, m.Encode().find("\r\nFrom: " + from + "\r\n")) << name;
  }
  x_IFX_SIP_Address* addr = nullptr;
  // An address read alone hands out C texts an escaped NUL would cut; a
  // quote inside the brackets is part of the URI, not a quoted string.
  for (const char* bad : {"<sip:null-%00-null@h>", "<sip:\"a%00b@h>", "\"x\" <sip:\"a%00b@h>"}) {
    EXPECT_EQ(-1, IFX_SIP_AddressParse(bad, &addr)) << bad;
    // A failed parse leaves the caller's pointer null, so there is nothing to release.
    EXPECT_EQ(nullptr, addr) << bad;
  }
  // Here the %00 and the "<" stand inside the quoted display name, not in the URI, so the address
  // is taken.
  ASSERT_EQ(0, IFX_SIP_AddressParse("\"a<%00\" <sip:a@h>", &addr));
  IFX_SIP_AddressRelease(&addr);
  Msg quoted(kHead + "Subject: \"100%00\"\r\n\r\n");
  EXPECT_EQ(0, quoted.result);
}

// Read, written, read again and written again: the same bytes each time,
// and the header values read as they came.
TEST(SipMessageFidelity, EscapedNulsAndControlBytesAreWrittenBackAsTheyCame) {
  const std::string via = "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1";
  for (const EscapedByteMessage& message : EscapedByteMessages()) {
    SCOPED_TRACE(message.what);
    const std::string wire = EscapedByteRequest(message, via);
    Msg first(wire);
    ASSERT_EQ(0, first.result);
    // Compares with the original text and not just with a second writing, so EscapedByteRequest
    // must give its messages in the form and order the writer uses.
    EXPECT_EQ(wire, first.Encode());
    Msg second(first.Encode());
    ASSERT_EQ(0, second.result);
    EXPECT_EQ(wire, second.Encode());
    x_IFX_SIP_Header hdr;
    ASSERT_EQ(0, IFX_SIP_GetHeader(first.p, IFX_SIP_HDR_FROM, 1, &hdr));
    // The size reported includes the terminator, so the value itself is one byte shorter.
    // Comparing by length and not as a C string keeps the check exact for control bytes.
    std::vector<char> value(IFX_SIP_HdrValueSize(&hdr));
    ASSERT_EQ(0, IFX_SIP_HdrGetValue(&hdr, value.data(), value.size()));
    EXPECT_EQ(message.from, std::string(value.data(), value.size() - 1)) << "bytes and all";
    char uri[128];
    ASSERT_EQ(0, IFX_SIP_MsgGetRequestUri(first.p, uri, sizeof uri));
    EXPECT_EQ(message.requestUri, uri);
  }
  // What a caller sets reads and writes as given: "%01" and "%00" included.
  Msg made;
  ASSERT_EQ(0, IFX_SIP_MsgSetMethod(made.p, "OPTIONS"));
  ASSERT_EQ(0, IFX_SIP_MsgSetRequestUri(made.p, "sip:b%01%02@h"));
  // Through the setters "%01" is three ordinary characters. It must not be turned into byte 1 on
  // the way in or out, in quotes, in a URI or in a header kept by name.
  ASSERT_EQ(0, IFX_SIP_AddHeader(made.p, IFX_SIP_HDR_FROM, "\"%01%00\" <sip:a%00@h>", nullptr));
  ASSERT_EQ(0, IFX_SIP_AddHeaderByName(made.p, "X-Note", "50%01 %00", nullptr));
  EXPECT_EQ("\"%01%00\" <sip:a%00@h>", made.Value(IFX_SIP_HDR_FROM));
  EXPECT_EQ(
      "OPTIONS sip:b%01%02@h SIP/2.0\r\nFrom: \"%01%00\" <sip:a%00@h>\r\nX-Note: 50%01 %00\r\n"
      "Content-Length: 0\r\n\r\n",
      made.Encode());
}

TEST(SipMessageFidelity, SchemesWithDotsPlusAndMinusParse) {
  // A scheme may hold dots, plus and minus signs after its first letter, and what follows the
  // colon need not look like a SIP URI. Each is tried as request URI, as Contact and as a single
  // address.
  for (const char* uri : {"soap.beep://example.com", "x-y+z:abc", "urn:service:sos"}) {
    Msg m(std::string("OPTIONS ") + uri + " SIP/2.0\r\nCall-ID: c\r\nContact: <" + uri +
          ">\r\n\r\n");
    ASSERT_EQ(0, m.result) << uri;
    char text[128];
    ASSERT_EQ(0, IFX_SIP_MsgGetRequestUri(m.p, text, sizeof text));
    EXPECT_STREQ(uri, text);
    EXPECT_EQ(std::string("<") + uri + ">", m.Value(IFX_SIP_HDR_CONTACT));
    x_IFX_SIP_Address* addr = nullptr;
    ASSERT_EQ(0, IFX_SIP_AddressParse((std::string("\"x\" <") + uri + ">").c_str(), &addr)) << uri;
    // The scheme is the text before the first colon: "soap.beep", "x-y+z" and "urn".
    EXPECT_EQ(std::string(uri).substr(0, std::string(uri).find(':')), IFX_SIP_AddressScheme(addr));
    IFX_SIP_AddressRelease(&addr);
  }
}

}  // namespace
