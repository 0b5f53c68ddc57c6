// The sending side of calls: the initial INVITE (and its retry after a 422),
// requests inside the dialog (re-INVITE, PRACK, UPDATE, INFO, BYE), CANCEL,
// and the responses to all of them (the ACK of a 2xx and the repetitions
// of that 2xx are ifx_sip_cc_ack.cpp's).
#include <map>
#include <string>

#include "ifx_sip_cc_private.h"

namespace {

// An INVITE of a call released before any answer came; nobody hears of it
// any more.
struct Abandoned {
  bool bCancelled = false;  // its CANCEL went
  // The ACK of each dialog a crossing 2xx made, by the dialog's remote tag:
  // kept (its transaction ended, not released) for the repetitions of that 2xx.
  std::map<std::string, uint32_t> acks;
};
// By the INVITE's transaction id.
std::map<uint32_t, Abandoned> g_abandoned;

// Sends the request on a fresh transaction; its id, 0 (transaction and
// request gone) when the request could not go.
uint32_t SendOn(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pRequest) {
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  if (IFX_SIP_TxnSendRequest(pTxn, pRequest) == 0) return uiTxn;
  IFX_SIP_MsgRelease(&pRequest);
  pTxn = IFX_SIP_TxnFindById(IfxSipCcLayer(), uiTxn);
  IFX_SIP_TxnRelease(&pTxn);
  return 0;
}

}  // namespace

// The request goes to the call's next hop only when asked (the initial INVITE).
uint32_t IfxSipCcSendOnTransaction(IfxSipCcCall* pCall, x_IFX_SIP_Message* pRequest,
                                   bool bNextHop) {
  IFX_SIP_Txn* pTxn = nullptr;
  if (pRequest == nullptr || IFX_SIP_TxnCreate(IfxSipCcLayer(), nullptr, &pTxn) != 0) {
    IFX_SIP_MsgRelease(&pRequest);
    return 0;
  }
  IFX_SIP_TxnBind(pTxn, 0, pCall->ucInterface, 0);
  IfxSipCcOwn(pCall, pTxn);
  const x_IFX_SIP_Peer& hop = pCall->xNextHop;
  if (bNextHop && pCall->bNextHopSet)
    IFX_SIP_TxnSetNextHop(pTxn, hop.acAddress, pCall->usLocalPort, hop.usPort, hop.ucTransport);
  return SendOn(pTxn, pRequest);
}

x_IFX_SIP_Message* IfxSipCcInDialog(IfxSipCcCall* pCall, const char* pcMethod, uint32_t uiCSeq,
                                    const x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Message* pRequest = nullptr;
  if (pCall->pDialog == nullptr ||
      IFX_SIP_DialogBuildRequest(pCall->pDialog, pcMethod, uiCSeq, &pRequest) != 0)
    return nullptr;
  return IfxSipCcCombine(pRequest, pMsg);
}

bool IfxSipCcDialogNamed(const IfxSipCcCall* pCall, x_IFX_SIP_DialogId uiDialog) {
  return pCall->pDialog != nullptr &&
         (uiDialog == 0 || IFX_SIP_DialogGetId(pCall->pDialog) == uiDialog);
}

// One still waiting for its next hop's name goes once it is found (or
// fails, unheard) and then frees itself.
void IfxSipCcLetGo(uint32_t uiTxn) {
  IFX_SIP_Txn* pTxn = IFX_SIP_TxnFindById(IfxSipCcLayer(), uiTxn);
  if (pTxn != nullptr && IFX_SIP_TxnGetState(pTxn) == IFX_SIP_TXN_IDLE)
    IFX_SIP_TxnDetach(pTxn);
  else
    IfxSipCcRelease(uiTxn);
}

