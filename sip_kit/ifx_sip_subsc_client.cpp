// The subscriber's side: SUBSCRIBE out of dialog and in it (refresh,
// un-SUBSCRIBE), REFER in a call's dialog, the responses to them, and the
// NOTIFYs received, matched to their subscription by dialog and Event and
// answered by the core.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "ifx_sip_cc_private.h"
#include "ifx_sip_subsc_private.h"

namespace {

uint32_t CSeqOf(const x_IFX_SIP_Message* pMsg, uint8_t* pucMethod) {
  uint32_t uiNumber = 0;
  return IFX_SIP_GetCSeq(pMsg, &uiNumber, pucMethod) == 0 ? uiNumber : 0;
}

std::string TagOf(const x_IFX_SIP_Message* pMsg, int32_t iId) {
  x_IFX_SIP_Header xHeader{};
  char acTag[128] = {};
  return IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) == 0 &&
                 IFX_SIP_HdrFindParam(&xHeader, "tag", acTag, sizeof acTag) == 0
             ? std::string(acTag)
             : std::string();
}

std::string CallIdOf(const x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Header xHeader{};
  char acValue[256] = {};
  return IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_CALL_ID, 1, &xHeader) == 0 &&
                 IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) == 0
             ? std::string(acValue)
             : std::string();
}

// What a NOTIFY says of itself: its Event and id, and whether its
// Subscription-State is one RFC 6665 knows.
struct NotifyFacts {
  std::string sEvent;
  std::string sId;
  int iCode = 0;  // the kit's own answer when not 0
};

NotifyFacts ReadNotify(const x_IFX_SIP_Message* pNotify) {
  NotifyFacts facts;
  std::string sState, sUnused;
  if (!IfxSipSubscHeaderMain(pNotify, IFX_SIP_HDR_EVENT, &facts.sEvent, "id", &facts.sId) ||
      facts.sEvent.empty())
    facts.iCode = 489;
  else if (!IfxSipSubscHeaderMain(pNotify, IFX_SIP_HeaderIdByName("Subscription-State"), &sState,
                                  nullptr, &sUnused) ||
           (strcasecmp(sState.c_str(), "active") != 0 &&
            strcasecmp(sState.c_str(), "pending") != 0 &&
            strcasecmp(sState.c_str(), "terminated") != 0))
    facts.iCode = 400;
  return facts;
}

// Subscription-State is not in the kit's header table: it is read by name.
bool EventFits(const IfxSipSubsc* pSubsc, const NotifyFacts& facts) {
  return strcasecmp(pSubsc->sEvent.c_str(), facts.sEvent.c_str()) == 0 &&
         (facts.sId.empty() || pSubsc->sEventId.empty() || facts.sId == pSubsc->sEventId);
}

// The subscription a NOTIFY belongs to: a REFER's in the call's dialog it
// came in, one whose dialog it came in, or one still without a dialog whose
// SUBSCRIBE it answers (Call-ID and our From tag).
IfxSipSubsc* MatchNotify(const x_IFX_SIP_Message* pNotify, IFX_SIP_Dialog* pCallDialog,
                         IFX_SIP_Dialog* pOwnDialog, const NotifyFacts& facts) {
  const x_IFX_SIP_DialogId uiCallDialog = IFX_SIP_DialogGetId(pCallDialog);
  const std::string sCallId = CallIdOf(pNotify);
  const std::string sToTag = TagOf(pNotify, IFX_SIP_HDR_TO);
  for (const auto& entry : IfxSipSubscAll()) {
    IfxSipSubsc* pSubsc = entry.second;
    if (pSubsc->bNotifier || !EventFits(pSubsc, facts)) continue;
    if (pCallDialog != nullptr ? pSubsc->uiCallDialog == uiCallDialog
        : pOwnDialog != nullptr ? pSubsc->pDialog == pOwnDialog
                                : pSubsc->pDialog == nullptr && pSubsc->pRequest != nullptr &&
                                      CallIdOf(pSubsc->pRequest) == sCallId &&
                                      TagOf(pSubsc->pRequest, IFX_SIP_HDR_FROM) == sToTag)
      return pSubsc;
  }
  return nullptr;
}

