// The message reader: received SENDs, REPORTs and responses into records,
// bodies continued over several buffers, and the answer a faulty or
// oversized request earns without losing the framing of the next one.
#include <gtest/gtest.h>

#include <string>

#include "msrp_test_util.h"
#include "qor_msrp.h"

namespace {

// Feeds message text to the reader and checks the record, the answer status and the cursor that
// come back. This helper builds a SEND with transaction id t1; an empty range leaves the
// Byte-Range line out, and extra headers go in ahead of Content-Type. ReadChunk parses the first
// buffer, and when that ends inside the body, Qor_MsrpBodyContinue takes the following ones on the
// same chunk until the end line is found. A faulty request usually still parses with success, and
// the fault shows in uiAnswerStatus. The last tests cover first-line kinds, reports, and who owns
// which record.
std::string Send(const std::string& range, const std::string& body, char flag = '$',
                 const std::string& extra = "") {
  return "MSRP t1 SEND\r\nTo-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\n"
         "Message-ID: m\r\n" +
         (range.empty() ? std::string() : "Byte-Range: " + range + "\r\n") + extra +
         "Content-Type: text/plain\r\n\r\n" + body + "\r\n-------t1" + flag + "\r\n";
}

TEST(MsrpSendReadTest, ACompleteSendHoldsItsBodyAndRange) {
  // Ranges count from 1 and include their end, so 1-5/5 is the whole of a five-byte body.
  ReadChunk chunk(Send("1-5/5", "hello"));
  ASSERT_EQ(chunk.status, e_Qor_Status_Success);
  EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
  EXPECT_EQ(chunk.Body(), "hello");
  EXPECT_EQ(chunk.p->uiRangeStart, 1u);
  EXPECT_EQ(chunk.p->pMessage->pEndLine->ucFlag, '$');
  EXPECT_EQ(chunk.p->bHasBody, 1u);
}

// Path lines that come again are taken from the reader's last readings: a
// reading must never be handed to a line that only begins like it, or one
// that differs in case, an added hop or a parameter.
TEST(MsrpSendReadTest, RepeatedPathLinesReadAsThemselvesWhateverCameBefore) {
  // Each variant differs from the first entry in one respect: an added hop, a parameter, letter
  // case or an IPv6 host. The fifth repeats the first, to see that it still reads as itself after
  // the variants.
  const std::string paths[] = {
      "To-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\n",
      "To-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp msrp://relay:3/x;tcp\r\n",
      "To-Path: msrp://h:1/s;tcp;p=1\r\nFrom-Path: msrp://g:2/r;tcp\r\n",
      "to-path: msrp://H:1/s;tcp\r\nFrom-Path: msrp://g:2/R;tcp\r\n",
      "To-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\n",
      "To-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://[::1]:2/r;tcp\r\n",
  };
  // The later rounds bring each line back after all the others, when a reading kept from an
  // earlier line could be wrongly reused.
  for (int round = 0; round < 3; round++) {
    for (const std::string& lines : paths) {
      SCOPED_TRACE(lines);
      ReadChunk chunk("MSRP t1 SEND\r\n" + lines + "Message-ID: m\r\n-------t1$\r\n");
      ASSERT_EQ(chunk.status, e_Qor_Status_Success);
      for (const bool bFrom : {false, true}) {
        const T_Qor_MsrpPath* pPath = bFrom ? chunk.Headers()->pFromPath : chunk.Headers()->pToPath;
        const std::string written = Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
          return Qor_MsrpPathHeaderWrite(pPath, bFrom ? 1 : 0, b, c, l);
        });
        // The From-Path line starts just after the first CRLF. The line cut out below keeps its
        // own CRLF, since the writer ends its line with one too.
        const size_t start = bFrom ? lines.find("\r\n") + 2 : 0;
        const std::string line = lines.substr(start, lines.find("\r\n", start) + 2 - start);
        // The writer spells the header names its own way; the URLs must be the line's.
        EXPECT_EQ(written.substr(written.find(':')), line.substr(line.find(':')));
      }
    }
  }
}

