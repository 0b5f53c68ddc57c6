// The receiving side of calls: a new INVITE makes a call and its early
// dialog; requests inside the dialog are checked (CSeq order, session timer,
// RAck, glare) and handed to the core; CANCEL is answered at once; the
// core's answers go out as provisional (reliable ones repeated until their
// PRACK), 2xx (repeated until the ACK) or final failures.
#include <algorithm>
#include <cstring>
#include <string>

#include "ifx_sip_cc_private.h"

namespace {

bool CallControlServed() {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  return pInst != nullptr && pInst->xCall.apfn[0] != nullptr;
}

IFX_SIP_Txn* TxnOf(uint32_t uiTxn) { return IFX_SIP_TxnFindById(IfxSipCcLayer(), uiTxn); }

bool Unanswered(const IFX_SIP_Txn* pTxn) {
  return pTxn != nullptr && (IFX_SIP_TxnGetState(pTxn) == IFX_SIP_TXN_TRYING ||
                             IFX_SIP_TxnGetState(pTxn) == IFX_SIP_TXN_PROCEEDING);
}

// The reliable provisional response goes no more: its INVITE has a final
// answer, or its PRACK came.
void StopReliable(IfxSipCcCall* pCall) {
  IfxSipCcDisarm(pCall, CC_TIMER_RELIABLE);
  pCall->sReliableWire.clear();
}

// A final answer the kit gives by itself; the transaction then finishes alone.
void AnswerAndRelease(IFX_SIP_Txn* pTxn, int iCode, uint32_t uiMinSE = 0) {
  x_IFX_SIP_Message* pResponse = nullptr;
  if (IFX_SIP_TxnMakeResponse(pTxn, iCode, &pResponse) == 0) {
    x_IFX_SIP_Header xHeader{};
    if (iCode == 422)
      IFX_SIP_AddHeader(pResponse, IFX_SIP_HDR_MIN_SE, std::to_string(uiMinSE).c_str(), &xHeader);
    IFX_SIP_TxnRespond(pTxn, pResponse);
  }
  IFX_SIP_TxnRelease(&pTxn);
}

void* AsPointer(uint32_t uiValue) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(uiValue));
}

// A request whose session timer the kit refuses is answered here (400, 422).
bool RefusedForSession(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn, const x_IFX_SIP_Message* pRequest) {
  const uint32_t uiMinSE = IfxSipCcLocalMinSE();
  const int iCode = IfxSipCcCheckSessionRequest(pCall, pRequest, uiMinSE);
  if (iCode == 0) return false;
  AnswerAndRelease(pTxn, iCode, uiMinSE);
  return true;
}

// A request in the call's dialog: the core finds its own call in the slot.
// A request of a server transaction the call owns goes with that
// transaction (uiTxn), which stays, pinned, until the report returns:
// another core thread may let the call go while the report waits for the
// core's lock, and the core still reads the request after that.
void ReportRequest(IfxSipCcCall* pCall, x_IFX_SIP_Message* pRequest, uint32_t uiTxn = 0) {
  void* pAppData = pCall->pAppData;
  IfxSipCcReport(pCall->uiId, 0, pRequest, AsPointer(pCall->uiId), &pAppData, uiTxn);
}

// A request whose call went during its report, left unanswered: a BYE gets
// its 200, as the call is over; anything else 481 (RFC 3261 12.2.2). The
// call's going released the transaction already: it finishes alone.
void AnswerLeftOpen(IFX_SIP_Txn* pTxn, uint8_t ucMethod) {
  if (Unanswered(pTxn)) IFX_SIP_TxnRespondWithCode(pTxn, ucMethod == IFX_SIP_BYE ? 200 : 481);
}