// The dialog made by a NOTIFY that came before the 2xx: we receive the
// request, so its route set is its Record-Route in order; our tag is the
// one our SUBSCRIBE carried.
bool DialogFromNotify(IfxSipSubsc* pSubsc, const x_IFX_SIP_Message* pNotify) {
  const std::string sTag = TagOf(pSubsc->pRequest, IFX_SIP_HDR_FROM);
  return IFX_SIP_DialogCreateUas(IfxSipSubscDialogs(), pNotify, sTag.c_str(), 1,
                                 IfxSipSubscAsPointer(pSubsc->uiId), &pSubsc->pDialog) == 0;
}

// RFC 3261 12.2.2 refuses only a number lower than the last one. A
// notifier may send the NOTIFY that ends a subscription with the number of
// the NOTIFY before (kamailio's presence server does, after a refusal): it
// is a new request all the same, and its content earns its answer.
bool NotifyInOrder(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pNotify) {
  const uint32_t uiLast = IFX_SIP_DialogRemoteCSeq(pDialog);
  uint8_t ucMethod = 0;
  return IFX_SIP_DialogAcceptRequest(pDialog, pNotify) == 0 ||
         (uiLast != 0 && CSeqOf(pNotify, &ucMethod) == uiLast);
}

// A notifier waits for the answer to one NOTIFY before it sends the next
// in the dialog, bar a time-out: more waiting than the bound are a flood.
// Transactions that went meanwhile no longer count.
bool HoldsTooMany(IfxSipSubsc* pSubsc) {
  std::vector<uint32_t>& held = pSubsc->notifyTxns;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [](uint32_t uiTxn) { return IfxSipSubscTxn(uiTxn) == nullptr; }),
             held.end());
  return held.size() >= kIfxSipSubscHeldNotifies;
}

void Forget(IfxSipSubsc* pSubsc, uint32_t uiTxn) {
  std::vector<uint32_t>& held = pSubsc->notifyTxns;
  held.erase(std::remove(held.begin(), held.end(), uiTxn), held.end());
}

void ReportDialog(x_IFX_SIP_SubscId uiSubsc) {
  IfxSipSubsc* pSubsc = IfxSipSubscFind(uiSubsc);
  if (pSubsc == nullptr || pSubsc->pDialog == nullptr) return;
  IfxSipSubscReport(uiSubsc, 7, IfxSipSubscAsPointer(IFX_SIP_DialogGetId(pSubsc->pDialog)),
                    pSubsc->pAppData, IfxSipSubscAsPointer(uiSubsc));
}

// Event (with a REFER's id), Expires and Contact of a SUBSCRIBE or REFER.
int AddSubscribeHeaders(IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pRequest, bool bExpires,
                        uint32_t uiExpires) {
  const bool bRefer = pSubsc->ucPackage == IFX_SIP_PKG_REFER;
  // RFC 6665 4.1.2.1: a refresh repeats the Event of the SUBSCRIBE, its id included.
  if ((!bRefer && IfxSipSubscSetHeader(pRequest, IFX_SIP_HDR_EVENT, pSubsc->sEventText) != 0) ||
      (bExpires &&
       IfxSipSubscSetHeader(pRequest, IFX_SIP_HDR_EXPIRES, std::to_string(uiExpires)) != 0))
    return -1;
  return IfxSipSubscAddContact(pSubsc, pRequest);
}

int SendOrRelease(IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pRequest, bool bInitial) {
  if (IfxSipSubscSend(pSubsc, pRequest, bInitial) == 0) return 0;
  IFX_SIP_MsgRelease(&pRequest);
  return -1;
}

}  // namespace

