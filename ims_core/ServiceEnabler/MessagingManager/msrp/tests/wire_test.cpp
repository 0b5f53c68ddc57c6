// The wire form of MSRP messages: RFC 4975's examples read into their
// fields and written back byte for byte, the choices our writer makes, and
// the header lines our reader takes or passes over.
#include <gtest/gtest.h>

#include <string>

#include "msrp_test_util.h"
#include "qor_msrp.h"

namespace {

// RFC 4975 §7.1, Alice's first message (its Byte-Range counts the body's 23 bytes).
const std::string kAliceSend =
    "MSRP a786hjs2 SEND\r\n"
    "To-Path: msrp://biloxi.example.com:12763/kjhd37s2s20w2a;tcp\r\n"
    "From-Path: msrp://atlanta.example.com:7654/jshA7weztas;tcp\r\n"
    "Message-ID: 87652491\r\n"
    "Byte-Range: 1-23/23\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hey Bob, are you there?\r\n"
    "-------a786hjs2$\r\n";

// RFC 4975 §7.1, Bob's answer to it.
const std::string kBobResponse =
    "MSRP a786hjs2 200 OK\r\n"
    "To-Path: msrp://atlanta.example.com:7654/jshA7weztas;tcp\r\n"
    "From-Path: msrp://biloxi.example.com:12763/kjhd37s2s20w2a;tcp\r\n"
    "-------a786hjs2$\r\n";

// RFC 4975 §7.1, the first and the last chunk of a long message.
const std::string kFirstChunk =
    "MSRP d93kswow SEND\r\n"
    "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
    "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
    "Message-ID: 12339sdqwer\r\n"
    "Byte-Range: 1-2048/*\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n" +
    std::string(2048, 'a') + "\r\n-------d93kswow+\r\n";

// The range counts from 1 and includes both ends: 4196 - 4097 + 1 = 100, the number of z's in the
// body. Here the total is known and the flag is "$", where the first chunk has "*" and "+".
const std::string kLastChunk =
    "MSRP op2nc9a SEND\r\n"
    "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
    "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
    "Message-ID: 12339sdqwer\r\n"
    "Byte-Range: 4097-4196/4196\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n" +
    std::string(100, 'z') + "\r\n-------op2nc9a$\r\n";

// Gives host, port and session as one text to compare. The index must lie within the path, because
// the item is used without a check, and a URL without a port shows ":0".
std::string UrlAt(const T_Qor_MsrpPath* pPath, T_Qor_UInt32 index) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(pPath->hUrls, index, &item);
  auto* pUrl = static_cast<const T_Qor_MsrpUrl*>(item);
  return Utf8(pUrl->hHost) + ":" + std::to_string(pUrl->iPort) + "/" + Utf8(pUrl->hSessionId);
}

TEST(MsrpRfcExampleTest, AliceSendReadsIntoItsFieldsAndWritesBackByteForByte) {
  ReadChunk chunk(kAliceSend);
  ASSERT_EQ(chunk.status, e_Qor_Status_Success);
  EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
  // The parse has consumed the whole chunk, including the CRLF behind the end line.
  EXPECT_EQ(chunk.pNext, kAliceSend.data() + kAliceSend.size());
  const T_Qor_MsrpMessage* m = chunk.p->pMessage;
  EXPECT_EQ(Utf8(m->pRequestLine->hTransactionId), "a786hjs2");
  EXPECT_EQ(m->pRequestLine->uiMethod, e_Qor_MsrpMethod_Send);
  EXPECT_EQ(UrlAt(m->pHeaders->pToPath, 0), "biloxi.example.com:12763/kjhd37s2s20w2a");
  EXPECT_EQ(UrlAt(m->pHeaders->pFromPath, 0), "atlanta.example.com:7654/jshA7weztas");
  EXPECT_EQ(Utf8(m->pHeaders->hMessageId), "87652491");
  // The three parts of the range are kept as texts, since the end and the total may be "*". The
  // start is also kept as a number, in uiRangeStart of the chunk.
  EXPECT_EQ(Utf8(m->pHeaders->pByteRange->hStart), "1");
  EXPECT_EQ(Utf8(m->pHeaders->pByteRange->hEnd), "23");
  EXPECT_EQ(Utf8(m->pHeaders->pByteRange->hTotal), "23");
  EXPECT_EQ(Utf8(m->pContentInfo->pContent->hContentType), "text/plain");
  // The CRLF between the body and the end line belongs to the framing: the body is the 23 bytes
  // before it, as the Byte-Range says.
  EXPECT_EQ(chunk.Body(), "Hey Bob, are you there?");
  EXPECT_EQ(m->pEndLine->ucFlag, '$');
  EXPECT_EQ(chunk.p->uiRangeStart, 1u);
  EXPECT_EQ(chunk.Rewritten(), kAliceSend);
}