TEST(MsrpSendReadTest, ABodySplitOverTwoBuffersIsContinuedAndFinished) {
  const std::string whole = Send("1-5/5", "hello");
  // Cuts after "hel", so the first buffer holds the headers and three body bytes, and the second
  // holds "lo" and the end line.
  const size_t split = whole.find("hello") + 3;
  const std::string first = whole.substr(0, split);
  const std::string second = whole.substr(split);
  ReadChunk chunk(first, false);
  ASSERT_EQ(chunk.status, e_Qor_Status_Success);
  // There is no next message to point at while the body is still open; the pending flag in the end
  // line marks the same state.
  EXPECT_EQ(chunk.pNext, nullptr);
  EXPECT_EQ(chunk.p->pMessage->pEndLine->ucFlag, kQorMsrpEndLinePending);
  EXPECT_EQ(chunk.Body(), "hel");
  const char* pNext = nullptr;
  // The 1 says that the end line is in this buffer, and the 0 sets no size limit.
  ASSERT_EQ(Qor_MsrpBodyContinue(chunk.p, second.data(), second.data() + second.size(), 1, 0, &pNext),
            e_Qor_Status_Success);
  EXPECT_EQ(pNext, second.data() + second.size());
  EXPECT_EQ(chunk.Body(), "hello");
  EXPECT_EQ(chunk.p->pMessage->pEndLine->ucFlag, '$');
  EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
}

// A large chunk comes in many small buffers: its body must not be moved to
// a new block for each one (every byte copied once per buffer made a large
// chunk cost the square of its size), and its block never outgrows what
// the size limit lets the chunk hold, however far it starts.
TEST(MsrpSendReadTest, AManyBufferBodyMovesRarelyAndStaysWithinTheLimit) {
  struct Case {
    const char* what;
    T_Qor_UInt64 start;
    T_Qor_UInt64 limit;
  };
  constexpr size_t kPieces = 2000;
  constexpr size_t kPieceSize = 101;
  const std::string body = Pattern(kPieces * kPieceSize);
  // The body is 2000 times 101, or 202000 bytes. In the second case it starts at byte 7, so its
  // last byte is number 202006, which is exactly the limit of 6 + 202000.
  for (const Case& c : {Case{"no limit", 1, 0}, Case{"limit of exactly the body", 7, 6 + body.size()}}) {
    SCOPED_TRACE(c.what);
    const std::string range = std::to_string(c.start) + "-" + std::to_string(c.start + body.size() - 1) + "/*";
    const std::string whole = Send(range, body);
    const size_t bodyAt = whole.find(body);
    // The first buffer carries all the headers and one piece of the body; false says that the end
    // line is yet to come.
    ReadChunk chunk(whole.substr(0, bodyAt + kPieceSize), false, c.limit);
    ASSERT_EQ(chunk.status, e_Qor_Status_Success);
    const T_Qor_MsrpContent* pContent = chunk.p->pMessage->pContentInfo->pContent;
    size_t moves = 0;
    for (size_t at = bodyAt + kPieceSize; at < whole.size(); at += kPieceSize) {
      // The last buffer carries the end line whole, as the framer hands it over.
      const bool bLast = at + kPieceSize >= bodyAt + body.size();
      const std::string piece = whole.substr(at, bLast ? std::string::npos : kPieceSize);
      // A changed data address after the call is how a move to a new block is noticed.
      const T_Qor_UInt8* pBefore = pContent->pData;
      const char* pNext = nullptr;
      ASSERT_EQ(Qor_MsrpBodyContinue(chunk.p, piece.data(), piece.data() + piece.size(), bLast ? 1 : 0, c.limit,
                                     &pNext),
                e_Qor_Status_Success);
      moves += pContent->pData != pBefore ? 1 : 0;
      if (c.limit != 0) {
        // The bytes before the start count against the limit too. With start 7 and limit 202006,
        // the block may hold at most 202006 - 6 = 202000 bytes.
        ASSERT_LE(pContent->uiCapacity, c.limit - (c.start - 1));
      }
    }
    EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
    EXPECT_EQ(chunk.Body(), body);
    // Doubling from 101 bytes passes 202000 after 11 steps, so 32 leaves room for another way of
    // growing, while a move for each buffer would come to nearly 2000.
    EXPECT_LE(moves, 32u) << "of " << kPieces << " buffers";
  }
}

