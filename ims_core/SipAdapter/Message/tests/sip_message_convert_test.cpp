// Core messages through kit messages and the wire: headers, the request line,
// single and multipart bodies, and the received bodies the kit hands over.
#include <gtest/gtest.h>

#include <string>

#include "qor_sip_uri.h"
#include "sip_message_test_support.h"

namespace {

// The message written into a fresh kit message and encoded to wire text.
std::string ToWire(T_Qor_HSipMessage m, T_Qor_Status* pStatus = nullptr) {
  // The conversion creates the kit message, and this function has to release it once it has been
  // encoded.
  x_IFX_SIP_Message* pStack = nullptr;
  T_Qor_Status status = Qor_SipMessageToStackMessage(TestAdapter(), m, &pStack);
  // The status is passed on before the first early return, so a caller also gets it when the
  // conversion fails.
  if (pStatus != nullptr) *pStatus = status;
  if (status != e_Qor_Status_Success) return "<failed>";
  std::string out(IFX_SIP_MAX_MESSAGE + 1, '\0');
  uint32_t length = 0;
  int encoded = IFX_SIP_MsgEncode(pStack, out.data(), static_cast<uint32_t>(out.size()), &length);
  // The release comes before the encode result is checked, so both outcomes free the kit message.
  IFX_SIP_MsgRelease(&pStack);
  if (encoded != 0) return "<encode failed>";
  // The buffer was sized for the largest message. It is trimmed by the reported length and not at
  // the first NUL, which keeps binary bodies whole.
  out.resize(length);
  return out;
}

// Fills in what the round-trip tests share: method, Request-URI, To, From and four headers added
// by name. The CSeq value names MESSAGE too, so it agrees with the method set here.
void AddressRequest(T_Qor_HSipMessage m) {
  T_Qor_HSipUri uri = nullptr;
  Qor_SipUriParse(&uri, CoreText("<sip:bob@example.com>"));
  Qor_SipMessageSetRequestUri(m, uri);
  Qor_SipMessageSetToUri(m, uri);
  // One address serves as Request-URI and as To. It is destroyed right after the two calls, so
  // both must have taken what they need by then.
  Qor_SipUriDestroy(&uri);
  Qor_SipMessageSetMethod(m, e_Qor_SipMethod_Message);
  Qor_SipMessageSetHeader(m, e_Qor_SipHeader_From, CoreText("<sip:alice@example.com>;tag=a1"));
  Qor_SipMessageAddHeader(m, CoreText("Call-ID"), CoreText("c1@example.com"), 0);
  Qor_SipMessageAddHeader(m, CoreText("CSeq"), CoreText("7 MESSAGE"), 0);
  Qor_SipMessageAddHeader(m, CoreText("Via"),
                          CoreText("SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1"), 0);
  Qor_SipMessageAddHeader(m, CoreText("Max-Forwards"), CoreText("70"), 0);
}

// Wire text back into a bound core message; the wire object must outlive it.
T_Qor_HSipMessage Receive(const Wire& wire) {
  T_Qor_HSipMessage m = nullptr;
  // A fatal assertion would need a function that returns nothing, so a failure is recorded and the
  // test goes on. The caller destroys the returned message.
  EXPECT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m), e_Qor_Status_Success);
  return m;
}

std::string BodyText(T_Qor_HSipMessage m, T_Qor_UInt8 index) {
  char buffer[512];
  T_Qor_UInt16 length = 0;
  if (Qor_SipMessageCopyBodyData(m, index, sizeof buffer, buffer, &length) != e_Qor_Status_Success)
    return "<none>";
  return std::string(buffer, length);
}

// A given name takes precedence over the id, which is why callers that pass a name can hand in 0
// as the id. The body still belongs to the message and is not destroyed here.
std::string BodyHeader(T_Qor_HSipMessage m, T_Qor_UInt8 index, T_Qor_Int32 eHeader,
                       const char* pName = nullptr) {
  T_Qor_HSipBody body = nullptr;
  Qor_SipMessageGetBodyAt(m, index, &body);
  T_Qor_HString h = nullptr;
  if (pName != nullptr) {
    Qor_SipBodyGetHeaderByName(body, CoreText(pName), &h);
  } else {
    Qor_SipBodyGetHeader(body, eHeader, &h);
  }
  return TakeUtf8(h);
}

std::string Header(T_Qor_HSipMessage m, T_Qor_Int32 eHeader, T_Qor_UInt8 occurrence = 0) {
  T_Qor_HString h = nullptr;
  Qor_SipMessageGetHeaderValue(m, occurrence, eHeader, &h);
  return TakeUtf8(h);
}