TEST(MsrpRfcExampleTest, ChunksOfALongMessageKeepTheirRangesBothWays) {
  // Both chunks must come back unchanged, the open total "*" and the flag "+" of the first as well
  // as the numbers and the "$" of the last.
  for (const std::string* text : {&kFirstChunk, &kLastChunk}) {
    ReadChunk chunk(*text);
    ASSERT_EQ(chunk.status, e_Qor_Status_Success);
    EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
    EXPECT_EQ(chunk.Rewritten(), *text);
  }
  ReadChunk first(kFirstChunk);
  EXPECT_EQ(Utf8(first.Headers()->pByteRange->hEnd), "2048");
  EXPECT_EQ(Utf8(first.Headers()->pByteRange->hTotal), "*");
  EXPECT_EQ(first.p->pMessage->pEndLine->ucFlag, '+');
  ReadChunk last(kLastChunk);
  EXPECT_EQ(last.p->uiRangeStart, 4097u);
  EXPECT_EQ(last.Body().size(), 100u);
}

TEST(MsrpRfcExampleTest, ATypeOverAnEmptyBodyReadsAsASendWithoutContent) {
  const std::string headers =
      "MSRP e1 SEND\r\n"
      "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
      "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
      "Message-ID: m1\r\n";
  // Our writer gives a type only with a body; read again, it is the same SEND.
  ReadChunk chunk(headers + "Content-Type: text/plain\r\n\r\n\r\n-------e1$\r\n");
  // Between the blank line and the CRLF in front of the end line there are no bytes, so the body
  // is empty, yet the chunk is still answered with 200.
  ASSERT_EQ(chunk.status, e_Qor_Status_Success);
  EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
  EXPECT_EQ(chunk.p->pMessage->pContentInfo, nullptr);
  // Without content the writer leaves out the type, the blank line and the body's CRLF, so the end
  // line follows the last header directly.
  EXPECT_EQ(chunk.Rewritten(), headers + "-------e1$\r\n");
  // Another MIME header keeps the part.
  ReadChunk named(headers + "Content-ID: <a@b>\r\nContent-Type: text/plain\r\n\r\n\r\n-------e1$\r\n");
  ASSERT_EQ(named.status, e_Qor_Status_Success);
  ASSERT_NE(named.p->pMessage->pContentInfo, nullptr);
  EXPECT_EQ(Utf8(named.p->pMessage->pContentInfo->hContentId), "<a@b>");
}

TEST(MsrpRfcExampleTest, BobResponseReadsIntoItsFieldsAndWritesBackByteForByte) {
  T_Qor_MsrpResponse* pResponse = nullptr;
  Qor_MsrpResponseCreate(&pResponse);
  const char* pNext = nullptr;
  ASSERT_EQ(Qor_MsrpResponseParse(pResponse, kBobResponse.data(),
                                  kBobResponse.data() + kBobResponse.size(), &pNext),
            e_Qor_Status_Success);
  // The response parse reads the line, the headers and the end line in one call and stops behind
  // the last CRLF.
  EXPECT_EQ(pNext, kBobResponse.data() + kBobResponse.size());
  EXPECT_EQ(Utf8(pResponse->pResponseLine->hTransactionId), "a786hjs2");
  EXPECT_EQ(pResponse->pResponseLine->uiStatusCode, 200u);
  EXPECT_EQ(Utf8(pResponse->pResponseLine->hStatusText), "OK");
  EXPECT_EQ(UrlAt(pResponse->pHeaders->pToPath, 0), "atlanta.example.com:7654/jshA7weztas");
  EXPECT_EQ(Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
              return Qor_MsrpResponseWrite(pResponse, b, c, l);
            }),
            kBobResponse);
  Qor_MsrpResponseDestroy(&pResponse);
}

