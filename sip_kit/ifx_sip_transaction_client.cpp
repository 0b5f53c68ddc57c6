// Client transactions: INVITE (Calling, Proceeding, Completed, Accepted) and
// the other methods (Trying, Proceeding, Completed). Requests are retransmitted
// over UDP only; the ACK of a non-2xx final response is built and sent here.
#include "ifx_sip_transaction_priv.h"

#include <osipparser2/osip_parser.h>
#include <algorithm>

namespace {

bool IsInvite(const IFX_SIP_Txn* pTxn) { return pTxn->eKind == IFX_SIP_TXN_ICT; }

void SendAck(IFX_SIP_Txn* pTxn, const osip_message_t* pResponse) {
  if (pTxn->sAck.empty()) {
    x_IFX_SIP_Message* pAck = IfxSipBuildFromInvite(pTxn->pRequest->pOsip, pResponse->to, "ACK");
    if (pAck == nullptr) return;
    const int iEncoded = IfxSipTxnEncode(pTxn, pAck, pTxn->sAck);
    IFX_SIP_MsgRelease(&pAck);
    if (iEncoded != 0) {
      pTxn->sAck.clear();
      return;
    }
  }
  IfxSipTxnTransmit(pTxn, pTxn->sAck);
}

void PassUp(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  const IFX_SIP_MethodCallbacks& cb = IfxSipTxnCallbacks(pTxn);
  if (!pTxn->bReleased && cb.pfnResponse != nullptr)
    cb.pfnResponse(pResponse, pTxn, pTxn->pAppData);
}

// Completed and Accepted linger over UDP to absorb retransmitted responses;
// over TCP nothing is retransmitted and the transaction ends at once.
void Linger(IFX_SIP_Txn* pTxn, IFX_SIP_TxnState eState, uint32_t uiMs,
            x_IFX_SIP_Message* pResponse) {
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_RETRANSMIT);
  pTxn->eState = eState;
  const bool bEnd = IfxSipTxnReliable(pTxn) && eState == IFX_SIP_TXN_COMPLETED;
  if (!bEnd) IfxSipTxnLinger(pTxn, uiMs);
  PassUp(pTxn, pResponse);
  if (bEnd) IfxSipTxnTerminate(pTxn);
}

void InviteOnResponse(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  const int iCode = pResponse->pOsip->status_code;
  const IFX_SIP_TxnState eState = pTxn->eState;
  if (eState == IFX_SIP_TXN_COMPLETED) {
    if (iCode >= 300) SendAck(pTxn, pResponse->pOsip);
    return;
  }
  if (eState == IFX_SIP_TXN_ACCEPTED) {
    if (iCode >= 200 && iCode < 300) PassUp(pTxn, pResponse);
    return;
  }
  if (eState != IFX_SIP_TXN_CALLING && eState != IFX_SIP_TXN_PROCEEDING) return;
  if (iCode < 200) {
    // Timer B ends only a call nobody answered at all: once the peer rings,
    // the answer may come whenever its user takes the call (a 2xx after
    // the time-out had found no transaction, and went without an ACK).
    IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_RETRANSMIT);
    IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_TIMEOUT);
    pTxn->eState = IFX_SIP_TXN_PROCEEDING;
    PassUp(pTxn, pResponse);
  } else if (iCode < 300) {
    Linger(pTxn, IFX_SIP_TXN_ACCEPTED, pTxn->pLayer->config.uiTimeoutMs, pResponse);
  } else {
    SendAck(pTxn, pResponse->pOsip);
    Linger(pTxn, IFX_SIP_TXN_COMPLETED, kIfxSipTimerDMs, pResponse);
  }
}

void NonInviteOnResponse(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  if (pTxn->eState != IFX_SIP_TXN_TRYING && pTxn->eState != IFX_SIP_TXN_PROCEEDING) return;
  if (pResponse->pOsip->status_code < 200) {
    pTxn->eState = IFX_SIP_TXN_PROCEEDING;
    PassUp(pTxn, pResponse);
    return;
  }
  Linger(pTxn, IFX_SIP_TXN_COMPLETED, kIfxSipT4Ms, pResponse);
}