// A body that never tells its size is refused once it passes the limit,
// and what a stranger streams after that is dropped as it comes: the body
// kept never grows past the limit (nor its block), however much follows,
// and the end line is still found, so the next request reads.
TEST(MsrpSendReadTest, ARefusedBodyKeepsNothingOfWhatFollows) {
  constexpr T_Qor_UInt64 kLimit = 4096;
  constexpr size_t kPieceSize = 1500;
  const std::string body = Pattern(200 * kLimit);
  // Neither the end nor the total is given, so the reader can find out that the body is too large
  // only by counting what arrives.
  const std::string whole = Send("1-*/*", body);
  const size_t bodyAt = whole.find(body);
  ReadChunk chunk(whole.substr(0, bodyAt + kPieceSize), false, kLimit);
  ASSERT_EQ(chunk.status, e_Qor_Status_Success);
  const T_Qor_MsrpContent* pContent = chunk.p->pMessage->pContentInfo->pContent;
  const char* pNext = nullptr;
  for (size_t at = bodyAt + kPieceSize; at < whole.size(); at += kPieceSize) {
    const bool bLast = at + kPieceSize >= bodyAt + body.size();
    const std::string piece = whole.substr(at, bLast ? std::string::npos : kPieceSize);
    // With 1500 bytes a buffer, the third one brings the body to 4500 and past the limit of 4096.
    // The calls must go on returning success after that, because the rest has to be read through
    // to reach the end line.
    ASSERT_EQ(Qor_MsrpBodyContinue(chunk.p, piece.data(), piece.data() + piece.size(), bLast ? 1 : 0, kLimit,
                                   &pNext),
              e_Qor_Status_Success);
    // Checked after each buffer and not just at the end, so a body that grew too far and was cut
    // back later would still be caught.
    ASSERT_LE(pContent->uiLength, kLimit);
    ASSERT_LE(pContent->uiCapacity, kLimit);
    if (bLast) {
      EXPECT_EQ(pNext, piece.data() + piece.size());
      break;
    }
  }
  EXPECT_EQ(chunk.p->uiAnswerStatus, 413u);
  EXPECT_EQ(chunk.p->pMessage->pEndLine->ucFlag, '$');
}

TEST(MsrpSendReadTest, BodiesKeepEveryByteNulsAndHighBytesIncluded) {
  // The length is passed explicitly because the text holds a NUL, where a plain C string would
  // stop. The 19 bytes written out and the literal's closing NUL make 20. The line with t2 looks
  // like an end line but carries another transaction id, so it is body data.
  const std::string body("a\0b\xff\r\n-------t2$\r\nz", 20);
  ReadChunk chunk(Send("1-20/20", body));
  EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
  EXPECT_EQ(chunk.Body(), body);
  EXPECT_EQ(chunk.Rewritten(), Send("1-20/20", body));
}

// The name in what becomes part of the gtest name, so it must be unique and use only letters,
// digits and underscores. A limit of 0 means no limit.
struct AnswerCase {
  const char* what;
  std::string text;
  T_Qor_UInt64 limit;
  T_Qor_UInt32 answer;
};

class SendAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Each faulty request is answered, and its end line still ends it: the
// reader hands back the cursor after it, so the next message is not lost.
TEST_P(SendAnswerTest, AnswersAndKeepsTheFraming) {
  const AnswerCase& c = GetParam();
  // The start of another message follows the request, so the cursor has somewhere definite to
  // land: exactly on its first byte, whatever the answer was.
  const std::string text = c.text + "MSRP next";
  ReadChunk chunk(text, true, c.limit);
  EXPECT_EQ(chunk.status, e_Qor_Status_Success);
  EXPECT_EQ(chunk.p->uiAnswerStatus, c.answer);
  ASSERT_NE(chunk.pNext, nullptr);
  EXPECT_STREQ(chunk.pNext, "MSRP next");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SendAnswerTest,
    ::testing::Values(
        AnswerCase{"whole_message", Send("1-5/5", "hello"), 0, 200},
        AnswerCase{"no_byte_range", Send("", "hello"), 0, 200},
        AnswerCase{"open_total", Send("1-2048/*", std::string(2048, 'x'), '+'), 0, 200},
        AnswerCase{"at_the_limit", Send("1-5/5", "hello"), 5, 200},
        AnswerCase{"past_its_total", Send("1-10/5", "helloworld"), 0, 400},
        AnswerCase{"start_past_total", Send("9-9/5", "h"), 0, 400},
        AnswerCase{"end_before_start", Send("5-3/10", "hel"), 0, 400},
        AnswerCase{"start_zero", Send("0-4/5", "hello"), 0, 400},
        AnswerCase{"body_shorter_than_range", Send("1-10/10", "hello"), 0, 400},
        AnswerCase{"body_past_total", Send("1-*/3", "hello"), 0, 400},
        AnswerCase{"above_32_bits", Send("4294967296-4294967300/4294967300", "hello"), 0, 413},
        AnswerCase{"total_above_limit", Send("1-5/1000", "hello"), 100, 413},
        AnswerCase{"body_above_limit", Send("1-*/*", "hello"), 3, 413},
        AnswerCase{"beyond_64_bits", Send("99999999999999999999-1/2", "h"), 0, 400},
        AnswerCase{"no_message_id",
                   "MSRP t1 SEND\r\nTo-Path: msrp://h:1/s;tcp\r\nContent-Type: a/b\r\n\r\nx\r\n-------t1$\r\n",
                   0, 400},
        AnswerCase{"unreadable_header", Send("1-5/5", "hello", '$', "Success-Report: perhaps\r\n"), 0, 400},
        AnswerCase{"no_empty_line",
                   "MSRP t1 SEND\r\nMessage-ID: m\r\nContent-Type: a/b\r\nhello\r\n-------t1$\r\n", 0, 400},
        AnswerCase{"mime_line_without_colon",
                   "MSRP t1 SEND\r\nMessage-ID: m\r\nContent-ID: <c>\r\nnonsense\r\nContent-Type: a/b\r\n\r\n"
                   "x\r\n-------t1$\r\n",
                   0, 400}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(MsrpSendReadTest, MimeHeadersComeInAnyOrderAndExtensionsAreKept) {
  const std::string text =
      "MSRP t1 SEND\r\nMessage-ID: m\r\ncontent-disposition: render\r\nContent-ID: <c1>\r\n"
      "X-Other: skipped\r\nContent-Language: en\r\nContent-Type: text/plain\r\n\r\nhi\r\n-------t1$\r\n";
  ReadChunk chunk(text);
  EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
  const T_Qor_MsrpContentInfo* pInfo = chunk.p->pMessage->pContentInfo;
  EXPECT_EQ(Utf8(pInfo->hContentId), "<c1>");
  EXPECT_EQ(Utf8(pInfo->hContentDisposition), "render");
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pInfo->hContentHeaders, &count);
  // X-Other and Content-Language are both in the message, but one entry is expected, so not every
  // unrecognised line is kept.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(chunk.Body(), "hi");
}

TEST(MsrpSendReadTest, ASendWithoutMimePartHasNoBody) {
  // The range 1-0/0 ends before it starts and is still accepted, as the form for an empty message;
  // 5-3/10 in the table above is refused. The end line follows the headers directly, with no empty
  // line between.
  ReadChunk chunk("MSRP t1 SEND\r\nMessage-ID: m\r\nByte-Range: 1-0/0\r\n-------t1$\r\n");
  EXPECT_EQ(chunk.p->uiAnswerStatus, 200u);
  EXPECT_EQ(chunk.p->pMessage->pContentInfo, nullptr);
  EXPECT_EQ(chunk.p->bHasBody, 0u);
}

// The reader does not reject the method itself: it records Other and leaves it to the caller to
// decide what to do.
TEST(MsrpSendReadTest, AnUnknownMethodIsReadLikeASend) {
  ReadChunk chunk("MSRP t1 FETCH\r\nMessage-ID: m\r\n-------t1$\r\n");
  EXPECT_EQ(chunk.status, e_Qor_Status_Success);
  EXPECT_EQ(chunk.p->pMessage->pRequestLine->uiMethod, e_Qor_MsrpMethod_Other);
}

// Unlike the faults in the table above, this one makes the parse itself fail, and the chunk is
// marked 400 as well.
TEST(MsrpSendReadTest, BytesBeforeTheRequestLineFailIt) {
  ReadChunk chunk("xxMSRP t1 SEND\r\nMessage-ID: m\r\n-------t1$\r\n");
  EXPECT_EQ(Qor_StatusCode(chunk.status), e_Qor_Status_MsrpHeaderParser);
  EXPECT_EQ(chunk.p->uiAnswerStatus, 400u);
}

TEST(MsrpSendReadTest, AnEndLineSaidToBeThereButMissingIsAFault) {
  // The true promises an end line that the text lacks. The reader must report a fault here, not
  // leave the body pending for a buffer that will not come.
  ReadChunk chunk("MSRP t1 SEND\r\nMessage-ID: m\r\nContent-Type: a/b\r\n\r\nhello", true);
  EXPECT_FALSE(Qor_IsSuccess(chunk.status));
  EXPECT_EQ(chunk.p->uiAnswerStatus, 400u);
}

TEST(MsrpKindTest, ClassifiesTheFirstLine) {
  // The kinds are 0 for SEND, 1 for REPORT, 3 for a response and 2 for whatever fits none of
  // these. SENDX and "SEND x" show that the method must match in full and end the line. Even the
  // bare "MSRP" is a successful call with kind 2.
  const struct {
    std::string line;
    T_Qor_Int32 kind;
  } cases[] = {{"MSRP a SEND\r\n", 0},  {"MSRP a REPORT\r\n", 1}, {"MSRP a 200 OK\r\n", 3},
               {"MSRP a SENDX\r\n", 2}, {"MSRP a SEND x\r\n", 2}, {"MSRP", 2}};
  for (const auto& c : cases) {
    T_Qor_Int32 kind = -1;
    ASSERT_EQ(Qor_MsrpRequestKind(c.line.data(), c.line.data() + c.line.size(), &kind), e_Qor_Status_Success);
    EXPECT_EQ(kind, c.kind) << c.line;
  }
}

TEST(MsrpReportReadTest, AReportCarriesItsMessageIdAndStatus) {
  const std::string text =
      "MSRP dkei38sd REPORT\r\nTo-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
      "From-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\nMessage-ID: 12339sdqwer\r\n"
      "Byte-Range: 1-106/106\r\nStatus: 000 413 too big\r\n-------dkei38sd$\r\n";
  T_Qor_MsrpReport* pReport = nullptr;
  ASSERT_EQ(Qor_MsrpReportCreate(&pReport), e_Qor_Status_Success);
  const char* pNext = nullptr;
  ASSERT_EQ(Qor_MsrpReportParse(pReport, text.data(), text.data() + text.size(), &pNext), e_Qor_Status_Success);
  EXPECT_EQ(pNext, text.data() + text.size());
  const T_Qor_MsrpHeaders* h = pReport->pMessage->pHeaders;
  EXPECT_EQ(Utf8(h->hMessageId), "12339sdqwer");
  // In "000 413 too big" the code is the second number, and the text is all that follows it, space
  // included.
  EXPECT_EQ(h->pStatus->uiCode, 413u);
  EXPECT_EQ(Utf8(h->pStatus->hText), "too big");
  // Writing the parsed record must give back the received text byte for byte, so nothing may be
  // lost or reordered on the way.
  EXPECT_EQ(Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
              return Qor_MsrpRequestWrite(pReport->pMessage, 0, 0, b, c, l);
            }),
            text);
  // A list of reports goes as a whole.
  Qor_MsrpReportCreate(&pReport->pNext);
  Qor_MsrpReportCreate(&pReport->pNext->pNext);
  Qor_MsrpReportDestroy(&pReport);
  EXPECT_EQ(pReport, nullptr);
}