// A new INVITE: a call with an early dialog under the transaction's To tag.
// The core fills the call's slot; -1 refuses the call.
void OnNewInvite(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn) {
  if (RefusedForSession(nullptr, pTxn, pRequest)) return;
  IfxSipCcCall* pCall = IfxSipCcNew(nullptr);
  pCall->bIncoming = true;
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  pCall->ucInterface = static_cast<uint8_t>(iInterface);
  pCall->uiInviteTxn = IFX_SIP_TxnGetId(pTxn);
  IfxSipCcOwn(pCall, pTxn);
  if (IFX_SIP_MsgCopy(pRequest, &pCall->pInvite) != 0 ||
      IFX_SIP_DialogCreateUas(IfxSipCcDialogs(), pRequest, pTxn->sLocalTag.c_str(), 0,
                              AsPointer(pCall->uiId), &pCall->pDialog) != 0) {
    // Without a Contact or From there is no dialog to offer.
    IfxSipCcFree(pCall);
    AnswerAndRelease(TxnOf(IFX_SIP_TxnGetId(pTxn)), 400);
    return;
  }
  const x_IFX_SIP_CallId uiCall = pCall->uiId;
  const x_IFX_SIP_DialogId uiDialog = IFX_SIP_DialogGetId(pCall->pDialog);
  void* pAppData = nullptr;
  const int iAnswer = IfxSipCcReport(uiCall, 0, pRequest, AsPointer(uiCall), &pAppData);
  pCall = IfxSipCcFind(uiCall);
  if (pCall == nullptr) return;
  if (iAnswer != 0) {
    IFX_SIP_Txn* pInvite = TxnOf(pCall->uiInviteTxn);
    if (Unanswered(pInvite)) IFX_SIP_TxnRespondWithCode(pInvite, 500);
    IfxSipCcFree(pCall);
    return;
  }
  pCall->pAppData = pAppData;
  IfxSipCcReport(uiCall, 5, AsPointer(uiDialog), pAppData, nullptr);
}

// The INVITE a CANCEL names, still unanswered, gets its 487 and the core
// hears of the CANCEL.
void EndCancelledInvite(x_IFX_SIP_CallId uiCall, uint32_t uiInvite, x_IFX_SIP_Message* pCancel) {
  IfxSipCcCall* pCall = IfxSipCcFind(uiCall);
  IFX_SIP_Txn* pInvite = TxnOf(uiInvite);
  if (pCall == nullptr || !Unanswered(pInvite)) return;
  StopReliable(pCall);
  IFX_SIP_TxnRespondWithCode(pInvite, 487);
  pCall = IfxSipCcFind(uiCall);
  if (pCall != nullptr) ReportRequest(pCall, pCancel);
}

// CANCEL of a call's INVITE: 200 to the CANCEL and 487 to the INVITE, each
// once, here; the core hears of it afterwards. A CANCEL that names no call
// is not call control's.
bool OnCancel(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn) {
  IFX_SIP_Txn* pInvite = IFX_SIP_TxnFindCancelled(pTxn);
  if (pInvite == nullptr || !IFX_SIP_TxnIsCallOwned(pInvite)) {
    if (!CallControlServed()) return false;
    AnswerAndRelease(pTxn, 481);
    return true;
  }
  // Each answer is encoded with the kit mutex released: call and
  // transactions are found again by id after it.
  const auto uiCall =
      static_cast<x_IFX_SIP_CallId>(reinterpret_cast<uintptr_t>(IFX_SIP_TxnGetAppData(pInvite)));
  const uint32_t uiInvite = IFX_SIP_TxnGetId(pInvite);
  const uint32_t uiCancel = IFX_SIP_TxnGetId(pTxn);
  IFX_SIP_TxnRespondWithCode(pTxn, 200);
  EndCancelledInvite(uiCall, uiInvite, pRequest);
  // Let go of only after the report: over a reliable transport an answered
  // CANCEL has no timer J to wait for, and its release frees it, the
  // request the core reads included, at once.
  IFX_SIP_Txn* pCancel = TxnOf(uiCancel);
  IFX_SIP_TxnRelease(&pCancel);
  return true;
}

// The ACK of our 2xx ends its repetition; an ACK for no 2xx is dropped.
void OnAck(IfxSipCcCall* pCall, x_IFX_SIP_Message* pRequest) {
  if (pCall->s2xxWire.empty() || IfxSipCcCSeqOf(pRequest) != pCall->ui2xxCSeq) return;
  IfxSipCcDisarm(pCall, CC_TIMER_2XX);
  pCall->s2xxWire.clear();
  if (pCall->uiAckTxn != pCall->uiInviteTxn) {
    IFX_SIP_Txn* pTxn = TxnOf(pCall->uiAckTxn);
    IFX_SIP_TxnRelease(&pTxn);
  }
  pCall->uiAckTxn = 0;
  ReportRequest(pCall, pRequest);
}

