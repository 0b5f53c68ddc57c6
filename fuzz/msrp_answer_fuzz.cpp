// Arbitrary bytes as a received request, answered as a session answers
// it: the first byte says whether it is the connection's first request,
// the rest is the request. The status is one a session may give; the
// response and the REPORT built for it read back with every value they
// were written with (the request's transaction id and Message-ID, that
// status with its reason, the paths, the Byte-Range, a REPORT's '$'), and
// the reading written again gives the same bytes. The bytes a session
// writes straight from the request are those of the response built.
#include <cstdint>
#include <string>

#include "msrp_fuzz_common.h"
#include "qor_msrp_private.h"

using namespace msrp_fuzz;

namespace {

bool Allowed(T_Qor_UInt32 code) {
  for (T_Qor_UInt32 c : {200u, 400u, 403u, 413u, 415u, 481u, 501u}) {
    if (code == c) return true;
  }
  return false;
}

std::string PathText(const T_Qor_MsrpPath* pPath) {
  if (pPath == nullptr) return "-";
  return Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) { return Qor_MsrpPathHeaderWrite(pPath, 0, b, c, l); });
}

// A Byte-Range as written: only a whole one is.
std::string RangeText(const T_Qor_MsrpByteRange* r) {
  if (r == nullptr || r->hStart == nullptr || r->hEnd == nullptr || r->hTotal == nullptr) return "-";
  return Utf8(r->hStart) + "-" + Utf8(r->hEnd) + "/" + Utf8(r->hTotal);
}

std::string ReasonOf(T_Qor_UInt32 code) {
  T_Qor_HString hText = nullptr;
  Qor_MsrpStatusText(static_cast<T_Qor_UInt16>(code), &hText);
  const std::string text = Utf8(hText);
  Qor_StringDestroy(&hText);
  return text;
}

// Every value of a response: first line, paths, Byte-Range, end line.
std::string ResponseValues(const T_Qor_MsrpResponse* r) {
  const T_Qor_MsrpHeaders* h = r->pHeaders;
  return Utf8(r->pResponseLine->hTransactionId) + "|" + std::to_string(r->pResponseLine->uiStatusCode) + "|" +
         Utf8(r->pResponseLine->hStatusText) + "|" + PathText(h->pToPath) + "|" + PathText(h->pFromPath) + "|" +
         RangeText(h->pByteRange) + "|" + Utf8(r->pEndLine->hTransactionId) + static_cast<char>(r->pEndLine->ucFlag);
}

// Every value of a REPORT: first line, paths, Message-ID, Byte-Range, Status, end line.
std::string ReportValues(const T_Qor_MsrpMessage* m) {
  const T_Qor_MsrpHeaders* h = m->pHeaders;
  return Utf8(m->pRequestLine->hTransactionId) + "|" + PathText(h->pToPath) + "|" + PathText(h->pFromPath) + "|" +
         Utf8(h->hMessageId) + "|" + RangeText(h->pByteRange) + "|" +
         (h->pStatus != nullptr ? std::to_string(h->pStatus->uiCode) + " " + Utf8(h->pStatus->hText) : "-") + "|" +
         Utf8(m->pEndLine->hTransactionId) + static_cast<char>(m->pEndLine->ucFlag);
}

void CheckResponse(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt32 code, const T_Qor_MsrpPath* pLocal) {
  T_Qor_MsrpResponse* pResponse = nullptr;
  if (Qor_IsFailure(Qor_MsrpResponseBuild(pRequest, static_cast<T_Qor_UInt16>(code), pLocal, &pResponse))) return;
  const std::string wire = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
    return Qor_MsrpResponseWrite(pResponse, b, n, l);
  });
  // The session writes its answers from the request's own fields: the same bytes.
  Require(Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
            return qor_msrp::WriteResponseTo(pRequest, static_cast<T_Qor_UInt16>(code), pLocal, b, n, l);
          }) == wire);
  T_Qor_MsrpResponse* pRead = nullptr;
  Require(Qor_MsrpResponseCreate(&pRead) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  Require(Qor_MsrpResponseParse(pRead, wire.data(), wire.data() + wire.size(), &pNext) == e_Qor_Status_Success);
  Require(ResponseValues(pRead) == ResponseValues(pResponse));
  Require(pRead->pResponseLine->uiStatusCode == code);
  Require(Utf8(pRead->pResponseLine->hStatusText) == ReasonOf(code));
  Require(Utf8(pRead->pResponseLine->hTransactionId) == Utf8(pRequest->pRequestLine->hTransactionId));
  Require(Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) { return Qor_MsrpResponseWrite(pRead, b, n, l); }) ==
          wire);
  Qor_MsrpResponseDestroy(&pRead);
  Qor_MsrpResponseDestroy(&pResponse);
}