// Our own dialog counts its CSeq here: one made by a NOTIFY does not know
// our SUBSCRIBE's number.
x_IFX_SIP_Message* IfxSipSubscBuildInDialog(IfxSipSubsc* pSubsc, const char* pcMethod,
                                            const x_IFX_SIP_Message* pMsg) {
  IFX_SIP_Dialog* pDialog = IfxSipSubscDialog(pSubsc);
  x_IFX_SIP_Message* pRequest = nullptr;
  const bool bOwn = pSubsc->uiCallDialog == 0;
  if (pDialog == nullptr ||
      IFX_SIP_DialogBuildRequest(pDialog, pcMethod, bOwn ? pSubsc->uiLocalCSeq + 1 : 0,
                                 &pRequest) != 0)
    return nullptr;
  pRequest = IfxSipCcCombine(pRequest, pMsg);
  if (pRequest != nullptr && bOwn) ++pSubsc->uiLocalCSeq;
  return pRequest;
}

void IfxSipSubscOnNotify(x_IFX_SIP_Message* pNotify, IFX_SIP_Txn* pTxn,
                         IFX_SIP_Dialog* pCallDialog) {
  const NotifyFacts facts = ReadNotify(pNotify);
  IFX_SIP_Dialog* pOwnDialog =
      pCallDialog == nullptr ? IFX_SIP_DialogFind(IfxSipSubscDialogs(), pNotify) : nullptr;
  IfxSipSubsc* pSubsc =
      facts.iCode == 0 ? MatchNotify(pNotify, pCallDialog, pOwnDialog, facts) : nullptr;
  if (pSubsc == nullptr || HoldsTooMany(pSubsc)) {
    // RFC 6665 4.1.3: 481 for a NOTIFY of no subscription.
    IfxSipSubscAnswer(pTxn, facts.iCode != 0 ? facts.iCode : pSubsc == nullptr ? 481 : 500);
    return;
  }
  const bool bNewDialog = pSubsc->pDialog == nullptr && pCallDialog == nullptr;
  if (bNewDialog && !DialogFromNotify(pSubsc, pNotify)) {
    IfxSipSubscAnswer(pTxn, 400);
    return;
  }
  IFX_SIP_Dialog* pDialog = IfxSipSubscDialog(pSubsc);
  if (!bNewDialog && !NotifyInOrder(pDialog, pNotify)) {
    IfxSipSubscAnswer(pTxn, 500);  // RFC 3261 12.2.2: out of order
    return;
  }
  if (pCallDialog == nullptr) IFX_SIP_DialogRefreshTarget(pDialog, pNotify);
  // A NOTIFY still waiting for the core's answer keeps waiting: the core
  // answers each by its content.
  const x_IFX_SIP_SubscId uiSubsc = pSubsc->uiId;
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  pSubsc->notifyTxns.push_back(uiTxn);
  if (bNewDialog) ReportDialog(uiSubsc);
  pSubsc = IfxSipSubscFind(uiSubsc);
  const int iAnswer = pSubsc != nullptr ? IfxSipSubscReport(uiSubsc, 1, pNotify,
                                                             IfxSipSubscAsPointer(uiSubsc),
                                                             pSubsc->pAppData, uiTxn)
                                        : -1;
  pSubsc = IfxSipSubscFind(uiSubsc);
  IFX_SIP_Txn* pKept = IfxSipSubscTxn(uiTxn);
  if (pKept == nullptr) return;
  if (pSubsc == nullptr || iAnswer != 0) {
    // Nobody will answer it: the kit does, and lets the transaction go.
    const IFX_SIP_TxnState eState = IFX_SIP_TxnGetState(pKept);
    if (eState == IFX_SIP_TXN_TRYING || eState == IFX_SIP_TXN_PROCEEDING)
      IFX_SIP_TxnRespondWithCode(pKept, pSubsc == nullptr ? 481 : 500);
    IfxSipSubscLetGo(uiTxn);
    if (pSubsc != nullptr) Forget(pSubsc, uiTxn);
  }
}