namespace {

// The INVITE that opens or changes the session, with what the kit adds.
int SendInvite(IfxSipCcCall* pCall, x_IFX_SIP_Message* pInvite, bool bInitial) {
  x_IFX_SIP_Header xHeader{};
  x_IFX_SIP_Message* pCopy = nullptr;
  bool ok = pInvite != nullptr && IfxSipCcAddContact(pCall, pInvite) == 0 &&
            (IFX_SIP_HeaderCount(pInvite, IFX_SIP_HDR_SUPPORTED) > 0 ||
             (IFX_SIP_AddHeader(pInvite, IFX_SIP_HDR_SUPPORTED, "100rel", &xHeader) == 0 &&
              IFX_SIP_AddHeader(pInvite, IFX_SIP_HDR_SUPPORTED, "timer", &xHeader) == 0)) &&
            IfxSipCcAddSessionHeaders(pCall, pInvite, nullptr) == 0 &&
            IFX_SIP_MsgCopy(pInvite, &pCopy) == 0;
  if (!ok) {
    IFX_SIP_MsgRelease(&pInvite);
    return -1;
  }
  // The request's encoding calls into the core without the kit mutex, so
  // the call is found again afterwards.
  const x_IFX_SIP_CallId uiCall = pCall->uiId;
  const uint32_t uiTxn = IfxSipCcSendOnTransaction(pCall, pInvite, bInitial);
  pCall = IfxSipCcFind(uiCall);
  if (uiTxn == 0 || pCall == nullptr) {
    IFX_SIP_MsgRelease(&pCopy);
    return uiTxn != 0 ? 0 : -1;
  }
  IFX_SIP_MsgRelease(&pCall->pInvite);
  pCall->pInvite = pCopy;
  (bInitial ? pCall->uiInviteTxn : pCall->uiClientInviteTxn) = uiTxn;
  return 0;
}

// The initial INVITE once more after a 422, one CSeq higher, with the
// interval the peer asked for.
bool RetryAfter422(IfxSipCcCall* pCall, const x_IFX_SIP_Message* p422) {
  x_IFX_SIP_Message* pRetry = nullptr;
  if (pCall->pDialog != nullptr || pCall->pInvite == nullptr ||
      IfxSipCcRaiseForMinSE(pCall, p422) != 0 || IFX_SIP_MsgCopy(pCall->pInvite, &pRetry) != 0)
    return false;
  x_IFX_SIP_Header xHeader{};
  const std::string sCSeq = std::to_string(IfxSipCcCSeqOf(pCall->pInvite) + 1) + " INVITE";
  const bool ok = IFX_SIP_GetHeader(pRetry, IFX_SIP_HDR_CSEQ, 1, &xHeader) == 0 &&
                  IFX_SIP_HdrSetValue(&xHeader, sCSeq.c_str()) == 0;
  if (!ok) IFX_SIP_MsgRelease(&pRetry);
  return ok && SendInvite(pCall, pRetry, true) == 0;
}

// RFC 3262: a reliable provisional response is passed up once, in RSeq order.
bool FreshReliable(IfxSipCcCall* pCall, const x_IFX_SIP_Message* pResponse) {
  uint32_t uiRSeq = 0;
  IFX_SIP_GetRSeq(pResponse, &uiRSeq);
  if (pCall->uiRemoteRSeq != 0 && uiRSeq != pCall->uiRemoteRSeq + 1) return false;
  pCall->uiRemoteRSeq = uiRSeq;
  pCall->uiRemoteRSeqCSeq = IfxSipCcCSeqOf(pResponse);
  return true;
}

// The dialog an answer to our INVITE makes or confirms; the core hears of a new one.
void TrackDialog(IfxSipCcCall* pCall, const x_IFX_SIP_Message* pResponse) {
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (pCall->pDialog != nullptr) {
    if (iCode >= 200) IFX_SIP_DialogConfirm(pCall->pDialog, pResponse);
    return;
  }
  if (IFX_SIP_DialogCreateUac(IfxSipCcDialogs(), pCall->pInvite, pResponse,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(pCall->uiId)),
                              &pCall->pDialog) != 0)
    return;
  IfxSipCcReport(
      pCall->uiId, 5,
      reinterpret_cast<void*>(static_cast<uintptr_t>(IFX_SIP_DialogGetId(pCall->pDialog))),
      pCall->pAppData, nullptr);
}

