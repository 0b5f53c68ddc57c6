// Two received SENDs: the first (its length in the first two bytes) read
// in full and answered 200, the second as the framer delivers it. When the
// second repeats the lines of the first and is taken without records (a
// further chunk '+' of the first one's message, or a message sent whole
// '$' from its first byte), reading it in full must agree on every value
// the session uses: answered 200 (on that message with the same report
// modes, or as a new message), the same Message-ID, flag, range and body,
// and the response written from its records byte for byte the one written
// from the pattern. A SEND the pattern frames itself must be the one the
// framer delivers, read alike.
#include <algorithm>
#include <cstdint>
#include <string>

#include "msrp_fuzz_common.h"
#include "qor_msrp_private.h"

using namespace msrp_fuzz;

namespace {

constexpr T_Qor_UInt64 kLimit = 1u << 20;

// A chunk read in full, with the code a session answers it with.
struct FullRead {
  T_Qor_MsrpChunk* pChunk = nullptr;
  T_Qor_UInt32 code = 0;
  FullRead(std::string_view bytes, const T_Qor_MsrpTransfer* pTransfer, const T_Qor_MsrpAnswerRules& rules) {
    Require(Qor_MsrpChunkCreate(&pChunk) == e_Qor_Status_Success);
    T_Qor_Int32 kind = 0;
    Qor_MsrpRequestKind(bytes.data(), bytes.data() + bytes.size(), &kind);
    const char* pNext = nullptr;
    Qor_MsrpSendParse(pChunk, bytes.data(), bytes.data() + bytes.size(),
                      kind == e_Qor_MsrpKind_Send ? e_Qor_MsrpMethod_Send : e_Qor_MsrpMethod_Other, 1, kLimit, &pNext);
    Require(Qor_MsrpAnswerCode(pChunk, pTransfer, &rules, &code) == e_Qor_Status_Success);
  }
  ~FullRead() { Qor_MsrpChunkDestroy(&pChunk); }
  const T_Qor_MsrpMessage* Message() const { return pChunk->pMessage; }
  T_Qor_UInt8 Flag() const { return Message()->pEndLine != nullptr ? Message()->pEndLine->ucFlag : 0; }
  std::string Body() const {
    const T_Qor_MsrpContentInfo* p = Message()->pContentInfo;
    return p != nullptr && p->pContent->uiLength != 0
               ? std::string(reinterpret_cast<const char*>(p->pContent->pData), p->pContent->uiLength)
               : std::string();
  }
  std::string Response(const T_Qor_MsrpPath* pLocal) const {
    return Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
      return qor_msrp::WriteResponseTo(Message(), 200, pLocal, b, n, l);
    });
  }
};

// The second chunk as the framer hands it over: whole, or nothing.
std::string Delivered(const std::string& bytes, char* pFlag) {
  T_Qor_MsrpFramer* pFramer = nullptr;
  Require(Qor_MsrpFramerCreate(&pFramer) == e_Qor_Status_Success);
  Qor_MsrpFramerPut(pFramer, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()));
  T_Qor_MsrpDelivery d = {};
  std::string whole;
  if (Qor_MsrpFramerNext(pFramer, &d) == e_Qor_Status_Success && d.bEndLineFound != 0 && d.bPartial == 0) {
    whole.assign(d.pBytes, d.uiLength);
    *pFlag = static_cast<char>(d.cEndFlag);
  }
  Qor_MsrpFramerDestroy(&pFramer);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t firstLength = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
  const std::string first(reinterpret_cast<const char*>(data) + 2, firstLength);
  const std::string second(reinterpret_cast<const char*>(data) + 2 + firstLength, size - 2 - firstLength);
  static T_Qor_MsrpPath* pLocal = PathOf("msrp://127.0.0.1:2855/ours1;tcp");
  static T_Qor_MsrpPath* pRemote = PathOf("msrp://127.0.0.1:2856/peer1;tcp");
  static T_Qor_HString hAccept = [] {
    T_Qor_HString h = nullptr;
    Qor_StringCreateFromAscii("*", &h);
    return h;
  }();
  const T_Qor_MsrpAnswerRules rules = {pLocal, pRemote, 0, &hAccept, 1};
  const FullRead learnt(first, nullptr, rules);
  const T_Qor_MsrpHeaders* h = learnt.Message()->pHeaders;
  if (learnt.code != 200 || (learnt.Flag() != '+' && learnt.Flag() != '$') ||
      learnt.pChunk->pMessage->pRequestLine == nullptr) {
    return 0;
  }
  qor_msrp::ChunkPattern pattern;
  const std::string response = learnt.Response(pLocal);
  if (!pattern.Learn(first, Utf8(learnt.Message()->pRequestLine->hTransactionId), response)) return 0;
  char flag = 0;
  const std::string bytes = Delivered(second, &flag);
  // Framed by the pattern itself, the bytes frame as the framer frames them
  // and read as the pattern reads the framer's delivery.
  qor_msrp::RepeatedChunk f;
  size_t framedLength = 0;
  char framedFlag = 0;
  if (pattern.MatchFrame(second, &f, &framedLength, &framedFlag)) {
    qor_msrp::RepeatedChunk m;
    Require(bytes == second.substr(0, framedLength) && framedFlag == flag && pattern.Match(bytes, &m));
    Require(m.id == f.id && m.messageId == f.messageId && m.range == f.range && m.body == f.body);
  }
  qor_msrp::RepeatedChunk c;
  if (bytes.empty() || !pattern.Match(bytes, &c) || !qor_msrp::RangeFits(c, kLimit)) return 0;
  // As the session takes them: a later chunk of the learnt message, or a new message whole.
  const bool bLater = flag == '+' && std::string(c.messageId) == Utf8(h->hMessageId);
  const bool bWhole = flag == '$' && c.uiStart == 1 && h->iSuccessReport != e_Qor_MsrpReport_Yes;
  if (!bLater && !bWhole) return 0;
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  if (bLater) {
    Require(Qor_MsrpTransferCreate(h->hMessageId, &pTransfer) == e_Qor_Status_Success);
    pTransfer->iSuccessReport = h->iSuccessReport;
    pTransfer->iFailureReport = h->iFailureReport;
  }
  const FullRead read(bytes, pTransfer, rules);
  const T_Qor_MsrpHeaders* r = read.Message()->pHeaders;
  Require(read.code == 200 && read.Flag() == static_cast<T_Qor_UInt8>(flag));
  Require(Utf8(r->hMessageId) == std::string(c.messageId));
  Require(r->iSuccessReport == h->iSuccessReport && r->iFailureReport == h->iFailureReport);
  Require(read.Body() == std::string(c.body) && read.pChunk->uiRangeStart == c.uiStart);
  Require(Utf8(read.Message()->pRequestLine->hTransactionId) == std::string(c.id));
  T_Qor_UInt64 readTotal = 0;
  Require(Utf8(r->pByteRange->hTotal) == "*" ? !c.bTotalKnown
                                            : qor_msrp::ReadNumber(Utf8(r->pByteRange->hTotal), &readTotal) &&
                                                  readTotal == c.uiTotal);
  std::string answer;
  pattern.Answer(c, &answer);
  Require(answer == read.Response(pLocal));
  Qor_MsrpTransferDestroy(&pTransfer);
  return 0;
}