// A response of our own: a line, its headers and an end line built as the session stack does.
struct OwnResponse {
  // Created in the constructor and destroyed in the destructor, so a temporary is enough for a
  // test: Text returns its own string, which stays valid after the response is gone.
  T_Qor_MsrpResponse* p = nullptr;
  explicit OwnResponse(T_Qor_UInt16 code) {
    Qor_MsrpResponseCreate(&p);
    // The response line has to exist before its fields can be filled.
    Qor_MsrpResponseLineCreate(p);
    Qor_StringCreateFromAscii("x9", &p->pResponseLine->hTransactionId);
    p->pResponseLine->uiStatusCode = code;
    // For a code without a row in the table this leaves the text unset, and the line is written
    // with an empty reason.
    Qor_MsrpStatusText(code, &p->pResponseLine->hStatusText);
    Qor_MsrpEndLineCreate(&p->pEndLine);
    // The end line carries the same transaction id as the response line, because that id is what
    // closes the message.
    Qor_StringCreateFromAscii("x9", &p->pEndLine->hTransactionId);
    p->pEndLine->ucFlag = '$';
  }
  ~OwnResponse() { Qor_MsrpResponseDestroy(&p); }
  std::string Text() const {
    return Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) { return Qor_MsrpResponseWrite(p, b, c, l); });
  }
};

// RFC 4975 §9: status-code, then a space and the reason; a code of no row
// keeps the space before an empty reason, which the grammar allows.
TEST(MsrpWriterTest, AnswersCarryTheReasonOfTheirCode) {
  // Each row holds the part of the first line behind the transaction id. The code is written with
  // three digits, so 0 becomes "000".
  const struct {
    T_Qor_UInt16 code;
    const char* line;
  } cases[] = {{200, "200 OK"},
               {400, "400 Bad Request"},
               {403, "403 Forbidden"},
               {408, "408 Request Timeout"},
               {413, "413 Message Too Large"},
               {415, "415 Unsupported Media Type"},
               {423, "423 Parameter Out Of Bounds"},
               {481, "481 Session Does Not Exist"},
               {501, "501 Unknown Method"},
               {506, "506 Session Already Bound"},
               {0, "000 "}};  // a code we did not know: it still reads back as a code
  for (const auto& c : cases) {
    // No headers were set, so the end line follows the first line at once. For code 0 the whole
    // text is "MSRP x9 000 ", CRLF, "-------x9$", CRLF.
    EXPECT_EQ(OwnResponse(c.code).Text(), std::string("MSRP x9 ") + c.line + "\r\n-------x9$\r\n");
  }
}

TEST(MsrpWriterTest, WritesHeaderLinesInTheirFixedOrderAndOnlyWhenSet) {
  T_Qor_MsrpHeaders* p = nullptr;
  Qor_MsrpHeadersCreate(&p);
  // The lambda holds p by reference, so each call writes the headers as they stand at that moment.
  auto text = [&] {
    return Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) { return Qor_MsrpHeadersWrite(p, b, c, l); });
  };
  // Headers with nothing set write nothing at all, not even a blank line.
  EXPECT_EQ(text(), "");
  // The status is set first but written last: the order of the lines comes from the writer, not
  // from the order in which the fields were filled.
  Qor_MsrpStatusCreate(&p->pStatus);
  p->pStatus->uiCode = 413;
  Qor_StringCreateFromAscii("m%1", &p->hMessageId);
  p->iSuccessReport = e_Qor_MsrpReport_Yes;
  p->iFailureReport = e_Qor_MsrpReport_Partial;
  Qor_MsrpByteRangeCreate(&p->pByteRange);
  Qor_StringCreateFromAscii("1", &p->pByteRange->hStart);
  Qor_StringCreateFromAscii("*", &p->pByteRange->hEnd);
  // No text was given for the status, so the line ends with the space behind 413.
  EXPECT_EQ(text(),
            "Message-ID: m%1\r\nSuccess-Report: yes\r\nFailure-Report: partial\r\n"
            "Status: 000 413 \r\n");  // a Byte-Range without its total is not written
  Qor_StringCreateFromAscii("10", &p->pByteRange->hTotal);
  p->iSuccessReport = e_Qor_MsrpReport_No;
  p->iFailureReport = e_Qor_MsrpReport_No;
  EXPECT_EQ(text(),
            "Message-ID: m%1\r\nSuccess-Report: no\r\nFailure-Report: no\r\n"
            "Byte-Range: 1-*/10\r\nStatus: 000 413 \r\n");
  // Neither of these two values has a word on the wire, so both report lines disappear while the
  // other lines stay as they were.
  p->iSuccessReport = e_Qor_MsrpReport_Unreadable;
  p->iFailureReport = e_Qor_MsrpReport_Omit;
  EXPECT_EQ(text(), "Message-ID: m%1\r\nByte-Range: 1-*/10\r\nStatus: 000 413 \r\n");
  Qor_MsrpHeadersDestroy(&p);
}