// What an answer to an INVITE of ours does; false when it is not passed up.
bool OnInviteResponse(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  const x_IFX_SIP_CallId uiCall = pCall->uiId;
  const bool bReInvite = IFX_SIP_TxnGetId(pTxn) == pCall->uiClientInviteTxn;
  if (iCode >= 200 && iCode < 300 && IfxSipCcAbsorbRepeated2xx(pCall, pResponse)) return false;
  if (iCode >= 200 && bReInvite) pCall->uiClientInviteTxn = 0;
  if (IFX_SIP_CC_IsReliable(pResponse) && !FreshReliable(pCall, pResponse)) return false;
  if (iCode == 422 && !bReInvite && RetryAfter422(pCall, pResponse)) return false;
  if (iCode > 100 && iCode < 300) {
    TrackDialog(pCall, pResponse);
    if (IfxSipCcFind(uiCall) == nullptr) return false;
  }
  if (iCode >= 200 && iCode < 300) {
    IfxSipCcNote2xx(pCall, pTxn, pResponse);
    if (bReInvite) IFX_SIP_DialogRefreshTarget(pCall->pDialog, pResponse);
    IfxSipCcStartSession(pCall, pResponse, true);
  }
  return true;
}

// CANCEL of our pending re-INVITE, or of the initial INVITE once it was answered provisionally.
int SendCancel(IfxSipCcCall* pCall) {
  const uint32_t uiInvite =
      pCall->uiClientInviteTxn != 0 ? pCall->uiClientInviteTxn : pCall->uiInviteTxn;
  IFX_SIP_Txn* pInvite = pCall->bIncoming && uiInvite == pCall->uiInviteTxn
                             ? nullptr
                             : IFX_SIP_TxnFindById(IfxSipCcLayer(), uiInvite);
  IFX_SIP_Txn* pCancel = nullptr;
  if (pInvite == nullptr || IFX_SIP_TxnCreate(IfxSipCcLayer(), nullptr, &pCancel) != 0) return -1;
  IfxSipCcOwn(pCall, pCancel);
  if (IFX_SIP_TxnSendCancel(pInvite, pCancel) == 0) {
    if (uiInvite == pCall->uiInviteTxn) pCall->bCancelSent = true;
    return 0;
  }
  IFX_SIP_TxnRelease(&pCancel);
  return -1;
}

// A transaction of the gone call that sent pInvite: its answers and errors
// still come to call control, which finds no call for them.
IFX_SIP_Txn* NewOrphan(const IFX_SIP_Txn* pInvite) {
  IFX_SIP_Txn* pTxn = nullptr;
  if (IFX_SIP_TxnCreate(IfxSipCcLayer(), IFX_SIP_TxnGetAppData(pInvite), &pTxn) != 0)
    return nullptr;
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pInvite, &iInstance, &iInterface, &uiFlags);
  IFX_SIP_TxnBind(pTxn, iInstance, iInterface, uiFlags);
  return pTxn;
}

// The CANCEL of an abandoned INVITE, which now waits for its final answer
// only as long as a transaction does (RFC 3261 9.1).
void CancelAbandoned(IFX_SIP_Txn* pInvite) {
  IFX_SIP_Txn* pCancel = NewOrphan(pInvite);
  if (pCancel == nullptr) return;
  if (IFX_SIP_TxnSendCancel(pInvite, pCancel) != 0) {
    IFX_SIP_TxnRelease(&pCancel);
    return;
  }
  IfxSipCcLetGo(IFX_SIP_TxnGetId(pCancel));
  g_abandoned[IFX_SIP_TxnGetId(pInvite)].bCancelled = true;
  IFX_SIP_TxnAwaitFinal(pInvite);
}

// A request of the dialog on a transaction of the abandoned INVITE's; its
// id, 0 when it could not go.
uint32_t SendInAnswered(const IFX_SIP_Txn* pInvite, IFX_SIP_Dialog* pDialog, const char* pcMethod,
                        uint32_t uiCSeq) {
  x_IFX_SIP_Message* pOut = nullptr;
  IFX_SIP_Txn* pTxn = IFX_SIP_DialogBuildRequest(pDialog, pcMethod, uiCSeq, &pOut) == 0
                          ? NewOrphan(pInvite)
                          : nullptr;
  if (pTxn != nullptr) return SendOn(pTxn, pOut);
  IFX_SIP_MsgRelease(&pOut);
  return 0;
}