void Retransmit(IFX_SIP_Txn* pTxn) {
  const IFX_SIP_TxnState eState = pTxn->eState;
  if (eState != IFX_SIP_TXN_CALLING && eState != IFX_SIP_TXN_TRYING &&
      eState != IFX_SIP_TXN_PROCEEDING)
    return;
  IfxSipTxnTransmit(pTxn, pTxn->sWire);
  // INVITE doubles without bound (timer B ends it); other requests cap at T2,
  // and send every T2 once a provisional response arrived.
  pTxn->uiInterval *= 2;
  if (!IsInvite(pTxn))
    pTxn->uiInterval =
        eState == IFX_SIP_TXN_PROCEEDING ? kIfxSipT2Ms : std::min(pTxn->uiInterval, kIfxSipT2Ms);
  IfxSipTxnArm(pTxn, IFX_SIP_TIMER_RETRANSMIT, pTxn->uiInterval);
}

// Timer B or F, or a lost connection: with another resolved address left
// the owner may fail over (error type 0); when it does not, or none is
// left, the transaction ends with the final error.
void Fail(IFX_SIP_Txn* pTxn, int iFinalError) {
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_RETRANSMIT);
  IFX_SIP_TxnLayer* pLayer = pTxn->pLayer;
  const uint32_t uiId = pTxn->uiId;
  const size_t uiAttempt = pTxn->uiAddrIndex;
  const bool bMore = uiAttempt + 1 < pTxn->addrs.size();
  IfxSipTxnReportError(pTxn, bMore ? IFX_SIP_TXN_ERR_ADDRESS : iFinalError);
  if (IfxSipTxnAlive(pLayer, uiId) && pTxn->uiAddrIndex == uiAttempt) IfxSipTxnTerminate(pTxn);
}

// The owner let go of a transaction it never sent: it still hears the end,
// so that whatever it keeps for the transaction can go.
void EndUnsent(IFX_SIP_Txn* pTxn) {
  IFX_SIP_TxnLayer* pLayer = pTxn->pLayer;
  const uint32_t uiId = pTxn->uiId;
  pTxn->iMethod = IFX_SIP_METHOD_OTHER;  // it never had a request: "any other method" hears it
  IfxSipTxnReportError(pTxn, IFX_SIP_TXN_ERR_ENDED);
  if (!IfxSipTxnAlive(pLayer, uiId)) return;
  pTxn->bReleased = true;
  IfxSipTxnTerminate(pTxn);
}

int Serialise(IFX_SIP_Txn* pTxn) {
  if (IfxSipTxnEncode(pTxn, pTxn->pRequest, pTxn->sWire) != 0) return -1;
  const int32_t iLimit = pTxn->pLayer->config.iUdpSizeLimit;
  if (pTxn->peer.ucTransport != IFX_SIP_UDP || iLimit <= 0 ||
      pTxn->sWire.size() <= static_cast<size_t>(iLimit))
    return 0;
  // Too long for a datagram: the request goes over TCP, and its Via says so.
  pTxn->peer.ucTransport = IFX_SIP_TCP;
  IfxSipViaSetTransport(pTxn->pRequest->pOsip, IFX_SIP_TCP);
  if (IfxSipTxnSerialise(pTxn->pRequest, pTxn->sWire) != 0) return -1;
  return IfxSipTxnCompress(pTxn, pTxn->pRequest, pTxn->sWire);
}

int PushFreshVia(IFX_SIP_Txn* pTxn, const x_IFX_SIP_Peer& local) {
  if (!pTxn->sBranch.empty()) IfxSipViaPop(pTxn->pRequest->pOsip);
  IfxSipTxnSetBranch(pTxn, IfxSipRandomToken(pTxn->pLayer, "z9hG4bK"));
  return IfxSipViaPush(pTxn->pRequest->pOsip, local, pTxn->peer.ucTransport, pTxn->sBranch);
}

}  // namespace

// The ACK of a failure and a CANCEL carry the INVITE's Request-URI, top Via,
// From, Call-ID, CSeq number and Route set; the ACK takes the To of the
// response (with its tag), the CANCEL the To of the INVITE.
x_IFX_SIP_Message* IfxSipBuildFromInvite(const osip_message_t* pInvite, const osip_to_t* pTo,
                                         const char* pMethod) {
  x_IFX_SIP_Message* pMessage = nullptr;
  osip_via_t* pVia = nullptr;
  osip_via_t* pViaCopy = nullptr;
  if (IFX_SIP_MsgAlloc(&pMessage) != 0) return nullptr;
  osip_message_t* pMsg = pMessage->pOsip;
  osip_message_set_method(pMsg, osip_strdup(pMethod));
  osip_message_set_version(pMsg, osip_strdup("SIP/2.0"));
  bool bOk = osip_uri_clone(pInvite->req_uri, &pMsg->req_uri) == 0 &&
             osip_message_get_via(pInvite, 0, &pVia) == 0 && osip_via_clone(pVia, &pViaCopy) == 0 &&
             osip_list_add(&pMsg->vias, pViaCopy, -1) >= 0 &&
             osip_from_clone(pInvite->from, &pMsg->from) == 0 &&
             osip_to_clone(pTo, &pMsg->to) == 0 &&
             osip_call_id_clone(pInvite->call_id, &pMsg->call_id) == 0 &&
             osip_cseq_clone(pInvite->cseq, &pMsg->cseq) == 0 &&
             osip_list_clone(&pInvite->routes, &pMsg->routes,
                             reinterpret_cast<int (*)(void*, void**)>(&osip_from_clone)) >= 0 &&
             osip_message_set_max_forwards(pMsg, "70") == 0;
  if (bOk) {
    osip_free(pMsg->cseq->method);
    pMsg->cseq->method = osip_strdup(pMethod);
  } else {
    IFX_SIP_MsgRelease(&pMessage);
  }
  return pMessage;
}

