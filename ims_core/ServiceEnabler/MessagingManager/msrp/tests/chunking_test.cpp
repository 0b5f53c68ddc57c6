// Outgoing messages cut into SEND chunks: one chunk for a whole message,
// 2048-byte chunks in piece mode, ranges and flags that a receiver reads
// back into the same body.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "msrp_test_util.h"
#include "qor_msrp.h"
#include "qor_msrp_private.h"

namespace {

// Cuts outgoing content into SEND chunks and checks the result in two ways. The fixture's Build
// adds chunks to one transfer, call after call, and Chunks writes them out and reads them back, so
// ranges, flags and body are seen as a receiver sees them. The parameterised test feeds the same
// content to BuildWrittenChunks, which produces bytes directly, and compares them with the written
// records. Content must be handed over in order, because positions continue from what the transfer
// already holds.
T_Qor_MsrpPath* PathOf(const std::string& line) {
  T_Qor_MsrpPath* pPath = nullptr;
  Qor_MsrpPathCreate(&pPath);
  const char* pNext = nullptr;
  Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext);
  return pPath;
}

// The message id is made for 4196 bytes and kept whatever a test sends. The total on the wire
// follows the content, not the id: 5000 bytes under this id still give 1-5000/5000.
class MsrpChunkingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    to_ = PathOf("To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n");
    from_ = PathOf("From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n");
    ASSERT_EQ(Qor_MsrpMessageIdCreate(4196, &id_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpTransferCreate(id_, &transfer_), e_Qor_Status_Success);
  }
  void TearDown() override {
    Qor_MsrpTransferDestroy(&transfer_);
    Qor_MsrpPathDestroy(&to_);
    Qor_MsrpPathDestroy(&from_);
    Qor_StringDestroy(&id_);
  }
  // The caller owns the result, which normally passes to Build to be destroyed. The flag pieces
  // selects cutting at 2048 bytes; last marks the piece that ends the message and so brings the
  // total and the '$'.
  T_Qor_MsrpContentInfo* Content(const std::string& type, const std::string& bytes, bool pieces, bool last) {
    T_Qor_MsrpContentInfo* p = nullptr;
    Qor_MsrpContentInfoCreate(&p);
    Qor_StringCreateFromAscii(type.c_str(), &p->pContent->hContentType);
    Qor_MsrpContentSetData(p->pContent, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()));
    p->bPieceMode = pieces ? 1 : 0;
    p->bLastPiece = last ? 1 : 0;
    return p;
  }
  // Uses up pContent whether or not the cut succeeds, so the caller must not touch it afterwards.
  // Null stands for a message without content. Chunks are added behind those of earlier calls on
  // the same transfer.
  T_Qor_Status Build(T_Qor_MsrpContentInfo* pContent, T_Qor_Int32 success = 0, T_Qor_Int32 failure = 0) {
    const T_Qor_Status status = Qor_MsrpTransferBuildChunks(transfer_, pContent, to_, from_, success, failure);
    Qor_MsrpContentInfoDestroy(&pContent);  // the chunks keep copies of their pieces
    return status;
  }
  // Each chunk as written and read back: its Byte-Range, flag and body.
  std::vector<std::string> Chunks(std::string* pBody = nullptr) {
    std::vector<std::string> out;
    for (const T_Qor_MsrpChunk* c = transfer_->pChunks; c != nullptr; c = c->pNext) {
      const std::string wire = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) { return Qor_MsrpChunkWrite(c, b, n, l); });
      ReadChunk read(wire);
      // 200 means that the reader found nothing to refuse in what we wrote.
      EXPECT_EQ(read.p->uiAnswerStatus, 200u) << wire.substr(0, 300);
      EXPECT_EQ(Utf8(read.Headers()->hMessageId), Utf8(id_));
      const T_Qor_MsrpByteRange* r = read.Headers()->pByteRange;
      out.push_back(Utf8(r->hStart) + "-" + Utf8(r->hEnd) + "/" + Utf8(r->hTotal) +
                    static_cast<char>(read.p->pMessage->pEndLine->ucFlag));
      if (pBody != nullptr) *pBody += read.Body();
    }
    return out;
  }

  T_Qor_MsrpPath* to_ = nullptr;
  T_Qor_MsrpPath* from_ = nullptr;
  T_Qor_HString id_ = nullptr;
  T_Qor_MsrpTransfer* transfer_ = nullptr;
};