// A 2xx that crossed the end of the call: the call the peer took is
// acknowledged and ended at once (RFC 3261 15), in a dialog made for that;
// a repetition of it gets the same ACK again, another dialog's 2xx (a
// fork's) an ACK and a BYE of its own.
void OnAnswered(Abandoned& invite, const IFX_SIP_Txn* pInvite, const x_IFX_SIP_Message* p2xx) {
  const x_IFX_SIP_Message* pRequest = IFX_SIP_TxnGetRequest(pInvite);
  IFX_SIP_Dialog* pDialog = nullptr;
  if (IFX_SIP_DialogCreateUac(IfxSipCcDialogs(), pRequest, p2xx, nullptr, &pDialog) != 0) return;
  const std::string sTag = IFX_SIP_DialogRemoteTag(pDialog);
  auto it = invite.acks.find(sTag);
  if (it != invite.acks.end()) {
    IfxSipCcSendAckAgain(it->second);
  } else {
    const uint32_t uiAck = SendInAnswered(pInvite, pDialog, "ACK", IfxSipCcCSeqOf(pRequest));
    if (uiAck != 0) {
      invite.acks[sTag] = uiAck;
      IfxSipCcLetGo(SendInAnswered(pInvite, pDialog, "BYE", 0));
    }
  }
  IFX_SIP_DialogDestroy(&pDialog);
}

// The abandoned INVITE ends: its transaction and the ACKs kept for it go.
void EndAbandoned(uint32_t uiTxn) {
  auto it = g_abandoned.find(uiTxn);
  if (it == g_abandoned.end()) return;
  for (const auto& ack : it->second.acks) IfxSipCcLetGo(ack.second);
  g_abandoned.erase(it);
  IfxSipCcRelease(uiTxn);
}

void OnAnsweredWaitOver(void* pParameter) {
  EndAbandoned(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pParameter)));
}

// Repetitions of a 2xx come while its INVITE transaction lasts (as long as
// any transaction waits); then the answered INVITE is forgotten.
bool AwaitRepetitions(const IFX_SIP_Txn* pInvite) {
  T_Qor_UInt16 usTimer = 0;
  const uintptr_t uiTxn = IFX_SIP_TxnGetId(pInvite);
  return IFX_SIP_StartTimer(pInvite->pLayer->config.uiTimeoutMs, OnAnsweredWaitOver,
                            reinterpret_cast<void*>(uiTxn), &usTimer) == 0;
}

int SendInDialog(IfxSipCcCall* pCall, const x_IFX_SIP_Message* pMsg, const char* pcMethod) {
  const uint8_t ucMethod = IFX_SIP_MethodNumber(pcMethod);
  if (ucMethod == IFX_SIP_CANCEL) return SendCancel(pCall);
  if (ucMethod == IFX_SIP_INVITE) {
    // RFC 3261 14.1: no new INVITE while one of either side is unanswered.
    if (pCall->uiClientInviteTxn != 0 || pCall->serverTxns.count(IFX_SIP_INVITE) != 0) return -1;
    return SendInvite(pCall, IfxSipCcInDialog(pCall, "INVITE", 0, pMsg), false);
  }
  x_IFX_SIP_Message* pRequest = IfxSipCcInDialog(pCall, pcMethod, 0, pMsg);
  if (pRequest == nullptr) return -1;
  bool ok = true;
  x_IFX_SIP_Header xHeader{};
  if (ucMethod == IFX_SIP_PRACK) {
    const std::string sRAck = std::to_string(pCall->uiRemoteRSeq) + " " +
                              std::to_string(pCall->uiRemoteRSeqCSeq) + " INVITE";
    ok = pCall->uiRemoteRSeq != 0 &&
         IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_RACK, sRAck.c_str(), &xHeader) == 0;
  } else if (ucMethod == IFX_SIP_UPDATE) {
    ok = IfxSipCcAddContact(pCall, pRequest) == 0 &&
         IfxSipCcAddSessionHeaders(pCall, pRequest, nullptr) == 0;
  } else if (ucMethod == IFX_SIP_BYE) {
    IfxSipCcDisarm(pCall, CC_TIMER_SESSION);
  }
  if (!ok) {
    IFX_SIP_MsgRelease(&pRequest);
    return -1;
  }
  return IfxSipCcSendOnTransaction(pCall, pRequest, false) != 0 ? 0 : -1;
}

}  // namespace

void IfxSipCcOnResponse(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  uint32_t uiNumber = 0;
  uint8_t ucMethod = 0;
  if (IFX_SIP_GetCSeq(pResponse, &uiNumber, &ucMethod) != 0) return;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  const x_IFX_SIP_CallId uiCall = pCall->uiId;  // the steps below may call into the core
  if (ucMethod == IFX_SIP_INVITE && !OnInviteResponse(pCall, pTxn, pResponse)) return;
  pCall = IfxSipCcFind(uiCall);
  if (pCall != nullptr && ucMethod == IFX_SIP_UPDATE && iCode >= 200 && iCode < 300)
    IfxSipCcStartSession(pCall, pResponse, true);
  if (pCall != nullptr) IfxSipCcReport(pCall->uiId, 3, pResponse, pCall->pAppData, nullptr);
}

