// Arbitrary bytes as a received request, answered as a session answers
// it: the first byte says whether it is the connection's first request,
// the rest is the request. The status is one a session may give; the
// response and the REPORT built for it read back with the request's
// transaction id, Message-ID and that status.
#include <cstdint>
#include <string>

#include "msrp_fuzz_common.h"

using namespace msrp_fuzz;

namespace {

T_Qor_MsrpPath* PathOf(const std::string& url) {
  const std::string line = "To-Path: " + url + "\r\n";
  T_Qor_MsrpPath* pPath = nullptr;
  Require(Qor_MsrpPathCreate(&pPath) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  Require(Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext) == e_Qor_Status_Success);
  return pPath;
}

bool Allowed(T_Qor_UInt32 code) {
  for (T_Qor_UInt32 c : {200u, 400u, 403u, 413u, 415u, 481u, 501u}) {
    if (code == c) return true;
  }
  return false;
}

void CheckResponse(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt32 code, const T_Qor_MsrpPath* pLocal) {
  T_Qor_MsrpResponse* pResponse = nullptr;
  if (Qor_IsFailure(Qor_MsrpResponseBuild(pRequest, static_cast<T_Qor_UInt16>(code), pLocal, &pResponse))) return;
  const std::string wire = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
    return Qor_MsrpResponseWrite(pResponse, b, n, l);
  });
  T_Qor_MsrpResponse* pRead = nullptr;
  Require(Qor_MsrpResponseCreate(&pRead) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  Require(Qor_MsrpResponseParse(pRead, wire.data(), wire.data() + wire.size(), &pNext) == e_Qor_Status_Success);
  Require(pRead->pResponseLine->uiStatusCode == code);
  Require(Utf8(pRead->pResponseLine->hTransactionId) == Utf8(pRequest->pRequestLine->hTransactionId));
  Qor_MsrpResponseDestroy(&pRead);
  Qor_MsrpResponseDestroy(&pResponse);
}

void CheckReport(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt32 code, const T_Qor_MsrpPath* pLocal) {
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  Require(Qor_MsrpTransferCreate(pRequest->pHeaders->hMessageId, &pTransfer) == e_Qor_Status_Success);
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
    Require(Utf8(h->hMessageId) == Utf8(pRequest->pHeaders->hMessageId));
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