namespace {

// The time-out is armed before anything goes out: a request that could never
// time out is not sent at all, and its sender learns why at once instead of
// hearing of a time-out that never waited.
bool HoldsTimeout(IFX_SIP_Txn* pTxn) {
  IfxSipTxnArm(pTxn, IFX_SIP_TIMER_TIMEOUT, pTxn->pLayer->config.uiTimeoutMs);
  const IFX_SIP_TxnTimer& timer = pTxn->timers[IFX_SIP_TIMER_TIMEOUT];
  if (timer.bArmed && timer.iId != 0) return true;
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_TIMEOUT);
  return false;
}

}  // namespace

// Sends the request to the current peer under a fresh branch (a new address is
// a new transaction) and starts the timers of the kind.
int IfxSipClientStart(IFX_SIP_Txn* pTxn) {
  IFX_SIP_TxnLayer* pLayer = pTxn->pLayer;
  x_IFX_SIP_Peer local{};
  if (pLayer->env.pfnLocalAddr(pLayer->env.pCtx, pTxn->iInterface, &local) != 0)
    return IFX_SIP_START_FAILED;
  if (!pTxn->bInheritedBranch && PushFreshVia(pTxn, local) != 0) return IFX_SIP_START_FAILED;
  pTxn->sAck.clear();
  if (Serialise(pTxn) != 0) return IFX_SIP_START_FAILED;
  const bool bAck = pTxn->iMethod == IFX_SIP_ACK;
  if (!bAck && !HoldsTimeout(pTxn)) return IFX_SIP_START_NO_TIMER;
  if (IfxSipTxnTransmit(pTxn, pTxn->sWire) != 0) {
    IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_TIMEOUT);
    return IFX_SIP_START_UNREACHABLE;
  }
  if (bAck) {
    IfxSipTxnTerminate(pTxn);
    return IFX_SIP_START_OK;
  }
  pTxn->eState = IsInvite(pTxn) ? IFX_SIP_TXN_CALLING : IFX_SIP_TXN_TRYING;
  pTxn->uiInterval = pLayer->config.uiT1Ms;
  if (!IfxSipTxnReliable(pTxn)) IfxSipTxnArm(pTxn, IFX_SIP_TIMER_RETRANSMIT, pTxn->uiInterval);
  return IFX_SIP_START_OK;
}

void IfxSipClientOnResponse(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  if (IsInvite(pTxn))
    InviteOnResponse(pTxn, pResponse);
  else
    NonInviteOnResponse(pTxn, pResponse);
}

void IfxSipClientOnTimer(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot) {
  if (eSlot == IFX_SIP_TIMER_RETRANSMIT) {
    Retransmit(pTxn);
    return;
  }
  const IFX_SIP_TxnState eState = pTxn->eState;
  if (eState == IFX_SIP_TXN_CALLING || eState == IFX_SIP_TXN_TRYING ||
      eState == IFX_SIP_TXN_PROCEEDING)
    Fail(pTxn, IFX_SIP_TXN_ERR_TIMEOUT);
  else if (eState == IFX_SIP_TXN_IDLE)
    EndUnsent(pTxn);
  else
    IfxSipTxnTerminate(pTxn);
}

void IfxSipClientOnPeerLost(IFX_SIP_Txn* pTxn) {
  if (pTxn->eState == IFX_SIP_TXN_CALLING || pTxn->eState == IFX_SIP_TXN_TRYING ||
      pTxn->eState == IFX_SIP_TXN_PROCEEDING)
    Fail(pTxn, IFX_SIP_TXN_ERR_TRANSPORT);
}
