// The notifier's side: a SUBSCRIBE or REFER received makes a subscription
// that the core takes and answers (or the kit refuses it); refreshes and
// un-SUBSCRIBEs in its dialog reach the same subscription; NOTIFYs go in the
// dialog with the Event as subscribed and the state the core gives.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ifx_sip_cc_private.h"
#include "ifx_sip_subsc_private.h"

namespace {

uint8_t PackageOf(const std::string& sEvent) {
  if (strcasecmp(sEvent.c_str(), "message-summary") == 0) return IFX_SIP_PKG_MESSAGE_SUMMARY;
  if (strcasecmp(sEvent.c_str(), "refer") == 0) return IFX_SIP_PKG_REFER;
  return IFX_SIP_PKG_OTHER;
}

// An event package name is a token (RFC 6665 8.4); a parameter list may follow.
bool IsToken(const std::string& sText) {
  static const char kMarks[] = "-.!%*_+`'~";
  if (sText.empty()) return false;
  for (char c : sText)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(kMarks, c) == nullptr)
      return false;
  return true;
}

// Expires, when present, is one non-negative number of seconds.
bool ExpiresUsable(const x_IFX_SIP_Message* pRequest) {
  if (IFX_SIP_HeaderCount(pRequest, IFX_SIP_HDR_EXPIRES) == 0) return true;
  std::string sValue, sUnused;
  if (!IfxSipSubscHeaderMain(pRequest, IFX_SIP_HDR_EXPIRES, &sValue, nullptr, &sUnused) ||
      sValue.empty() || sValue.size() > 10)
    return false;
  for (char c : sValue)
    if (c < '0' || c > '9') return false;
  return std::strtoull(sValue.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

// What a new SUBSCRIBE or REFER asks for: its event package, or the kit's
// own answer when it cannot be served.
struct Ask {
  std::string sEvent;
  std::string sId;
  int iCode = 0;
};

Ask ReadAsk(const x_IFX_SIP_Message* pRequest, bool bRefer) {
  Ask ask;
  if (bRefer) {
    std::string sReferTo;
    ask.sEvent = "refer";
    if (!IfxSipSubscHeaderMain(pRequest, IFX_SIP_HeaderIdByName("Refer-To"), &sReferTo, nullptr,
                               &ask.sId))
      ask.iCode = 400;  // RFC 3515 2.4.1: exactly one Refer-To
    ask.sId.clear();
    return ask;
  }
  if (!IfxSipSubscHeaderMain(pRequest, IFX_SIP_HDR_EVENT, &ask.sEvent, "id", &ask.sId) ||
      !IsToken(ask.sEvent) || !ExpiresUsable(pRequest))
    ask.iCode = 400;
  return ask;
}

// A request of the peer in the dialog of one of our notifier subscriptions.
void OnInDialog(IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn) {
  Ask ask = ReadAsk(pRequest, IFX_SIP_MsgGetMethodNumber(pRequest) == IFX_SIP_REFER);
  if (ask.iCode != 0 || strcasecmp(ask.sEvent.c_str(), pSubsc->sEvent.c_str()) != 0) {
    IfxSipSubscAnswer(pTxn, ask.iCode != 0 ? ask.iCode : 489);
    return;
  }
  if (IFX_SIP_DialogAcceptRequest(pSubsc->pDialog, pRequest) != 0 || pSubsc->uiServerTxn != 0) {
    IfxSipSubscAnswer(pTxn, 500);  // out of order, or the last one still unanswered
    return;
  }
  IFX_SIP_DialogRefreshTarget(pSubsc->pDialog, pRequest);
  const x_IFX_SIP_SubscId uiSubsc = pSubsc->uiId;
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  pSubsc->uiServerTxn = uiTxn;
  void* pAppData = pSubsc->pAppData;
  const int iAnswer =
      IfxSipSubscReport(uiSubsc, 0, pRequest, IfxSipSubscAsPointer(uiSubsc), &pAppData, uiTxn);
  pSubsc = IfxSipSubscFind(uiSubsc);
  if (pSubsc != nullptr && iAnswer != 0 && pSubsc->uiServerTxn == uiTxn)
    IfxSipSubscRespondTxn(pSubsc, &pSubsc->uiServerTxn, 500, nullptr, nullptr);
}

// A new subscription: the core takes it by filling the slot, or it is
// refused; the kit never accepts one on its own.
void OnNew(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn, IFX_SIP_Dialog* pCallDialog) {
  const bool bRefer = IFX_SIP_MsgGetMethodNumber(pRequest) == IFX_SIP_REFER;
  const Ask ask = ReadAsk(pRequest, bRefer);
  const uint8_t ucPackage = PackageOf(ask.sEvent);
  // RFC 6665 8.2.1: 489 for a package nobody serves; RFC 3515: 403 for a REFER.
  const int iRefusal = bRefer ? 403 : 489;
  if (ask.iCode != 0 || IfxSipSubscSet(ucPackage) == nullptr ||
      (pCallDialog != nullptr && !bRefer)) {
    IfxSipSubscAnswer(pTxn, ask.iCode != 0 ? ask.iCode : iRefusal);
    return;
  }
  if (pCallDialog != nullptr && IFX_SIP_DialogAcceptRequest(pCallDialog, pRequest) != 0) {
    IfxSipSubscAnswer(pTxn, 500);
    return;
  }
  IfxSipSubsc* pSubsc = IfxSipSubscNew(nullptr, ucPackage);
  pSubsc->bNotifier = true;
  pSubsc->sEvent = ask.sEvent;
  pSubsc->sEventId = bRefer ? std::to_string(IFX_SIP_DialogRemoteCSeq(pCallDialog)) : ask.sId;
  if (bRefer && pCallDialog == nullptr) pSubsc->sEventId.clear();
  pSubsc->uiCallDialog = IFX_SIP_DialogGetId(pCallDialog);
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  pSubsc->ucInterface = static_cast<uint8_t>(iInterface);
  const x_IFX_SIP_SubscId uiSubsc = pSubsc->uiId;
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  pSubsc->uiServerTxn = uiTxn;
  void* pAppData = nullptr;
  const int iAnswer =
      IfxSipSubscReport(uiSubsc, 0, pRequest, IfxSipSubscAsPointer(uiSubsc), &pAppData, uiTxn);
  pSubsc = IfxSipSubscFind(uiSubsc);
  if (pSubsc == nullptr) return;
  if (iAnswer != 0 || pAppData == nullptr) {
    if (pSubsc->uiServerTxn == uiTxn)
      IfxSipSubscRespondTxn(pSubsc, &pSubsc->uiServerTxn, iRefusal, nullptr, nullptr);
    IfxSipSubscFree(pSubsc);
    return;
  }
  pSubsc->pAppData = pAppData;
}

const char* const kReasons[] = {"deactivated", "probation", "rejected",
                                "timeout",     "giveup",    "noresource"};

std::string SubscriptionState(uint8_t ucState, uint8_t ucReason, uint32_t uiExpires) {
  if (ucState == IFX_SIP_SUBSC_TERMINATED) return std::string("terminated;reason=") + kReasons[ucReason];
  return std::string(ucState == IFX_SIP_SUBSC_ACTIVE ? "active" : "pending") +
         ";expires=" + std::to_string(uiExpires);
}

}  // namespace

void IfxSipSubscOnSubscribe(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn,
                            IFX_SIP_Dialog* pCallDialog) {
  IFX_SIP_Dialog* pOwnDialog =
      pCallDialog == nullptr ? IFX_SIP_DialogFind(IfxSipSubscDialogs(), pRequest) : nullptr;
  IfxSipSubsc* pSubsc =
      pOwnDialog != nullptr
          ? IfxSipSubscFind(static_cast<x_IFX_SIP_SubscId>(
                reinterpret_cast<uintptr_t>(IFX_SIP_DialogGetAppData(pOwnDialog))))
          : nullptr;
  if (pSubsc != nullptr && pSubsc->bNotifier) {
    OnInDialog(pSubsc, pRequest, pTxn);
    return;
  }
  x_IFX_SIP_Header xHeader{};
  char acTag[128] = {};
  const bool bToTag = IFX_SIP_GetHeader(pRequest, IFX_SIP_HDR_TO, 1, &xHeader) == 0 &&
                      IFX_SIP_HdrFindParam(&xHeader, "tag", acTag, sizeof acTag) == 0;
  if (pCallDialog == nullptr && bToTag) {
    IfxSipSubscAnswer(pTxn, 481);  // RFC 3261 12.2.2: no such dialog
    return;
  }
  OnNew(pRequest, pTxn, pCallDialog);
}

int IFX_SIP_SubscRespond(x_IFX_SIP_SubscId uiSubsc, int iCode, const char* pcReason,
                         const x_IFX_SIP_Message* pMsg) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  if (pSubsc == nullptr || !pSubsc->bNotifier || pSubsc->uiServerTxn == 0) return -1;
  IFX_SIP_Txn* pTxn = IfxSipSubscTxn(pSubsc->uiServerTxn);
  const bool bMakesDialog = iCode >= 200 && iCode < 300 && pSubsc->pDialog == nullptr &&
                            pSubsc->uiCallDialog == 0 && pTxn != nullptr;
  if (bMakesDialog &&
      IFX_SIP_DialogCreateUas(IfxSipSubscDialogs(), IFX_SIP_TxnGetRequest(pTxn),
                              pTxn->sLocalTag.c_str(), 1, IfxSipSubscAsPointer(uiSubsc),
                              &pSubsc->pDialog) != 0)
    return -1;
  if (IfxSipSubscRespondTxn(pSubsc, &pSubsc->uiServerTxn, iCode, pcReason, pMsg) != 0) {
    if (bMakesDialog) IFX_SIP_DialogDestroy(&pSubsc->pDialog);
    return -1;
  }
  if (!bMakesDialog) return 0;
  // Reported after the answer has gone: the core learns of the dialog it may notify in.
  const x_IFX_SIP_DialogId uiDialog = IFX_SIP_DialogGetId(pSubsc->pDialog);
  IfxSipSubscReport(uiSubsc, 7, IfxSipSubscAsPointer(uiDialog), pSubsc->pAppData,
                    IfxSipSubscAsPointer(uiSubsc));
  return 0;
}