// The INVITE that opened the call, still without its final answer.
IFX_SIP_Txn* OpenInvite(IfxSipCcCall* pCall) {
  IFX_SIP_Txn* pTxn = pCall != nullptr && pCall->bIncoming ? TxnOf(pCall->uiInviteTxn) : nullptr;
  return Unanswered(pTxn) ? pTxn : nullptr;
}

// RFC 3262: a PRACK names the reliable provisional response it acknowledges.
int CheckPrack(IfxSipCcCall* pCall, const x_IFX_SIP_Message* pRequest) {
  uint32_t uiRSeq = 0, uiCSeq = 0;
  uint8_t ucMethod = 0;
  if (IFX_SIP_GetRAck(pRequest, &uiRSeq, &uiCSeq, &ucMethod) != 0) return 400;
  if (pCall->sReliableWire.empty() || uiRSeq != pCall->uiLocalRSeq ||
      uiCSeq != IfxSipCcCSeqOf(pCall->pInvite) || ucMethod != IFX_SIP_INVITE)
    return 481;
  StopReliable(pCall);
  return 0;
}

// What the kit answers itself to a request in the dialog; 0 hands it to the core.
int Precheck(IfxSipCcCall* pCall, const x_IFX_SIP_Message* pRequest, uint8_t ucMethod) {
  if (IFX_SIP_DialogAcceptRequest(pCall->pDialog, pRequest) != 0) return 500;
  if (ucMethod == IFX_SIP_PRACK) return CheckPrack(pCall, pRequest);
  if (ucMethod == IFX_SIP_INVITE) {
    // RFC 3261 14.2: glare with our own re-INVITE, or one of theirs still open.
    if (pCall->uiClientInviteTxn != 0) return 491;
    if (pCall->serverTxns.count(IFX_SIP_INVITE) != 0 || OpenInvite(pCall) != nullptr) return 500;
  }
  return 0;
}

void OnInDialog(IfxSipCcCall* pCall, x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn,
                uint8_t ucMethod) {
  if (ucMethod == IFX_SIP_ACK) {
    OnAck(pCall, pRequest);
    return;
  }
  const int iRefusal = Precheck(pCall, pRequest, ucMethod);
  if (iRefusal != 0) {
    AnswerAndRelease(pTxn, iRefusal);
    return;
  }
  if ((ucMethod == IFX_SIP_INVITE || ucMethod == IFX_SIP_UPDATE) &&
      RefusedForSession(pCall, pTxn, pRequest))
    return;
  if (ucMethod == IFX_SIP_INVITE || ucMethod == IFX_SIP_UPDATE)
    IFX_SIP_DialogRefreshTarget(pCall->pDialog, pRequest);
  if (ucMethod == IFX_SIP_INVITE) {
    IFX_SIP_MsgRelease(&pCall->pInvite);
    IFX_SIP_MsgCopy(pRequest, &pCall->pInvite);
  }
  if (ucMethod == IFX_SIP_BYE) IfxSipCcDisarm(pCall, CC_TIMER_SESSION);
  IfxSipCcOwn(pCall, pTxn);
  // An older one of the method still open is answered; the core may let
  // the call go meanwhile (its encoding runs without the kit mutex).
  const x_IFX_SIP_CallId uiCall = pCall->uiId;
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  IFX_SIP_Txn* pOlder = TxnOf(pCall->serverTxns[ucMethod]);
  if (Unanswered(pOlder)) IFX_SIP_TxnRespondWithCode(pOlder, 500);
  IFX_SIP_TxnRelease(&pOlder);
  pCall = IfxSipCcFind(uiCall);
  if (pCall == nullptr) {
    AnswerAndRelease(TxnOf(uiTxn), 481);
    return;
  }
  pCall->serverTxns[ucMethod] = uiTxn;
  ReportRequest(pCall, pRequest, uiTxn);
  if (IfxSipCcFind(uiCall) == nullptr) AnswerLeftOpen(TxnOf(uiTxn), ucMethod);
}

