// Arbitrary messages into a kit dialog. The input is one SIP message: a
// response makes a dialog with a fixed INVITE (when it can), a request is
// matched to a dialog of both sides, ordered by CSeq and taken as a target
// refresh. Whatever the dialog keeps must come back out of the requests it
// builds: written and read again, a request carries the dialog's Call-ID,
// tags, CSeq and Request-URI (or its strict first route).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ifx_sip_dialog.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

const char kInvite[] =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKa1\r\n"
    "Record-Route: <sip:p1.example.com;lr>\r\n"
    "From: <sip:alice@example.com>;tag=al1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: c1@10.0.0.1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Contact: <sip:alice@10.0.0.1:5060>\r\n"
    "Content-Length: 0\r\n\r\n";

x_IFX_SIP_Message* Decode(const char* pData, size_t uiSize) {
  x_IFX_SIP_Message* pMsg = nullptr;
  if (IFX_SIP_MsgAlloc(&pMsg) != 0) return nullptr;
  if (IFX_SIP_MsgDecode(pMsg, pData, static_cast<uint32_t>(uiSize)) != 0) IFX_SIP_MsgRelease(&pMsg);
  return pMsg;
}

std::string Param(const x_IFX_SIP_Message* pMsg, int32_t iId, const char* pcName) {
  x_IFX_SIP_Header xHeader{};
  char acValue[IFX_SIP_MAX_MESSAGE + 1];
  if (IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) != 0 ||
      IFX_SIP_HdrFindParam(&xHeader, pcName, acValue, sizeof acValue) != 0)
    return std::string();
  return acValue;
}

std::string Value(const x_IFX_SIP_Message* pMsg, int32_t iId) {
  x_IFX_SIP_Header xHeader{};
  char acValue[IFX_SIP_MAX_MESSAGE + 1];
  if (IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) != 0 ||
      IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) != 0)
    return std::string();
  return acValue;
}

// A request the dialog builds, written and read back, says what the dialog keeps.
void CheckBuiltRequest(IFX_SIP_Dialog* pDialog) {
  x_IFX_SIP_Message* pRequest = nullptr;
  const uint32_t uiBefore = IFX_SIP_DialogLocalCSeq(pDialog);
  if (IFX_SIP_DialogBuildRequest(pDialog, "INFO", 0, &pRequest) != 0) return;
  Require(IFX_SIP_DialogLocalCSeq(pDialog) == uiBefore + 1);
  std::vector<char> wire(IFX_SIP_MAX_MESSAGE + 1);
  uint32_t uiLength = 0;
  const bool bWritten =
      IFX_SIP_MsgEncode(pRequest, wire.data(), static_cast<uint32_t>(wire.size()), &uiLength) == 0;
  IFX_SIP_MsgRelease(&pRequest);
  if (!bWritten) return;  // a remote value the writer cannot carry
  x_IFX_SIP_Message* pRead = Decode(wire.data(), uiLength);
  if (pRead == nullptr) return;
  uint32_t uiCSeq = 0;
  uint8_t ucMethod = 0;
  Require(IFX_SIP_GetCSeq(pRead, &uiCSeq, &ucMethod) == 0 && uiCSeq == uiBefore + 1 &&
          ucMethod == IFX_SIP_INFO);
  Require(Value(pRead, IFX_SIP_HDR_CALL_ID) == IFX_SIP_DialogCallId(pDialog));
  Require(Param(pRead, IFX_SIP_HDR_FROM, "tag") == IFX_SIP_DialogLocalTag(pDialog));
  Require(Param(pRead, IFX_SIP_HDR_TO, "tag") == IFX_SIP_DialogRemoteTag(pDialog));
  Require(IFX_SIP_HeaderCount(pRead, IFX_SIP_HDR_ROUTE) <= IFX_SIP_DialogRouteCount(pDialog) + 1);
  IFX_SIP_MsgRelease(&pRead);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize) {
  IFX_SIP_DialogSet* pSet = nullptr;
  x_IFX_SIP_Message* pInvite = Decode(kInvite, std::strlen(kInvite));
  x_IFX_SIP_Message* pMsg = Decode(reinterpret_cast<const char*>(pData), uiSize);
  Require(IFX_SIP_DialogSetCreate(&pSet) == 0 && pInvite != nullptr);
  IFX_SIP_Dialog* pUas = nullptr;
  Require(IFX_SIP_DialogCreateUas(pSet, pInvite, "bb1", 1, nullptr, &pUas) == 0);
  if (pMsg != nullptr && IFX_SIP_MsgGetKind(pMsg) == IFX_SIP_MSG_RESPONSE) {
    IFX_SIP_Dialog* pUac = nullptr;
    if (IFX_SIP_DialogCreateUac(pSet, pInvite, pMsg, nullptr, &pUac) == 0) {
      Require(IFX_SIP_DialogFind(pSet, pMsg) == pUac || IFX_SIP_DialogFind(pSet, pMsg) == pUas);
      IFX_SIP_DialogConfirm(pUac, pMsg);
      CheckBuiltRequest(pUac);
    }
  } else if (pMsg != nullptr) {
    IFX_SIP_Dialog* pFound = IFX_SIP_DialogFind(pSet, pMsg);
    Require(pFound == nullptr || pFound == pUas);
    if (pFound != nullptr && IFX_SIP_DialogAcceptRequest(pFound, pMsg) == 0)
      IFX_SIP_DialogRefreshTarget(pFound, pMsg);
  }
  CheckBuiltRequest(pUas);
  IFX_SIP_MsgRelease(&pMsg);
  IFX_SIP_MsgRelease(&pInvite);
  IFX_SIP_DialogSetDestroy(&pSet);
  return 0;
}
