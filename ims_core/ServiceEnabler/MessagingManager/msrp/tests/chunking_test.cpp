// Outgoing messages cut into SEND chunks: one chunk for a whole message,
// 2048-byte chunks in piece mode, ranges and flags that a receiver reads
// back into the same body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msrp_test_util.h"
#include "qor_msrp.h"

namespace {

T_Qor_MsrpPath* PathOf(const std::string& line) {
  T_Qor_MsrpPath* pPath = nullptr;
  Qor_MsrpPathCreate(&pPath);
  const char* pNext = nullptr;
  Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext);
  return pPath;
}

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
  T_Qor_MsrpContentInfo* Content(const std::string& type, const std::string& bytes, bool pieces, bool last) {
    T_Qor_MsrpContentInfo* p = nullptr;
    Qor_MsrpContentInfoCreate(&p);
    Qor_StringCreateFromAscii(type.c_str(), &p->pContent->hContentType);
    Qor_MsrpContentSetData(p->pContent, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()));
    p->bPieceMode = pieces ? 1 : 0;
    p->bLastPiece = last ? 1 : 0;
    return p;
  }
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

TEST_F(MsrpChunkingTest, AWholeMessageIsOneChunkAndATextOneAsksForNotifications) {
  const std::string text(5000, 'w');
  ASSERT_EQ(Build(Content("text/plain", text, false, false)), e_Qor_Status_Success);
  std::string body;
  EXPECT_EQ(Chunks(&body), (std::vector<std::string>{"1-5000/5000$"}));
  EXPECT_EQ(body, text);
  EXPECT_EQ(transfer_->pChunks->pMessage->pHeaders->ucNotificationMarker, kQorMsrpNotificationMarker);
  EXPECT_EQ(transfer_->iEndFlag, '$');
}

TEST_F(MsrpChunkingTest, PiecesGoOutInChunksOf2048WithTheTotalOnTheLastOnly) {
  std::string all;
  for (int i = 0; i < 4196; i++) all += static_cast<char>(i * 7);
  ASSERT_EQ(Build(Content("application/octet-stream", all.substr(0, 4096), true, false)), e_Qor_Status_Success);
  ASSERT_EQ(Build(Content("application/octet-stream", all.substr(4096), true, true)), e_Qor_Status_Success);
  std::string body;
  EXPECT_EQ(Chunks(&body), (std::vector<std::string>{"1-2048/*+", "2049-4096/*+", "4097-4196/4196$"}));
  EXPECT_TRUE(body == all);
  EXPECT_EQ(transfer_->pChunks->pMessage->pHeaders->ucNotificationMarker, 0);
}

TEST_F(MsrpChunkingTest, APieceThatIsNotTheLastMustFillWholeChunks) {
  EXPECT_EQ(Qor_StatusCode(Build(Content("a/b", std::string(3000, 'x'), true, false))), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(transfer_->pChunks, nullptr);  // nothing sent without its tail
}

TEST_F(MsrpChunkingTest, AnEmptyMessageIsOneChunkOfNoBytes) {
  ASSERT_EQ(Build(nullptr, e_Qor_MsrpReport_No, e_Qor_MsrpReport_No), e_Qor_Status_Success);
  EXPECT_EQ(Chunks(), (std::vector<std::string>{"1-0/0$"}));
  EXPECT_EQ(transfer_->pChunks->pMessage->pHeaders->iSuccessReport, e_Qor_MsrpReport_No);
  EXPECT_EQ(transfer_->pChunks->bHasBody, 0u);
}

TEST_F(MsrpChunkingTest, MessageIdsEndWithTheLengthAndTransactionIdsDiffer) {
  EXPECT_NE(Utf8(id_).find("%4196"), std::string::npos);
  ASSERT_EQ(Build(Content("a/b", std::string(6144, 'y'), true, true)), e_Qor_Status_Success);
  std::vector<std::string> ids;
  for (const T_Qor_MsrpChunk* c = transfer_->pChunks; c != nullptr; c = c->pNext) {
    ids.push_back(Utf8(c->pMessage->pRequestLine->hTransactionId));
    EXPECT_EQ(Utf8(c->pMessage->pEndLine->hTransactionId), ids.back());
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
}

}  // namespace