TEST(SipMessageConvert, ASingleBodyRequestSurvivesTheWire) {
  Message out;
  AddressRequest(out);
  // One value set by id holds two elements. They come back as separate occurrences, so the checks
  // below find "timer" at index 1 and a count of 2.
  Qor_SipMessageSetHeader(out, e_Qor_SipHeader_Supported, CoreText("100rel,timer"));
  T_Qor_HSipBody body = nullptr;
  Qor_SipBodyCreate(&body);
  Qor_SipBodySetHeader(body, e_Qor_SipHeader_ContentType, CoreText("text/plain;charset=UTF-8"));
  Qor_SipBodySetHeader(body, e_Qor_SipHeader_ContentDisposition, CoreText("render"));
  Qor_SipBodyAddHeader(body, CoreText("Content-Language"), CoreText("fr"));
  Qor_SipBodyAddHeader(body, CoreText("Content-Encoding"), CoreText("identity"));
  Qor_SipBodySetData(body, "Bonjour", 7);
  Qor_SipMessageAddBody(out, body);
  // The message holds its own copy of the body by now, so the original can go before the
  // conversion runs.
  Qor_SipBodyDestroy(&body);

  std::string text = ToWire(out);
  Wire wire(text);
  ASSERT_TRUE(wire.Ok()) << text;
  T_Qor_HSipMessage in = Receive(wire);
  // Neither start value is an expected result, so a getter that leaves its output alone would be
  // noticed.
  T_Qor_Int32 method = -9;
  T_Qor_UInt16 code = 0;
  Qor_SipMessageGetMethod(in, &method);
  Qor_SipMessageGetStatusCode(in, &code);
  EXPECT_EQ(method, e_Qor_SipMethod_Message);
  // A bound request reports 0xFFFF as its status code, whereas a new unbound message reports 0.
  // Code that asks "is there a status code" has to know both.
  EXPECT_EQ(code, 0xFFFF);
  EXPECT_EQ(Header(in, e_Qor_SipHeader_From), "<sip:alice@example.com>;tag=a1");
  EXPECT_EQ(Header(in, e_Qor_SipHeader_To), "<sip:bob@example.com>");
  EXPECT_EQ(Header(in, e_Qor_SipHeader_Supported, 1), "timer");
  T_Qor_UInt8 count = 0;
  Qor_SipMessageHasHeader(in, e_Qor_SipHeader_Supported, &count);
  EXPECT_EQ(count, 2);
  Qor_SipMessageGetBodyCount(in, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(BodyText(in, 0), "Bonjour");
  // The value was set without a blank after the semicolon and returns with one, because the
  // received text is rebuilt from its parts.
  EXPECT_EQ(BodyHeader(in, 0, e_Qor_SipHeader_ContentType), "text/plain; charset=UTF-8");
  EXPECT_EQ(BodyHeader(in, 0, e_Qor_SipHeader_ContentDisposition), "render");
  EXPECT_EQ(BodyHeader(in, 0, 0, "Content-Language"), "fr");
  EXPECT_EQ(BodyHeader(in, 0, 0, "content-encoding"), "identity");
  // Received bodies and bound messages refuse every change.
  T_Qor_HSipBody received = nullptr;
  Qor_SipMessageGetBodyAt(in, 0, &received);
  EXPECT_EQ(Qor_SipBodySetData(received, "x", 1), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SipBodyAddHeader(received, CoreText("X"), CoreText("y")),
            e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SipMessageSetHeader(in, e_Qor_SipHeader_Date, CoreText("x")),
            e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SipMessageAddBodyData(in, 1, "x", CoreText("a/b")), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SipMessageSetMethod(in, 1), e_Qor_Status_IllegalState);
  Qor_SipMessageDestroy(&in);
}

TEST(SipMessageConvert, TwoBodiesTravelAsOneMultipartMixedBody) {
  Message out;
  AddressRequest(out);
  // The five bytes include the closing line break. It belongs to the data, and the check below
  // makes sure that it is not swallowed by the line break in front of the part boundary.
  Qor_SipMessageAddBodyData(out, 5, "v=0\r\n", CoreText("application/sdp"));
  T_Qor_HSipBody body = nullptr;
  Qor_SipBodyCreate(&body);
  Qor_SipBodySetHeader(body, e_Qor_SipHeader_ContentType,
                       CoreText("application/resource-lists+xml"));
  Qor_SipBodySetHeader(body, e_Qor_SipHeader_ContentDisposition, CoreText("recipient-list"));
  Qor_SipBodyAddHeader(body, CoreText("Content-ID"), CoreText("<list@x>"));
  Qor_SipBodySetData(body, "<list/>", 7);
  Qor_SipMessageAddBody(out, body);
  Qor_SipBodyDestroy(&body);

  std::string text = ToWire(out);
  // The test sets neither MIME-Version nor a multipart type; the conversion adds both because
  // there are two bodies.
  EXPECT_NE(text.find("MIME-Version: 1.0\r\n"), std::string::npos) << text;
  Wire wire(text);
  ASSERT_TRUE(wire.Ok()) << text;
  T_Qor_HSipMessage in = Receive(wire);
  std::string type = Header(in, e_Qor_SipHeader_ContentType);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // boundary text itself is left open.
  EXPECT_EQ(type.rfind("multipart/mixed; boundary=", 0), 0u) << type;
  T_Qor_UInt8 count = 0;
  Qor_SipMessageGetBodyCount(in, &count);
  ASSERT_EQ(count, 2) << text;
  EXPECT_EQ(BodyText(in, 0), "v=0\r\n");
  EXPECT_EQ(BodyHeader(in, 0, e_Qor_SipHeader_ContentType), "application/sdp");
  EXPECT_EQ(BodyText(in, 1), "<list/>");
  // The header fields of each part must come back with their own part, so the second body is
  // checked for type, disposition and Content-ID.
  EXPECT_EQ(BodyHeader(in, 1, e_Qor_SipHeader_ContentType), "application/resource-lists+xml");
  EXPECT_EQ(BodyHeader(in, 1, e_Qor_SipHeader_ContentDisposition), "recipient-list");
  EXPECT_EQ(BodyHeader(in, 1, 0, "Content-ID"), "<list@x>");
  Qor_SipMessageDestroy(&in);
}

TEST(SipMessageConvert, SmsBodiesCarryTheirLengthAndKeepNulBytes) {
  // Two of the five bytes are NUL. A step that measured the body as a C string would stop after
  // the first byte, so the explicit length has to be carried through.
  const char sms[] = {'\x01', '\0', '\x02', '\0', '\x03'};
  for (const char* pType : {"application/vnd.3gpp.sms", "APPLICATION/VND.3GPP.SMS"}) {
    Message out;
    AddressRequest(out);
    Qor_SipMessageAddBodyData(out, sizeof sms, sms, CoreText(pType));
    T_Qor_Status status = 0;
    std::string text = ToWire(out, &status);
    ASSERT_EQ(status, e_Qor_Status_Success) << pType;
    // The wire must state 5 bytes, the full size of the array.
    EXPECT_NE(text.find("Content-Length: 5\r\n"), std::string::npos) << text;
    Wire wire(text);
    ASSERT_TRUE(wire.Ok());
    T_Qor_HSipMessage in = Receive(wire);
    T_Qor_UInt16 length = 0;
    Qor_SipMessageGetBodyLength(in, 0, &length);
    EXPECT_EQ(length, 5) << pType;  // both spellings are SMS on receipt
    Qor_SipMessageDestroy(&in);
  }
}

TEST(SipMessageConvert, ReceivedBodiesAreCheckedBeforeTheyBecomeRecords) {
  const std::string head = "Call-ID: 1\nCSeq: 1 MESSAGE\n";
  struct Case {
    // Bodies with NUL bytes are built with an explicit size, because a literal alone would end at
    // the first NUL. The 57 of the multipart case is the exact byte count of its text and must
    // change with it.
    std::string headers, body;
    // A body without a Content-Type is refused, yet an empty one passes without it. Two part
    // headers that differ just in case, X-A and x-a, count as duplicates, and a multipart body
    // without a part is a failure.
    T_Qor_Status status;
    int bodies;
    // Length of the first body, so the case with two parts expects 2 for "hi" and says nothing
    // about the second.
    T_Qor_UInt16 length;
  } cases[] = {
      {head + "Content-Type: text/plain", std::string("ab\0cd", 5), e_Qor_Status_Success, 1, 5},
      {head + "Content-Type: application/octet-stream", std::string("\0\0\x01", 3),
       e_Qor_Status_Success, 1, 3},
      {head + "Content-Type: multipart/mixed;boundary=b",
       std::string("--b\r\nContent-Type: application/octet-stream\r\n\r\n\0\x01\0\r\n--b--", 57),
       e_Qor_Status_Success, 1, 3},
      {head, "orphan", e_Qor_Status_UnknownFailure, 0, 0},
      {head, "", e_Qor_Status_Success, 0, 0},
      {head + "Content-Type: multipart/mixed;boundary=b",
       "--b\r\nContent-Type: text/plain\r\nX-A: 1\r\nx-a: 2\r\n\r\nhi\r\n--b--",
       e_Qor_Status_DuplicatedEntry, 0, 0},
      {head + "Content-Type: multipart/mixed;boundary=b", "no parts here",
       e_Qor_Status_UnknownFailure, 0, 0},
      {head + "Content-Type: multipart/mixed;boundary=b",
       "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: "
       "text/html\r\n\r\n<p/>\r\n--b--",
       e_Qor_Status_Success, 2, 2},
  };
  for (const Case& c : cases) {
    Wire wire(WireText("MESSAGE sip:b@x SIP/2.0", c.headers, c.body));
    ASSERT_TRUE(wire.Ok()) << c.headers;
    T_Qor_HSipMessage m = nullptr;
    EXPECT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m) & 0xFFFF, c.status)
        << c.headers << c.body;
    // A refused message leaves the handle null, so there is nothing to read or destroy and the
    // loop moves on.
    if (c.status != e_Qor_Status_Success) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    // No case expects 9, so a count that was not written would be noticed.
    T_Qor_UInt8 count = 9;
    Qor_SipMessageGetBodyCount(m, &count);
    EXPECT_EQ(count, c.bodies);
    T_Qor_UInt16 length = 0;
    if (count > 0) Qor_SipMessageGetBodyLength(m, 0, &length);
    EXPECT_EQ(length, c.length) << c.body;
    Qor_SipMessageDestroy(&m);
  }
}