void IfxSipSubscOnResponse(IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pResponse) {
  uint8_t ucMethod = 0;
  CSeqOf(pResponse, &ucMethod);
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  const x_IFX_SIP_SubscId uiSubsc = pSubsc->uiId;
  if (iCode == 100) return;
  if (ucMethod == IFX_SIP_NOTIFY) {
    IfxSipSubscReport(uiSubsc, 5, pResponse, IfxSipSubscAsPointer(uiSubsc), pSubsc->pAppData);
    return;
  }
  const bool bMakesDialog = iCode >= 200 && iCode < 300 && pSubsc->pDialog == nullptr &&
                            pSubsc->uiCallDialog == 0 && pSubsc->pRequest != nullptr;
  if (bMakesDialog &&
      IFX_SIP_DialogCreateUac(IfxSipSubscDialogs(), pSubsc->pRequest, pResponse,
                              IfxSipSubscAsPointer(uiSubsc), &pSubsc->pDialog) != 0)
    pSubsc->pDialog = nullptr;
  else if (iCode >= 200 && iCode < 300 && pSubsc->pDialog != nullptr && pSubsc->uiCallDialog == 0)
    IFX_SIP_DialogRefreshTarget(pSubsc->pDialog, pResponse);
  if (bMakesDialog) ReportDialog(uiSubsc);
  pSubsc = IfxSipSubscFind(uiSubsc);
  if (pSubsc != nullptr)
    IfxSipSubscReport(uiSubsc, 4, pResponse, IfxSipSubscAsPointer(uiSubsc), pSubsc->pAppData);
}

int IFX_SIP_SubscSubscribe(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                           const char* pcFrom, const char* pcTo, const char* pcEvent,
                           uint32_t uiExpires) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  if (pSubsc == nullptr || pcFrom == nullptr || pcTo == nullptr || pcEvent == nullptr ||
      *pcEvent == '\0' || pSubsc->ucPackage == IFX_SIP_PKG_REFER || pSubsc->pRequest != nullptr ||
      pSubsc->bNotifier)
    return -1;
  pSubsc->sEvent = pcEvent;
  pSubsc->sEventText = pcEvent;
  const char* pcParams = std::strchr(pcEvent, ';');
  x_IFX_SIP_Message* pRequest = IFX_SIP_BuildRequest("SUBSCRIBE", pcTo, pcFrom, pMsg);
  if (pRequest == nullptr || AddSubscribeHeaders(pSubsc, pRequest, true, uiExpires) != 0 ||
      IFX_SIP_MsgCopy(pRequest, &pSubsc->pRequest) != 0) {
    IFX_SIP_MsgRelease(&pRequest);
    return -1;
  }
  // Matching a NOTIFY compares the package only.
  if (pcParams != nullptr) pSubsc->sEvent.assign(pcEvent, pcParams);
  uint8_t ucMethod = 0;
  pSubsc->uiLocalCSeq = CSeqOf(pRequest, &ucMethod);
  if (SendOrRelease(pSubsc, pRequest, true) == 0) return 0;
  pSubsc = IfxSipSubscFind(uiSubsc);
  if (pSubsc != nullptr) IFX_SIP_MsgRelease(&pSubsc->pRequest);
  return -1;
}

// The initial SUBSCRIBE once more after a challenge to it: the same Call-ID,
// From tag and target with the next CSeq (RFC 3261 22.2); the encode
// callback adds the credentials as it does to every request.
int IFX_SIP_SubscSubscribeAgain(x_IFX_SIP_SubscId uiSubsc) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  if (pSubsc == nullptr || pSubsc->pRequest == nullptr || pSubsc->pDialog != nullptr ||
      pSubsc->bNotifier)
    return -1;
  const uint32_t uiCSeq = pSubsc->uiLocalCSeq + 1;
  const std::string sCSeq = std::to_string(uiCSeq) + " SUBSCRIBE";
  x_IFX_SIP_Header xHeader{};
  while (IFX_SIP_GetHeader(pSubsc->pRequest, IFX_SIP_HDR_CSEQ, 1, &xHeader) == 0)
    if (IFX_SIP_RemoveHeader(pSubsc->pRequest, &xHeader) != 0) return -1;
  x_IFX_SIP_Message* pRequest = nullptr;
  if (IFX_SIP_AddHeader(pSubsc->pRequest, IFX_SIP_HDR_CSEQ, sCSeq.c_str(), &xHeader) != 0 ||
      IFX_SIP_MsgCopy(pSubsc->pRequest, &pRequest) != 0)
    return -1;
  pSubsc->uiLocalCSeq = uiCSeq;
  return SendOrRelease(pSubsc, pRequest, true);
}