TEST(MsrpWriterTest, RefusesABodyPieceOutsideTheBodyAndReportsTheRoomItNeeds) {
  ReadChunk chunk(kAliceSend);
  char buffer[16];
  T_Qor_UInt32 length = 0;
  // The arguments are the offset and the length of the piece. 20 + 4 = 24 is one byte more than
  // the body's 23, so the call is refused before the question of room comes up.
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpRequestWrite(chunk.p->pMessage, 20, 4, buffer, sizeof buffer, &length)),
            e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_MsrpRequestWrite(chunk.p->pMessage, 0, 23, buffer, sizeof buffer, &length),
            e_Qor_Status_InsufficientBuffer);
  // The length is that of the whole message, with its headers and end line, not just of the body
  // piece.
  EXPECT_EQ(length, kAliceSend.size());
  // A null buffer with room claimed for 5 bytes is a fault of the caller, and is told apart from a
  // buffer that is too small.
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpRequestWrite(chunk.p->pMessage, 0, 23, nullptr, 5, &length)),
            e_Qor_Status_NullPointer);
}

TEST(MsrpWriterTest, StatusTextsComeFromTheTable) {
  T_Qor_HString h = nullptr;
  ASSERT_EQ(Qor_MsrpStatusText(200, &h), e_Qor_Status_Success);
  EXPECT_EQ(Utf8(h), "OK");
  // Destroying sets h back to null. The last check depends on it: a code without a row leaves h
  // untouched, so h must be null before that call.
  Qor_StringDestroy(&h);
  ASSERT_EQ(Qor_MsrpStatusText(413, &h), e_Qor_Status_Success);
  EXPECT_EQ(Utf8(h), "Message Too Large");
  Qor_StringDestroy(&h);
  ASSERT_EQ(Qor_MsrpStatusText(299, &h), e_Qor_Status_Success);  // no row: left as it was
  EXPECT_EQ(h, nullptr);
}

// ---- Header lines as read -------------------------------------------------------------

struct HeaderCase {
  // Names the row; the generator below turns it into the name of the test.
  const char* what;
  // A std::string rather than a plain pointer, so that a row can carry a NUL among its bytes.
  std::string lines;
  T_Qor_UInt16 code;       // of the read
  const char* messageId;   // read value, "" when none
  // In the rows below 0 means no such line was read, 1 is yes, 2 is no and 3 is partial.
  T_Qor_Int32 success, failure;
};

class HeaderReadTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderReadTest, ReadsKnownLinesInAnyOrderAndCase) {
  const HeaderCase& c = GetParam();
  // The end line follows without a blank line, as in a message without a body, and is what stops
  // the header parse.
  const std::string text = c.lines + "-------x$\r\n";
  T_Qor_MsrpChunk* pChunk = nullptr;
  Qor_MsrpChunkCreate(&pChunk);
  T_Qor_MsrpHeaders* p = nullptr;
  Qor_MsrpHeadersCreate(&p);
  const char* pNext = nullptr;
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpHeadersParse(pChunk, p, text.data(), text.data() + text.size(), &pNext)),
            c.code);
  // Rows that fail are checked for their code and answer only; the remaining values in them are
  // never compared.
  if (c.code == e_Qor_Status_Success) {
    // The end line is left unread for the parser of end lines.
    EXPECT_STREQ(pNext, "-------x$\r\n");
    EXPECT_EQ(Utf8(p->hMessageId), c.messageId);
    EXPECT_EQ(p->iSuccessReport, c.success);
    EXPECT_EQ(p->iFailureReport, c.failure);
    EXPECT_EQ(pChunk->uiAnswerStatus, 200u);
  } else {
    // Whatever code the parse returns, 22 for a bad path or 60 for a malformed line, the chunk is
    // to be answered with 400.
    EXPECT_EQ(pChunk->uiAnswerStatus, 400u);
  }
  Qor_MsrpHeadersDestroy(&p);
  Qor_MsrpChunkDestroy(&pChunk);
}