// The names of a written request's header lines, in order.
std::vector<std::string> HeaderNames(const std::string& wire) {
  std::vector<std::string> names;
  // This is where the line end of the last header begins, so the step past it lands beyond this
  // position and the loop stops before the body. The request must have an empty line for this to
  // hold.
  const size_t end = wire.find("\r\n\r\n");
  for (size_t at = wire.find("\r\n") + 2; at < end; at = wire.find("\r\n", at) + 2)
    names.push_back(wire.substr(at, wire.find(':', at) - at));
  return names;
}

// A text goes with the headers of RFC 4975 alone, bare or in a CPIM
// envelope: the time and the notifications asked for are the envelope's
// (RFC 3862, RFC 5438), and no receiver of ours ever read them elsewhere.
TEST_F(MsrpChunkingTest, AWholeMessageIsOneChunkWithTheHeadersOfMsrpAlone) {
  for (const char* type : {"text/plain", "message/cpim"}) {
    SCOPED_TRACE(type);
    // A fresh transfer for each type, as the chunk of the first would otherwise stay in the list
    // and push the second message's range on.
    Qor_MsrpTransferDestroy(&transfer_);
    ASSERT_EQ(Qor_MsrpTransferCreate(id_, &transfer_), e_Qor_Status_Success);
    // More than two chunks' worth, yet one chunk is expected, since the size limit applies in
    // piece mode alone.
    const std::string text(5000, 'w');
    ASSERT_EQ(Build(Content(type, text, false, false)), e_Qor_Status_Success);
    std::string body;
    EXPECT_EQ(Chunks(&body), (std::vector<std::string>{"1-5000/5000$"}));
    EXPECT_EQ(body, text);
    const std::string wire = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
      return Qor_MsrpChunkWrite(transfer_->pChunks, b, n, l);
    });
    EXPECT_EQ(HeaderNames(wire), (std::vector<std::string>{"To-Path", "From-Path", "Message-ID",
                                                           "Byte-Range", "Content-Type"}));
    EXPECT_EQ(transfer_->iEndFlag, '$');
  }
}

// The first call brings 4096 bytes, two full chunks whose total is still unknown. The second
// brings the remaining 100 and ends the message, so its chunk is 4097-4196/4196 with '$'.
TEST_F(MsrpChunkingTest, PiecesGoOutInChunksOf2048WithTheTotalOnTheLastOnly) {
  std::string all;
  // Steps of 7 run through every byte value, zero and line end characters included, so a body
  // handled as text would not survive the comparison.
  for (int i = 0; i < 4196; i++) all += static_cast<char>(i * 7);
  ASSERT_EQ(Build(Content("application/octet-stream", all.substr(0, 4096), true, false)), e_Qor_Status_Success);
  ASSERT_EQ(Build(Content("application/octet-stream", all.substr(4096), true, true)), e_Qor_Status_Success);
  std::string body;
  EXPECT_EQ(Chunks(&body), (std::vector<std::string>{"1-2048/*+", "2049-4096/*+", "4097-4196/4196$"}));
  EXPECT_TRUE(body == all);
}