bool IsSessionMethod(uint8_t ucMethod) {
  return ucMethod == IFX_SIP_INVITE || ucMethod == IFX_SIP_ACK || ucMethod == IFX_SIP_BYE ||
         ucMethod == IFX_SIP_PRACK || ucMethod == IFX_SIP_UPDATE || ucMethod == IFX_SIP_INFO;
}

bool HasToTag(const x_IFX_SIP_Message* pRequest) {
  x_IFX_SIP_Header xHeader{};
  char acTag[256] = {};
  return IFX_SIP_GetHeader(pRequest, IFX_SIP_HDR_TO, 1, &xHeader) == 0 &&
         IFX_SIP_HdrFindParam(&xHeader, "tag", acTag, sizeof acTag) == 0;
}

// The server transaction the core answers for a method of the call.
IFX_SIP_Txn* PendingFor(IfxSipCcCall* pCall, uint8_t ucMethod) {
  auto it = pCall->serverTxns.find(ucMethod);
  return it != pCall->serverTxns.end() ? TxnOf(it->second) : nullptr;
}

// Sends the core's answer on a server transaction of the call.
int Respond(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn, int iCode, const char* pcReason,
            const x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Message* pResponse = nullptr;
  if (!Unanswered(pTxn) || IFX_SIP_TxnMakeResponse(pTxn, iCode, &pResponse) != 0) return -1;
  const x_IFX_SIP_Message* pRequest = IFX_SIP_TxnGetRequest(pTxn);
  const uint8_t ucMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  // RFC 3261 12.1.1: an answer that makes the dialog carries the request's
  // Record-Route, so that the caller's route set passes the same proxies.
  static const int32_t kRecordRoute[] = {IFX_SIP_HDR_RECORD_ROUTE};
  if (ucMethod == IFX_SIP_INVITE && iCode > 100 && iCode < 300 &&
      IFX_SIP_MsgTakeHeaders(pResponse, pRequest, kRecordRoute, 1) != 0)
    IFX_SIP_MsgRelease(&pResponse);
  pResponse = IfxSipCcCombine(pResponse, pMsg);
  const bool bSession = (ucMethod == IFX_SIP_INVITE || ucMethod == IFX_SIP_UPDATE) && iCode < 300;
  bool ok =
      pResponse != nullptr &&
      (pcReason == nullptr || IFX_SIP_MsgSetReasonPhrase(pResponse, pcReason) == 0) &&
      (!bSession || iCode < 101 || IfxSipCcAddContact(pCall, pResponse) == 0) &&
      (!bSession || iCode < 200 || IfxSipCcAddSessionHeaders(pCall, pResponse, pRequest) == 0);
  if (!ok) {
    IFX_SIP_MsgRelease(&pResponse);
    return -1;
  }
  x_IFX_SIP_Message* pSent = nullptr;
  if (bSession && iCode >= 200) IFX_SIP_MsgCopy(pResponse, &pSent);
  const x_IFX_SIP_CallId uiCall = pCall->uiId;
  const int iResult = IFX_SIP_TxnRespond(pTxn, pResponse);
  pCall = IfxSipCcFind(uiCall);
  if (iResult == 0 && pCall != nullptr && pSent != nullptr) {
    // Our 2xx to the INVITE that opened the dialog confirms it (RFC 3261
    // 12.1.1). Our 2xx to a re-INVITE carries our own Contact: in a dialog
    // we opened, taking it as the far end's answer made our own Contact the
    // remote target, and every later request came back to us.
    if (ucMethod == IFX_SIP_INVITE && IFX_SIP_DialogIsEarly(pCall->pDialog) != 0)
      IFX_SIP_DialogConfirm(pCall->pDialog, pSent);
    IfxSipCcStartSession(pCall, pSent, false);
  }
  IFX_SIP_MsgRelease(&pSent);
  return iResult;
}

// The next wait of a repeated response; the last one ends at 64 T1 exactly,
// where the exchange is given up.
void ArmRetransmit(IfxSipCcCall* pCall, IfxSipCcTimer eTimer) {
  IfxSipCcTimerSlot& slot = pCall->timers[eTimer];
  const uint32_t uiWait = std::min(slot.uiInterval, 64 * IfxSipCcT1() - slot.uiElapsed);
  slot.uiElapsed += uiWait;
  IfxSipCcArm(pCall, eTimer, uiWait);
}