int IFX_SIP_SubscRefresh(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                         uint32_t uiExpires) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  if (pSubsc == nullptr || pSubsc->bNotifier || pSubsc->ucPackage == IFX_SIP_PKG_REFER ||
      pSubsc->pDialog == nullptr)
    return -1;
  x_IFX_SIP_Message* pRequest = IfxSipSubscBuildInDialog(pSubsc, "SUBSCRIBE", pMsg);
  if (pRequest == nullptr || AddSubscribeHeaders(pSubsc, pRequest, true, uiExpires) != 0) {
    IFX_SIP_MsgRelease(&pRequest);
    return -1;
  }
  return SendOrRelease(pSubsc, pRequest, false);
}

int IFX_SIP_SubscRefer(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                       x_IFX_SIP_DialogId uiCallDialog, const char* pcReferTo) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  if (pSubsc == nullptr || pSubsc->bNotifier || pSubsc->ucPackage != IFX_SIP_PKG_REFER ||
      pcReferTo == nullptr || *pcReferTo == '\0' || pSubsc->uiCallDialog != 0 ||
      IfxSipSubscCallDialog(uiCallDialog) == nullptr)
    return -1;
  pSubsc->uiCallDialog = uiCallDialog;
  x_IFX_SIP_Message* pRequest = IfxSipSubscBuildInDialog(pSubsc, "REFER", pMsg);
  uint8_t ucMethod = 0;
  if (pRequest == nullptr ||
      IfxSipSubscSetHeader(pRequest, IFX_SIP_HeaderIdByName("Refer-To"), pcReferTo) != 0 ||
      AddSubscribeHeaders(pSubsc, pRequest, false, 0) != 0) {
    IFX_SIP_MsgRelease(&pRequest);
    pSubsc->uiCallDialog = 0;
    return -1;
  }
  // RFC 3515 2.4.6: the NOTIFYs of this REFER name it by its CSeq number.
  pSubsc->sEventId = std::to_string(CSeqOf(pRequest, &ucMethod));
  if (SendOrRelease(pSubsc, pRequest, false) == 0) return 0;
  pSubsc = IfxSipSubscFind(uiSubsc);
  if (pSubsc != nullptr) pSubsc->uiCallDialog = 0;
  return -1;
}

int IFX_SIP_SubscRespondNotify(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pNotify,
                               int iCode, const char* pcReason, const x_IFX_SIP_Message* pMsg) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  if (pSubsc == nullptr || pNotify == nullptr || iCode < 200) return -1;
  const std::vector<uint32_t>& held = pSubsc->notifyTxns;
  auto it = std::find_if(held.begin(), held.end(), [pNotify](uint32_t uiHeld) {
    const IFX_SIP_Txn* pTxn = IfxSipSubscTxn(uiHeld);
    return pTxn != nullptr && IFX_SIP_TxnGetRequest(pTxn) == pNotify;
  });
  if (it == held.end()) return -1;
  const uint32_t uiHeld = *it;
  uint32_t uiTxn = uiHeld;
  const int iResult = IfxSipSubscRespondTxn(pSubsc, &uiTxn, iCode, pcReason, pMsg);
  if (uiTxn == 0) Forget(pSubsc, uiHeld);  // answered; one that failed to go still waits
  return iResult;
}