// The row "nul" gives its length, 17, because a string built from the literal alone would end at
// the NUL. In "no utf8" the lead byte \xe0 may not be followed by \x80, while "utf8" holds a valid
// two-byte and a valid four-byte character. Unknown headers are passed over, and of a repeated one
// the last counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderReadTest,
    ::testing::Values(
        HeaderCase{"order", "Status: 000 200 OK\r\nMessage-ID: m1\r\nTo-Path: msrp://h/s;tcp\r\n", 10, "m1", 0, 0},
        HeaderCase{"case", "message-id: m2\r\nSUCCESS-REPORT: yes\r\nfailure-report: partial\r\n", 10, "m2", 1, 3},
        HeaderCase{"extension", "Expires: 300\r\nUse-Path: msrp://r/s;tcp\r\nMessage-ID: m3\r\n", 10, "m3", 0, 0},
        HeaderCase{"later wins", "Message-ID: a\r\nMessage-ID: b\r\nFailure-Report: no\r\n", 10, "b", 0, 2},
        HeaderCase{"empty id", "Message-ID: \r\n", 60, "", 0, 0},
        HeaderCase{"report word", "Success-Report: maybe\r\n", 60, "", 0, 0},
        HeaderCase{"no colon", "Message-ID m4\r\n", 60, "", 0, 0},
        HeaderCase{"nul", std::string("Message-ID: m\0x\r\n", 17), 60, "", 0, 0},
        HeaderCase{"bare cr", "Message-ID: m\rx\r\n", 60, "", 0, 0},
        HeaderCase{"no utf8", "Message-ID: a\xe0\x80z\r\n", 60, "", 0, 0},
        HeaderCase{"utf8", "Message-ID: \xc3\xa9\xf0\x9f\x98\x80\r\n", 10, "\xc3\xa9\xf0\x9f\x98\x80", 0, 0},
        HeaderCase{"bad path", "To-Path: sip://h/s;tcp\r\n", 22, "", 0, 0}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest takes only letters, digits and underscores in these names, so "later wins"
      // becomes "later_wins".
      for (char& c : name) if (c == ' ') c = '_';
      return name;
    });

TEST(MsrpHeaderReadTest, RunningOutOfBytesInsideTheHeadersIsAFaultNotAnOverread) {
  const std::string text = "Message-ID: m1\r\nByte-Range: 1-5";
  T_Qor_MsrpHeaders* p = nullptr;
  Qor_MsrpHeadersCreate(&p);
  const char* pNext = nullptr;
  // The buffer ends in the middle of the Byte-Range line, so the parser must stop at the given end
  // without finding a CRLF. The chunk may be null here: there is then no answer status to set.
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpHeadersParse(nullptr, p, text.data(), text.data() + text.size(), &pNext)), 60);
  Qor_MsrpHeadersDestroy(&p);
}

struct RangeCase {
  const char* value;
  T_Qor_UInt16 code;
  const char *start, *end, *total;
};

class ByteRangeReadTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ByteRangeReadTest, StoresItsThreeTexts) {
  const RangeCase& c = GetParam();
  // The second CRLF is the blank line that ends the headers.
  const std::string text = std::string("Byte-Range: ") + c.value + "\r\n\r\n";
  T_Qor_MsrpHeaders* p = nullptr;
  Qor_MsrpHeadersCreate(&p);
  const char* pNext = nullptr;
  // No chunk is needed to check the stored texts, so none is passed.
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpHeadersParse(nullptr, p, text.data(), text.data() + text.size(), &pNext)), c.code);
  if (c.code == e_Qor_Status_Success) {
    EXPECT_EQ(Utf8(p->pByteRange->hStart), c.start);
    EXPECT_EQ(Utf8(p->pByteRange->hEnd), c.end);
    EXPECT_EQ(Utf8(p->pByteRange->hTotal), c.total);
  }
  Qor_MsrpHeadersDestroy(&p);
}

// "*" is taken for the end and the total but not for the start, and only as a single star. A start
// that is missing altogether, as in "-5/5", is still read and stored as an empty text. The total
// is required: "1-5" is refused.
INSTANTIATE_TEST_SUITE_P(Values, ByteRangeReadTest,
                         ::testing::Values(RangeCase{"1-*/*", 10, "1", "*", "*"},
                                           RangeCase{"4097-4196/4196", 10, "4097", "4196", "4196"},
                                           RangeCase{"-5/5", 10, "", "5", "5"},
                                           RangeCase{"1a-5/5", 60, "", "", ""},
                                           RangeCase{"*-5/5", 60, "", "", ""},
                                           RangeCase{"1-5x/5", 60, "", "", ""},
                                           RangeCase{"1-5/**", 60, "", "", ""},
                                           RangeCase{"1-5", 60, "", "", ""}),
                         [](const auto& info) { return CaseName(info.param.value, info.index); });