void CheckReport(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt32 code, const T_Qor_MsrpPath* pLocal) {
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  Require(Qor_MsrpTransferCreate(pRequest->pHeaders->hMessageId, &pTransfer) == e_Qor_Status_Success);
  pTransfer->iEndFlag = code == 200 ? '$' : '#';
  T_Qor_MsrpReport* pReport = nullptr;
  if (Qor_IsSuccess(Qor_MsrpReportBuild(pRequest, pTransfer, code, 0, pLocal, &pReport))) {
    const std::string wire = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
      return Qor_MsrpRequestWrite(pReport->pMessage, 0, 0, b, n, l);
    });
    T_Qor_MsrpReport* pRead = nullptr;
    Require(Qor_MsrpReportCreate(&pRead) == e_Qor_Status_Success);
    const char* pNext = nullptr;
    Require(Qor_MsrpReportParse(pRead, wire.data(), wire.data() + wire.size(), &pNext) == e_Qor_Status_Success);
    const T_Qor_MsrpHeaders* h = pRead->pMessage->pHeaders;
    Require(h != nullptr && h->pStatus != nullptr && h->pStatus->uiCode == code);
    Require(Utf8(h->pStatus->hText) == ReasonOf(code));
    Require(Utf8(h->hMessageId) == Utf8(pRequest->pHeaders->hMessageId));
    Require(pRead->pMessage->pEndLine->ucFlag == '$');  // never chunked, whatever became of the message
    Require(PathText(h->pToPath) == PathText(pRequest->pHeaders->pFromPath));  // back along the whole path
    Require(ReportValues(pRead->pMessage) == ReportValues(pReport->pMessage));
    Require(Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
              return Qor_MsrpRequestWrite(pRead->pMessage, 0, 0, b, n, l);
            }) == wire);
    Qor_MsrpReportDestroy(&pRead);
    Qor_MsrpReportDestroy(&pReport);
  }
  Qor_MsrpTransferDestroy(&pTransfer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static T_Qor_MsrpPath* pLocal = PathOf("msrp://127.0.0.1:2855/ours1;tcp");
  static T_Qor_MsrpPath* pRemote = PathOf("msrp://127.0.0.1:2856/peer1;tcp");
  static T_Qor_HString hAccept = [] {
    T_Qor_HString h = nullptr;
    Qor_StringCreateFromAscii("text/*", &h);
    return h;
  }();
  T_Qor_Int32 kind = 0;
  Require(Qor_MsrpRequestKind(bytes.data(), bytes.data() + bytes.size(), &kind) == e_Qor_Status_Success);
  if (kind == e_Qor_MsrpKind_Response || kind == e_Qor_MsrpKind_Report) return 0;
  T_Qor_MsrpChunk* pChunk = nullptr;
  Require(Qor_MsrpChunkCreate(&pChunk) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  Qor_MsrpSendParse(pChunk, bytes.data(), bytes.data() + bytes.size(),
                    kind == e_Qor_MsrpKind_Send ? e_Qor_MsrpMethod_Send : e_Qor_MsrpMethod_Other, 1, 1u << 20, &pNext);
  const T_Qor_MsrpAnswerRules rules = {pLocal, pRemote, static_cast<T_Qor_Bool>(data[0] & 1), &hAccept, 1};
  T_Qor_UInt32 code = 0;
  Require(Qor_MsrpAnswerCode(pChunk, nullptr, &rules, &code) == e_Qor_Status_Success);
  Require(Allowed(code));
  const T_Qor_MsrpMessage* m = pChunk->pMessage;
  if (m != nullptr && m->pRequestLine != nullptr && m->pRequestLine->hTransactionId != nullptr) {
    CheckResponse(m, code, pLocal);
  }
  if (m != nullptr && m->pHeaders != nullptr && m->pHeaders->hMessageId != nullptr) CheckReport(m, code, pLocal);
  Qor_MsrpChunkDestroy(&pChunk);
  return 0;
}