bool IfxSipCcAbandon(const IfxSipCcCall* pCall) {
  IFX_SIP_Txn* pInvite =
      pCall->bIncoming ? nullptr : IFX_SIP_TxnFindById(IfxSipCcLayer(), pCall->uiInviteTxn);
  if (pInvite == nullptr || pCall->bCancelSent) return false;
  const IFX_SIP_TxnState eState = IFX_SIP_TxnGetState(pInvite);
  if (eState != IFX_SIP_TXN_CALLING && eState != IFX_SIP_TXN_PROCEEDING) return false;
  g_abandoned[pCall->uiInviteTxn] = Abandoned();
  if (eState == IFX_SIP_TXN_PROCEEDING) CancelAbandoned(pInvite);
  return true;
}

void IfxSipCcOnAbandonedResponse(IFX_SIP_Txn* pTxn, const x_IFX_SIP_Message* pResponse) {
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  auto it = g_abandoned.find(uiTxn);
  if (it == g_abandoned.end()) return;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode < 200) {
    // A provisional answer stopped the wait for the final one: it starts again.
    if (it->second.bCancelled)
      IFX_SIP_TxnAwaitFinal(pTxn);
    else
      CancelAbandoned(pTxn);
    return;
  }
  // A failure ends it: the transaction acknowledged it itself.
  if (iCode >= 300) {
    EndAbandoned(uiTxn);
    return;
  }
  Abandoned& invite = it->second;
  const bool bFirst = invite.acks.empty();
  OnAnswered(invite, pTxn, pResponse);
  if (bFirst && (invite.acks.empty() || !AwaitRepetitions(pTxn))) EndAbandoned(uiTxn);
}

void IfxSipCcOnAbandonedError(IFX_SIP_Txn* pTxn) { EndAbandoned(IFX_SIP_TxnGetId(pTxn)); }

void IfxSipCcForgetAbandoned() { g_abandoned.clear(); }

int IFX_SIP_CC_Dial(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, const char* pcFrom,
                    const char* pcTo, uint16_t usLocalPort) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  if (pCall == nullptr || pcFrom == nullptr || pcTo == nullptr || pCall->bIncoming ||
      pCall->pInvite != nullptr)
    return -1;
  if (usLocalPort != 0) pCall->usLocalPort = usLocalPort;
  return SendInvite(pCall, IFX_SIP_BuildRequest("INVITE", pcTo, pcFrom, pMsg), true);
}

int IFX_SIP_CC_SendRequest(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg,
                           x_IFX_SIP_DialogId uiDialog, const char* pcMethod) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  const uint8_t ucMethod = IFX_SIP_MethodNumber(pcMethod);
  const bool bKnown = ucMethod == IFX_SIP_INVITE || ucMethod == IFX_SIP_PRACK ||
                      ucMethod == IFX_SIP_UPDATE || ucMethod == IFX_SIP_INFO ||
                      ucMethod == IFX_SIP_BYE || ucMethod == IFX_SIP_CANCEL;
  if (pCall == nullptr || !bKnown) return -1;
  if (ucMethod != IFX_SIP_CANCEL && !IfxSipCcDialogNamed(pCall, uiDialog)) return -1;
  return SendInDialog(pCall, pMsg, pcMethod);
}

int IFX_SIP_CC_SessionRefresh(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg,
                              x_IFX_SIP_DialogId uiDialog, uint8_t bInvite) {
  return IFX_SIP_CC_SendRequest(uiCall, pMsg, uiDialog, bInvite != 0 ? "INVITE" : "UPDATE");
}

int IFX_SIP_CC_EndCall(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  if (pCall == nullptr) return -1;
  IfxSipCcDisarm(pCall, CC_TIMER_SESSION);
  if (pCall->pDialog != nullptr && !IFX_SIP_DialogIsEarly(pCall->pDialog))
    return SendInDialog(pCall, pMsg, "BYE");
  return pCall->bIncoming ? -1 : SendCancel(pCall);
}