TEST(MsrpLineReadTest, ResponseLinesReadTheirCodeAndText) {
  // A well-formed code that isn't known, such as 299, reads as 0 but keeps its text. The reason
  // may be empty, with or without the space in front of it, but the code needs exactly three
  // digits and the line its CRLF.
  const struct {
    std::string line;
    T_Qor_UInt16 code;
    T_Qor_UInt32 status;
    const char* text;
  } cases[] = {{"MSRP abc 200 OK\r\n", 10, 200, "OK"},
               {"MSRP abc 299 Fine\r\n", 10, 0, "Fine"},
               {"MSRP abc 400 \r\n", 10, 400, ""},
               {"MSRP abc 481\r\n", 10, 481, ""},
               {"MSRP abc 413 Too big by far\r\n", 10, 413, "Too big by far"},
               {"MSRP abc 20\r\n", 60, 0, ""},
               {"MSRP abc 200x\r\n", 60, 0, ""},
               {"MSRP abc\r\n", 60, 0, ""},
               {"MSRP abc 200 OK", 60, 0, ""},
               {"HTTP abc 200 OK\r\n", 60, 0, ""}};
  for (const auto& c : cases) {
    T_Qor_MsrpResponse* pResponse = nullptr;
    Qor_MsrpResponseCreate(&pResponse);
    // The parser fills an existing line object, so the response needs its line before the call.
    Qor_MsrpResponseLineCreate(pResponse);
    const char* pNext = nullptr;
    EXPECT_EQ(Qor_StatusCode(Qor_MsrpResponseLineParse(pResponse->pResponseLine, c.line.data(),
                                                       c.line.data() + c.line.size(), &pNext)),
              c.code)
        << c.line;
    // 10 is the code of success. After a failure only the code counts, and what the line object
    // then holds isn't checked.
    if (c.code == 10) {
      EXPECT_EQ(pResponse->pResponseLine->uiStatusCode, c.status) << c.line;
      EXPECT_EQ(Utf8(pResponse->pResponseLine->hStatusText), c.text) << c.line;
      // The pointer ends up behind the CRLF, where the headers would begin.
      EXPECT_EQ(pNext, c.line.data() + c.line.size());
    }
    Qor_MsrpResponseDestroy(&pResponse);
  }
}

TEST(MsrpLineReadTest, EndLinesNeedAnIdAKnownFlagAndTheirCrLf) {
  // An end line is seven hyphens, the id, one flag and CRLF. The flags are "$" for the last chunk,
  // "+" when more follow and "#" for an aborted message. The refused rows lack the CRLF, have an
  // unknown flag, have no id or have only six hyphens; bytes behind the CRLF, as in the second
  // row, do no harm.
  const struct {
    std::string line;
    T_Qor_UInt16 code;
    const char* id;
    char flag;
  } cases[] = {{"-------abc$\r\n", 10, "abc", '$'},  {"-------abc+\r\nMSRP", 10, "abc", '+'},
               {"-------abc#\r\n", 10, "abc", '#'},  {"-------abc$", 60, "", 0},
               {"-------abc!\r\n", 60, "", 0},       {"-------$\r\n", 60, "", 0},
               {"------abc$\r\n", 60, "", 0}};
  for (const auto& c : cases) {
    T_Qor_MsrpEndLine* pEndLine = nullptr;
    Qor_MsrpEndLineCreate(&pEndLine);
    const char* pNext = nullptr;
    EXPECT_EQ(Qor_StatusCode(Qor_MsrpEndLineParse(pEndLine, c.line.data(), c.line.data() + c.line.size(), &pNext)),
              c.code)
        << c.line;
    if (c.code == 10) {
      EXPECT_EQ(Utf8(pEndLine->hTransactionId), c.id);
      EXPECT_EQ(pEndLine->ucFlag, c.flag);
    }
    // Runs for refused lines as well, since the end line belongs to the test whether or not the
    // parse succeeded.
    Qor_MsrpEndLineDestroy(&pEndLine);
  }
}

}  // namespace