TEST_F(MsrpChunkingTest, APieceThatIsNotTheLastMustFillWholeChunks) {
  // 3000 bytes are one full chunk and 952 left over. The call has to refuse before it queues
  // anything, not after the first chunk.
  EXPECT_EQ(Qor_StatusCode(Build(Content("a/b", std::string(3000, 'x'), true, false))), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(transfer_->pChunks, nullptr);  // nothing sent without its tail
}

TEST_F(MsrpChunkingTest, AnEmptyMessageIsOneChunkOfNoBytes) {
  ASSERT_EQ(Build(nullptr, e_Qor_MsrpReport_No, e_Qor_MsrpReport_No), e_Qor_Status_Success);
  // With no bytes the end lies one before the start, hence 1-0 with a total of 0.
  EXPECT_EQ(Chunks(), (std::vector<std::string>{"1-0/0$"}));
  EXPECT_EQ(transfer_->pChunks->pMessage->pHeaders->iSuccessReport, e_Qor_MsrpReport_No);
  EXPECT_EQ(transfer_->pChunks->bHasBody, 0u);
}

TEST_F(MsrpChunkingTest, MessageIdsEndWithTheLengthAndTransactionIdsDiffer) {
  EXPECT_NE(Utf8(id_).find("%4196"), std::string::npos);
  // 6144 is three times 2048, so there are three ids to compare.
  ASSERT_EQ(Build(Content("a/b", std::string(6144, 'y'), true, true)), e_Qor_Status_Success);
  std::vector<std::string> ids;
  for (const T_Qor_MsrpChunk* c = transfer_->pChunks; c != nullptr; c = c->pNext) {
    ids.push_back(Utf8(c->pMessage->pRequestLine->hTransactionId));
    EXPECT_EQ(Utf8(c->pMessage->pEndLine->hTransactionId), ids.back());
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  // RFC 4975 §9: a transact-id is an ident of 4 to 32 characters.
  for (const std::string& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]{16}"))) << id;
}

// A session writes each chunk's SEND as it cuts it, from the owner's
// content and its own path lines: the bytes must be those the chunk
// records would be written as, whatever the content, the report modes and
// the pieces. Transaction ids are fresh on each cut, so they are read as
// placeholders.
struct WrittenCase {
  const char* name;
  const char* type;  // null: no content at all (the binding SEND, an interruption)
  std::vector<size_t> pieces;  // the sizes the owner hands over, in turn
  bool pieceMode;
  T_Qor_Int32 success, failure;
  bool mimeHeaders;  // Content-ID, -Description, -Disposition and a further Content- field
};

// gtest finds this by overload and prints the case name in its messages instead of the bytes of
// the struct.
void PrintTo(const WrittenCase& c, std::ostream* pOut) { *pOut << c.name; }

// Replaces the id wherever it occurs, in the first line as well as the end line. The ids must not
// be empty, because an empty string is found at every position and the loop would not end.
std::string Placeholders(std::string wire, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    for (size_t at = wire.find(id); at != std::string::npos; at = wire.find(id, at)) wire.replace(at, id.size(), "<id>");
  }
  return wire;
}

// The fixture is already a gtest Test, so the parameter comes from the interface class alone;
// TestWithParam would bring in a second Test base.
class MsrpWrittenChunksTest : public MsrpChunkingTest, public ::testing::WithParamInterface<WrittenCase> {};

TEST_P(MsrpWrittenChunksTest, AreTheBytesTheChunkRecordsAreWrittenAs) {
  const WrittenCase& c = GetParam();
  // The two header lines are written once, To-Path first, and passed in ready made, in the order
  // in which the records write them.
  const std::string lines = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
    return Qor_MsrpPathHeaderWrite(to_, 0, b, n, l);
  }) + Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) { return Qor_MsrpPathHeaderWrite(from_, 1, b, n, l); });
  // A second transfer with the same message id, so both ways of cutting keep their own position
  // and total but write the same Message-ID.
  T_Qor_MsrpTransfer* pWrittenTransfer = nullptr;
  ASSERT_EQ(Qor_MsrpTransferCreate(id_, &pWrittenTransfer), e_Qor_Status_Success);
  qor_msrp::WrittenChunks written;
  std::string all;
  for (size_t i = 0; i < 10000; i++) all += static_cast<char>('a' + i % 26);
  // The records of chunks answered before go round again: three of a cut
  // and one built in full, with headers and content of its own.
  T_Qor_MsrpChunk* pSpare = nullptr;
  {
    T_Qor_MsrpTransfer* pOld = nullptr;
    ASSERT_EQ(Qor_MsrpTransferCreate(id_, &pOld), e_Qor_Status_Success);
    T_Qor_MsrpContentInfo* pOldContent = Content("text/plain", std::string(5000, 'x'), true, true);
    qor_msrp::WrittenChunks old;
    // No spare records are offered here, so this cut has to make its own.
    ASSERT_EQ(qor_msrp::BuildWrittenChunks(pOld, pOldContent, lines, 0, 0, nullptr, &old), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpTransferBuildChunks(pOld, pOldContent, to_, from_, 0, 0), e_Qor_Status_Success);
    pSpare = pOld->pChunks;
    // The list belongs to pSpare from here on and must be detached before the old transfer is
    // destroyed.
    pOld->pChunks = nullptr;
    Qor_MsrpTransferDestroy(&pOld);
    Qor_MsrpContentInfoDestroy(&pOldContent);
  }
  const std::vector<size_t>& pieces = c.pieces;
  size_t offset = 0;
  for (size_t i = 0; i < pieces.size(); i++) {
    T_Qor_MsrpContentInfo* p = nullptr;
    // p stays null when the case has no type, which is how both builders are told that there is no
    // content.
    if (c.type != nullptr) {
      p = Content(c.type, all.substr(offset, pieces[i]), c.pieceMode, i + 1 == pieces.size());
      if (c.mimeHeaders) {
        Qor_StringCreateFromAscii("<part@example.com>", &p->hContentId);
        Qor_StringCreateFromAscii("a picture", &p->hContentDescription);
        Qor_StringCreateFromAscii("render", &p->hContentDisposition);
        Qor_VectorCreate(&p->hContentHeaders);
        T_Qor_MsrpHeaderField* pField = nullptr;
        Qor_MsrpHeaderFieldCreate(&pField);
        Qor_StringCreateFromAscii("Content-Language", &pField->hName);
        Qor_StringCreateFromAscii("en", &pField->hValue);
        Qor_VectorAddItem(p->hContentHeaders, pField);
      }
    }
    offset += pieces[i];
    // This has to come before Build, which destroys p. The bytes and the chunk ends pile up in
    // written over the turns of the loop.
    ASSERT_EQ(qor_msrp::BuildWrittenChunks(pWrittenTransfer, p, lines, c.success, c.failure, &pSpare, &written),
              e_Qor_Status_Success);
    ASSERT_EQ(Build(p, c.success, c.failure), e_Qor_Status_Success);
  }
  size_t at = 0, i = 0;
  const T_Qor_MsrpChunk* w = pWrittenTransfer->pChunks;
  // Both lists are walked in step. A missing written chunk fails inside the loop, and a surplus
  // one is caught by the null check after it.
  for (const T_Qor_MsrpChunk* r = transfer_->pChunks; r != nullptr; r = r->pNext, w = w->pNext, i++) {
    ASSERT_NE(w, nullptr);
    ASSERT_LT(i, written.ends.size());
    // ends[i] is the position just past chunk i, so a chunk runs from the end before it up to its
    // own.
    const std::string wire(written.bytes.data() + at, written.ends[i] - at);
    at = written.ends[i];
    const std::string writtenId = Utf8(w->pMessage->pRequestLine->hTransactionId);
    const std::string recordId = Utf8(r->pMessage->pRequestLine->hTransactionId);
    EXPECT_EQ(Utf8(w->pMessage->pEndLine->hTransactionId), writtenId);
    EXPECT_EQ(w->pMessage->pEndLine->ucFlag, r->pMessage->pEndLine->ucFlag);
    EXPECT_EQ(w->uiRangeStart, r->uiRangeStart);
    EXPECT_EQ(w->bHasBody, r->bHasBody);
    const std::string expected =
        Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) { return Qor_MsrpChunkWrite(r, b, n, l); });
    // Each side is masked with the id from its own record. If the bytes carried another id than
    // the record, it would stay visible and the comparison would fail.
    EXPECT_EQ(Placeholders(wire, {writtenId}), Placeholders(expected, {recordId})) << "chunk " << i;
  }
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(i, written.ends.size());
  EXPECT_EQ(pWrittenTransfer->iEndFlag, transfer_->iEndFlag);
  EXPECT_EQ(pWrittenTransfer->iTotalSize, transfer_->iTotalSize);
  // Releases the spare records that the cuts did not need.
  Qor_MsrpChunkDestroy(&pSpare);
  Qor_MsrpTransferDestroy(&pWrittenTransfer);
}