TEST(SipMessageConvert, StartLinesNeedTheirPartner) {
  Message out;
  Qor_SipMessageSetMethod(out, e_Qor_SipMethod_Options);  // no Request-URI: not written
  Qor_SipMessageSetReasonPhrase(out, CoreText("OK"));     // no status code: not written
  Qor_SipMessageSetHeader(out, e_Qor_SipHeader_Expires, CoreText("60"));
  x_IFX_SIP_Message* pStack = nullptr;
  ASSERT_EQ(Qor_SipMessageToStackMessage(TestAdapter(), out, &pStack), e_Qor_Status_Success);
  // With neither half of a start line complete, the kit message has no kind, yet the conversion
  // succeeds and the Expires header is still written.
  EXPECT_EQ(IFX_SIP_MsgGetKind(pStack), IFX_SIP_MSG_EMPTY);
  EXPECT_EQ(IFX_SIP_HeaderCount(pStack, IFX_SIP_HDR_EXPIRES), 1u);
  IFX_SIP_MsgRelease(&pStack);
}

TEST(SipMessageConvert, AFailedConversionLeavesNoKitMessage) {
  Message out;
  AddressRequest(out);
  // The other headers are valid, so this one value alone makes the conversion fail. A plus sign is
  // not accepted in front of the number.
  Qor_SipMessageSetHeader(out, e_Qor_SipHeader_Expires, CoreText("+5"));
  x_IFX_SIP_Message* pStack = nullptr;
  EXPECT_EQ(Qor_SipMessageToStackMessage(TestAdapter(), out, &pStack) & 0xFFFF,
            e_Qor_Status_InvalidParameter);
  // On failure the output stays null, so the caller has nothing to release, and the same variable
  // can be used again further down.
  EXPECT_EQ(pStack, nullptr);
  Message untyped;
  AddressRequest(untyped);
  T_Qor_HSipBody body = nullptr;
  Qor_SipBodyCreate(&body);
  // This body has data but no Content-Type, which the conversion must refuse. The check accepts
  // whichever failure status comes back.
  Qor_SipBodySetData(body, "x", 1);
  Qor_SipMessageAddBody(untyped, body);
  Qor_SipBodyDestroy(&body);
  EXPECT_NE(Qor_SipMessageToStackMessage(TestAdapter(), untyped, &pStack), e_Qor_Status_Success);
  EXPECT_EQ(pStack, nullptr);
}

