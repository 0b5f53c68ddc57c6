// Arbitrary bytes as a message a session sends: the first byte chooses
// piece mode, the content type and the report modes, the rest is the body.
// Cut into SENDs as a session writes them, each SEND reads back answered
// 200, with an RFC 4975 ident of at most 32 characters as its transaction
// id (its end line's the same, and no two alike) and one Message-ID ident
// for all of them, the report modes chosen and a Byte-Range that places
// its body; laid at their places the bodies give the body back; and each
// SEND read, written again and read once more, keeps every value.
#include <cstdint>
#include <set>
#include <string>

#include "msrp_fuzz_common.h"
#include "qor_msrp_private.h"

using namespace msrp_fuzz;

namespace {

constexpr T_Qor_UInt32 kPiece = 10240;  // what a file's sender hands over at a time
const std::string kPathLines = "To-Path: msrp://10.0.0.2:7000/peer;tcp\r\nFrom-Path: msrp://10.0.0.1:2855/ours;tcp\r\n";

bool IsIdent(const std::string& text) {
  if (text.size() < 4 || text.size() > 32) return false;
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool alphanum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alphanum && (i == 0 || (c != '.' && c != '-' && c != '+' && c != '%' && c != '='))) return false;
  }
  return true;
}

// The values of a SEND as read: transaction ids, Message-ID, report modes,
// Byte-Range, content type and body. Empty when the bytes are no such SEND.
std::string ReadValues(const std::string& send, T_Qor_MsrpChunk** ppChunk) {
  Require(Qor_MsrpChunkCreate(ppChunk) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  if (Qor_MsrpSendParse(*ppChunk, send.data(), send.data() + send.size(), e_Qor_MsrpMethod_Send, 1, 0, &pNext) !=
          e_Qor_Status_Success ||
      (*ppChunk)->uiAnswerStatus != 200 || pNext != send.data() + send.size()) {
    return std::string();
  }
  const T_Qor_MsrpMessage* m = (*ppChunk)->pMessage;
  const T_Qor_MsrpByteRange* r = m->pHeaders->pByteRange;
  const T_Qor_MsrpContent* c = m->pContentInfo != nullptr ? m->pContentInfo->pContent : nullptr;
  return Utf8(m->pRequestLine->hTransactionId) + "|" + Utf8(m->pEndLine->hTransactionId) +
         static_cast<char>(m->pEndLine->ucFlag) + "|" + Utf8(m->pHeaders->hMessageId) + "|" +
         std::to_string(m->pHeaders->iSuccessReport) + std::to_string(m->pHeaders->iFailureReport) + "|" +
         (r != nullptr ? Utf8(r->hStart) + "-" + Utf8(r->hEnd) + "/" + Utf8(r->hTotal) : "-") + "|" +
         (c != nullptr ? Utf8(c->hContentType) + "|" + std::string(reinterpret_cast<const char*>(c->pData), c->uiLength)
                       : "-");
}

struct Cut {
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  qor_msrp::WrittenChunks written;
  ~Cut() { Qor_MsrpTransferDestroy(&pTransfer); }
};

// The body handed over as a session's owner hands it: whole, or in pieces
// of kPiece bytes, the last one marked.
void CutAll(const std::string& body, bool pieces, const std::string& type, T_Qor_Int32 success, T_Qor_Int32 failure,
            Cut* pCut) {
  T_Qor_HString hId = nullptr;
  Require(Qor_MsrpMessageIdCreate(body.size(), &hId) == e_Qor_Status_Success);
  Require(Qor_MsrpTransferCreate(hId, &pCut->pTransfer) == e_Qor_Status_Success);
  Qor_StringDestroy(&hId);
  size_t at = 0;
  do {
    const size_t count = pieces && body.size() - at > kPiece ? kPiece : body.size() - at;
    T_Qor_MsrpContentInfo* pInfo = nullptr;
    Require(Qor_MsrpContentInfoCreate(&pInfo) == e_Qor_Status_Success);
    Qor_StringCreateFromAscii(type.c_str(), &pInfo->pContent->hContentType);
    if (count != 0) Qor_MsrpContentSetData(pInfo->pContent, body.data() + at, static_cast<T_Qor_UInt32>(count));
    pInfo->bPieceMode = pieces ? 1 : 0;
    pInfo->bLastPiece = at + count == body.size() ? 1 : 0;
    Require(qor_msrp::BuildWrittenChunks(pCut->pTransfer, pInfo, kPathLines, success, failure, nullptr, &pCut->written) ==
            e_Qor_Status_Success);
    Qor_MsrpContentInfoDestroy(&pInfo);
    at += count;
  } while (at < body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool pieces = (data[0] & 1) != 0;
  const std::string type = (data[0] & 2) != 0 ? "text/plain" : "application/octet-stream";
  const T_Qor_Int32 success = (data[0] >> 2) % 3, failure = (data[0] >> 4) % 4;
  Cut cut;
  CutAll(body, pieces, type, success, failure, &cut);
  const std::string messageId = Utf8(cut.pTransfer->hMessageId);
  Require(IsIdent(messageId));
  std::string laid(body.size(), '\0');
  std::set<std::string> ids;
  size_t from = 0, covered = 0;
  for (const size_t end : cut.written.ends) {
    const std::string send(cut.written.bytes.data() + from, end - from);
    from = end;
    T_Qor_MsrpChunk* pChunk = nullptr;
    const std::string values = ReadValues(send, &pChunk);
    Require(!values.empty());
    const T_Qor_MsrpMessage* m = pChunk->pMessage;
    const std::string tid = Utf8(m->pRequestLine->hTransactionId);
    Require(IsIdent(tid) && tid == Utf8(m->pEndLine->hTransactionId) && ids.insert(tid).second);
    Require(Utf8(m->pHeaders->hMessageId) == messageId);
    Require(m->pHeaders->iSuccessReport == success && m->pHeaders->iFailureReport == failure);
    const T_Qor_UInt32 length = m->pContentInfo != nullptr ? m->pContentInfo->pContent->uiLength : 0;
    Require(pChunk->uiRangeStart >= 1 && pChunk->uiRangeStart - 1 + length <= body.size());
    if (length != 0) laid.replace(pChunk->uiRangeStart - 1, length, reinterpret_cast<const char*>(m->pContentInfo->pContent->pData), length);
    covered += length;
    const std::string again = Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
      return Qor_MsrpRequestWrite(m, 0, length, b, c, l);
    });
    T_Qor_MsrpChunk* pAgain = nullptr;
    Require(ReadValues(again, &pAgain) == values);
    Qor_MsrpChunkDestroy(&pAgain);
    Qor_MsrpChunkDestroy(&pChunk);
  }
  Require(covered == body.size() && laid == body);
  return 0;
}