TEST(MsrpRecordTest, ReleasingAMessageLeavesContentItDoesNotOwn) {
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  ASSERT_EQ(Qor_MsrpContentInfoCreate(&pInfo), e_Qor_Status_Success);
  Qor_MsrpContentSetData(pInfo->pContent, "abc", 3);
  T_Qor_MsrpMessage* pMessage = nullptr;
  Qor_MsrpMessageCreate(&pMessage);
  // The message only borrows the content. Release must leave it alone, or the length read
  // afterwards would come from freed memory.
  pMessage->pContentInfo = pInfo;
  Qor_MsrpMessageRelease(&pMessage);
  EXPECT_EQ(pMessage, nullptr);
  EXPECT_EQ(pInfo->pContent->uiLength, 3u);
  // The header list is created on the first pass if the content info has none yet; the fields
  // added to it then belong to the content info.
  for (int i = 0; i < 3; i++) {
    if (pInfo->hContentHeaders == nullptr) Qor_VectorCreate(&pInfo->hContentHeaders);
    T_Qor_MsrpHeaderField* pField = nullptr;
    Qor_MsrpHeaderFieldCreate(&pField);
    Qor_VectorAddItem(pInfo->hContentHeaders, pField);
  }
  EXPECT_EQ(Qor_MsrpContentInfoDestroy(&pInfo), e_Qor_Status_Success);  // the three fields go too
  EXPECT_EQ(pInfo, nullptr);
}

TEST(MsrpRecordTest, NullAddressesAreRefused) {
  // A null address for a result gives NullPointer, while a null record to copy from gives
  // InvalidHandle.
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpChunkCreate(nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpHeadersDestroy(nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpUrlCopy(nullptr, nullptr)), e_Qor_Status_InvalidHandle);
  T_Qor_MsrpChunk* pChunk = nullptr;
  ASSERT_EQ(Qor_MsrpChunkCreate(&pChunk), e_Qor_Status_Success);
  // A new chunk starts out at 200, so a request that meets no fault is answered with success.
  EXPECT_EQ(pChunk->uiAnswerStatus, 200u);
  Qor_MsrpChunkDestroy(&pChunk);
}

}  // namespace