int IFX_SIP_SubscNotify(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                        uint8_t ucState, uint8_t ucReason, uint32_t uiExpires) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  const bool bState = ucState == IFX_SIP_SUBSC_PENDING || ucState == IFX_SIP_SUBSC_ACTIVE ||
                      ucState == IFX_SIP_SUBSC_TERMINATED;
  if (pSubsc == nullptr || !pSubsc->bNotifier || !bState ||
      ucReason >= sizeof kReasons / sizeof kReasons[0] || IfxSipSubscDialog(pSubsc) == nullptr)
    return -1;
  x_IFX_SIP_Message* pRequest = IfxSipSubscBuildInDialog(pSubsc, "NOTIFY", pMsg);
  const std::string sEvent =
      pSubsc->sEvent + (pSubsc->sEventId.empty() ? "" : ";id=" + pSubsc->sEventId);
  if (pRequest == nullptr || IfxSipSubscSetHeader(pRequest, IFX_SIP_HDR_EVENT, sEvent) != 0 ||
      IfxSipSubscSetHeader(pRequest, IFX_SIP_HeaderIdByName("Subscription-State"),
                           SubscriptionState(ucState, ucReason, uiExpires)) != 0 ||
      IfxSipSubscAddContact(pSubsc, pRequest) != 0 ||
      IfxSipSubscSend(pSubsc, pRequest, false) != 0) {
    IFX_SIP_MsgRelease(&pRequest);
    return -1;
  }
  return 0;
}