// A 2xx to an INVITE repeats from T1, doubling up to T2, until its ACK.
void Repeat2xx(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn) {
  pCall->s2xxWire = pTxn->sWire;
  pCall->ui2xxCSeq = IfxSipCcCSeqOf(IFX_SIP_TxnGetRequest(pTxn));
  pCall->uiAckTxn = IFX_SIP_TxnGetId(pTxn);
  IfxSipCcTimerSlot& slot = pCall->timers[CC_TIMER_2XX];
  slot.uiInterval = IfxSipCcT1();
  slot.uiElapsed = 0;
  ArmRetransmit(pCall, CC_TIMER_2XX);
}

}  // namespace

bool IfxSipCcOnRequest(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn, IFX_SIP_Dialog* pDialog) {
  const uint8_t ucMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  if (ucMethod == IFX_SIP_CANCEL && pTxn != nullptr) return OnCancel(pRequest, pTxn);
  if (!IsSessionMethod(ucMethod) || !CallControlServed()) return false;
  IfxSipCcCall* pCall = pDialog != nullptr
                            ? IfxSipCcFind(static_cast<x_IFX_SIP_CallId>(
                                  reinterpret_cast<uintptr_t>(IFX_SIP_DialogGetAppData(pDialog))))
                            : nullptr;
  if (pCall != nullptr) {
    OnInDialog(pCall, pRequest, pTxn, ucMethod);
    return true;
  }
  if (ucMethod == IFX_SIP_ACK) return true;  // nothing of ours acknowledges it: dropped
  if (ucMethod == IFX_SIP_INVITE && !HasToTag(pRequest)) {
    OnNewInvite(pRequest, pTxn);
    return true;
  }
  AnswerAndRelease(pTxn, 481);  // RFC 3261 12.2.2: no such dialog
  return true;
}

void IfxSipCcOnRetransmitTimer(IfxSipCcCall* pCall, IfxSipCcTimer eTimer) {
  const bool bReliable = eTimer == CC_TIMER_RELIABLE;
  std::string& sWire = bReliable ? pCall->sReliableWire : pCall->s2xxWire;
  IFX_SIP_Txn* pTxn = TxnOf(bReliable ? pCall->uiReliableTxn : pCall->uiAckTxn);
  IfxSipCcTimerSlot& slot = pCall->timers[eTimer];
  if (sWire.empty()) return;
  if (pTxn == nullptr || slot.uiElapsed >= 64 * IfxSipCcT1()) {
    // No PRACK: the INVITE fails with 500 (RFC 3262 3); no ACK: the core decides.
    sWire.clear();
    const x_IFX_SIP_CallId uiCall = pCall->uiId;  // the 500 is encoded without the kit mutex
    if (bReliable && Unanswered(pTxn)) IFX_SIP_TxnRespondWithCode(pTxn, 500);
    IfxSipCcEvent(uiCall, bReliable ? IFX_SIP_CC_EV_NO_PRACK : IFX_SIP_CC_EV_NO_ACK);
    return;
  }
  IfxSipTxnTransmit(pTxn, sWire);
  slot.uiInterval = bReliable ? slot.uiInterval * 2 : std::min(slot.uiInterval * 2, kIfxSipT2Ms);
  ArmRetransmit(pCall, eTimer);
}