// The case without content still lists one size of 0, because the loop makes one call per entry
// and an empty list would build nothing. The 5000-byte case has piece mode off and so must stay a
// single chunk.
INSTANTIATE_TEST_SUITE_P(
    Contents, MsrpWrittenChunksTest,
    ::testing::Values(
        WrittenCase{"text_whole_asking_for_notifications", "text/plain", {1000}, false, 0, 0, false},
        WrittenCase{"no_content", nullptr, {0}, false, e_Qor_MsrpReport_No, e_Qor_MsrpReport_No, false},
        WrittenCase{"pieces_then_the_last", "application/octet-stream", {4096, 2048, 100}, true, 0, 0, false},
        WrittenCase{"an_empty_last_piece", "application/octet-stream", {2048, 0}, true, 0, 0, false},
        WrittenCase{"report_modes_and_mime_headers", "image/png", {2048, 10}, true, e_Qor_MsrpReport_Yes,
                    e_Qor_MsrpReport_Partial, true},
        WrittenCase{"an_empty_text_with_mime_headers", "text/plain", {0}, false, 0, e_Qor_MsrpReport_Yes, true},
        WrittenCase{"a_whole_message_of_three_chunks_worth", "text/html", {5000}, false, 0, 0, false}),
    [](const ::testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

}  // namespace