TEST(SipMessageConvert, CopiedKitMessagesLetTheCoreMessageOutliveTheOriginal) {
  T_Qor_HSipMessage m = nullptr;
  {
    // The inner scope destroys the original kit message before the first read below. With the
    // plain CreateFromStack call the wire object would have to live as long as the core message.
    Wire wire(WireText("SIP/2.0 486 Busy Here", "Call-ID: 1\nCSeq: 1 INVITE\nRetry-After: 30"));
    ASSERT_TRUE(wire.Ok());
    ASSERT_EQ(Qor_SipMessageCreateFromStackCopy(TestAdapter(), wire, 1, &m), e_Qor_Status_Success);
  }
  T_Qor_UInt16 code = 0;
  T_Qor_Int32 method = 0;
  Qor_SipMessageGetStatusCode(m, &code);
  Qor_SipMessageGetMethod(m, &method);
  EXPECT_EQ(code, 486);
  // A response has no method of its own, so -1 is reported even though its CSeq header names
  // INVITE.
  EXPECT_EQ(method, -1);
  T_Qor_HString h = nullptr;
  Qor_SipMessageGetReasonPhrase(m, &h);
  EXPECT_EQ(TakeUtf8(h), "Busy Here");
  // Headers are also read after the original is gone, not just the start line.
  EXPECT_EQ(Header(m, e_Qor_SipHeader_RetryAfter), "30");
  Qor_SipMessageDestroy(&m);
}

}  // namespace