int IFX_SIP_CC_SendProvisional(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, int iCode,
                               uint8_t bReliable) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  // The call's first INVITE, or a re-INVITE still open in its dialog: a
  // peer adding a medium with preconditions waits for our reliable 183.
  IFX_SIP_Txn* pTxn = OpenInvite(pCall);
  if (pTxn == nullptr && pCall != nullptr) pTxn = PendingFor(pCall, IFX_SIP_INVITE);
  if (!Unanswered(pTxn)) pTxn = nullptr;
  // One reliable provisional response at a time (RFC 3262 3).
  if (pTxn == nullptr || iCode <= 100 || iCode >= 200 ||
      (bReliable != 0 && !pCall->sReliableWire.empty()))
    return -1;
  x_IFX_SIP_Message* pCopy = nullptr;
  if (pMsg != nullptr && IFX_SIP_MsgCopy(pMsg, &pCopy) != 0) return -1;
  if (pCopy == nullptr && IFX_SIP_MsgAlloc(&pCopy) != 0) return -1;
  x_IFX_SIP_Header xHeader{};
  if (bReliable != 0) {
    const std::string sRSeq = std::to_string(pCall->uiLocalRSeq + 1);
    if ((!IfxSipCcHasOption(pCopy, IFX_SIP_HDR_REQUIRE, "100rel") &&
         IFX_SIP_AddHeader(pCopy, IFX_SIP_HDR_REQUIRE, "100rel", &xHeader) != 0) ||
        IFX_SIP_AddHeader(pCopy, IFX_SIP_HDR_RSEQ, sRSeq.c_str(), &xHeader) != 0) {
      IFX_SIP_MsgRelease(&pCopy);
      return -1;
    }
  }
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  const int iResult = Respond(pCall, pTxn, iCode, nullptr, pCopy);
  IFX_SIP_MsgRelease(&pCopy);
  pCall = IfxSipCcFind(uiCall);
  pTxn = pCall != nullptr ? TxnOf(uiTxn) : nullptr;
  if (iResult != 0 || bReliable == 0 || pTxn == nullptr) return iResult;
  ++pCall->uiLocalRSeq;
  pCall->uiReliableTxn = uiTxn;
  pCall->sReliableWire = pTxn->sWire;
  IfxSipCcTimerSlot& slot = pCall->timers[CC_TIMER_RELIABLE];
  slot.uiInterval = IfxSipCcT1();
  slot.uiElapsed = 0;
  ArmRetransmit(pCall, CC_TIMER_RELIABLE);
  return 0;
}

int IFX_SIP_CC_Accept(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  IFX_SIP_Txn* pTxn = OpenInvite(pCall);
  if (pTxn == nullptr || Respond(pCall, pTxn, 200, nullptr, pMsg) != 0) return -1;
  pCall = IfxSipCcFind(uiCall);
  pTxn = pCall != nullptr ? TxnOf(pCall->uiInviteTxn) : nullptr;
  if (pTxn == nullptr) return 0;
  StopReliable(pCall);
  Repeat2xx(pCall, pTxn);
  return 0;
}

int IFX_SIP_CC_Reject(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, int iCode,
                      const char* pcReason) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  IFX_SIP_Txn* pTxn = OpenInvite(pCall);
  if (pTxn == nullptr || iCode < 300 || iCode > 699 ||
      Respond(pCall, pTxn, iCode, pcReason, pMsg) != 0)
    return -1;
  pCall = IfxSipCcFind(uiCall);
  if (pCall != nullptr) {
    StopReliable(pCall);
  }
  return 0;
}

int IFX_SIP_CC_RespondInCall(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, int iCode,
                             const char* pcReason, x_IFX_SIP_DialogId uiDialog,
                             const char* pcMethod) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  const uint8_t ucMethod = IFX_SIP_MethodNumber(pcMethod);
  if (pCall == nullptr || iCode < 100 || iCode > 699 ||
      (uiDialog != 0 && IFX_SIP_DialogGetId(pCall->pDialog) != uiDialog))
    return -1;
  if (ucMethod == IFX_SIP_CANCEL) return 0;  // answered when it arrived
  IFX_SIP_Txn* pTxn = PendingFor(pCall, ucMethod);
  if (pTxn == nullptr || Respond(pCall, pTxn, iCode, pcReason, pMsg) != 0) return -1;
  pCall = IfxSipCcFind(uiCall);
  if (pCall == nullptr || iCode < 200) return 0;
  pTxn = PendingFor(pCall, ucMethod);
  pCall->serverTxns.erase(ucMethod);
  if (ucMethod == IFX_SIP_INVITE) StopReliable(pCall);
  if (ucMethod == IFX_SIP_INVITE && iCode < 300 && pTxn != nullptr)
    Repeat2xx(pCall, pTxn);
  else
    IFX_SIP_TxnRelease(&pTxn);
  return 0;
}
