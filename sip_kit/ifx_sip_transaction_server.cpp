// Server transactions: INVITE (Proceeding, Completed, Confirmed, Accepted) and
// the other methods (Trying, Proceeding, Completed). A retransmitted request is
// answered with the last response; a failure to an INVITE is retransmitted over
// UDP until its ACK arrives.
#include "ifx_sip_transaction_priv.h"

#include <osipparser2/osip_parser.h>
#include <algorithm>
#include <cstring>

namespace {

bool IsInvite(const IFX_SIP_Txn* pTxn) { return pTxn->eKind == IFX_SIP_TXN_IST; }

bool MayAnswer(const IFX_SIP_Txn* pTxn, int iCode) {
  switch (pTxn->eState) {
    case IFX_SIP_TXN_TRYING:
    case IFX_SIP_TXN_PROCEEDING: return true;
    case IFX_SIP_TXN_ACCEPTED:  // further 2xx of an accepted INVITE pass through
      return iCode >= 200 && iCode < 300;
    default: return false;
  }
}

// The state a response leads to, with the timers it starts.
void EnterStateFor(IFX_SIP_Txn* pTxn, int iCode) {
  const IFX_SIP_TxnConfig& config = pTxn->pLayer->config;
  const bool bReliable = IfxSipTxnReliable(pTxn);
  if (iCode < 200) {
    pTxn->eState = IFX_SIP_TXN_PROCEEDING;
  } else if (IsInvite(pTxn) && iCode < 300) {
    pTxn->eState = IFX_SIP_TXN_ACCEPTED;
    IfxSipTxnLinger(pTxn, config.uiTimeoutMs);
  } else if (IsInvite(pTxn)) {
    pTxn->eState = IFX_SIP_TXN_COMPLETED;
    pTxn->uiInterval = config.uiT1Ms;
    if (!bReliable) IfxSipTxnArm(pTxn, IFX_SIP_TIMER_RETRANSMIT, pTxn->uiInterval);
    IfxSipTxnLinger(pTxn, config.uiTimeoutMs);
  } else {
    pTxn->eState = IFX_SIP_TXN_COMPLETED;
    if (bReliable)
      IfxSipTxnTerminate(pTxn);
    else
      IfxSipTxnLinger(pTxn, config.uiTimeoutMs);
  }
}

void OnAck(IFX_SIP_Txn* pTxn) {
  if (!IsInvite(pTxn) || pTxn->eState != IFX_SIP_TXN_COMPLETED) return;
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_RETRANSMIT);
  if (IfxSipTxnReliable(pTxn)) {
    IfxSipTxnTerminate(pTxn);
    return;
  }
  pTxn->eState = IFX_SIP_TXN_CONFIRMED;
  IfxSipTxnLinger(pTxn, kIfxSipT4Ms);
}

int SendResponse(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse, bool bEncodeHook) {
  std::string sWire;
  const int iEncoded =
      bEncodeHook ? IfxSipTxnEncode(pTxn, pResponse, sWire)
      : IfxSipTxnSerialise(pResponse, sWire) != 0 ? -1
                                                  : IfxSipTxnCompress(pTxn, pResponse, sWire);
  IFX_SIP_MsgRelease(&pResponse);
  if (iEncoded != 0) return -1;
  pTxn->sWire.swap(sWire);
  return IfxSipTxnTransmit(pTxn, pTxn->sWire);
}

}  // namespace

// An INVITE is answered 100 at once, so that its sender stops retransmitting.
void IfxSipServerStart(IFX_SIP_Txn* pTxn) {
  pTxn->sLocalTag = IfxSipRandomToken(pTxn->pLayer, "");
  if (!IsInvite(pTxn)) {
    pTxn->eState = IFX_SIP_TXN_TRYING;
    return;
  }
  pTxn->eState = IFX_SIP_TXN_PROCEEDING;
  x_IFX_SIP_Message* pTrying = nullptr;
  if (IFX_SIP_TxnMakeResponse(pTxn, 100, &pTrying) == 0) SendResponse(pTxn, pTrying, false);
}

// An ACK that names an accepted INVITE acknowledges the 2xx, which is the
// owner's business: it is not absorbed here.
bool IfxSipServerOnRetransmit(IFX_SIP_Txn* pTxn, osip_message_t* pRequest) {
  const IFX_SIP_TxnState eState = pTxn->eState;
  if (MSG_IS_ACK(pRequest)) {
    OnAck(pTxn);
    return eState != IFX_SIP_TXN_ACCEPTED;
  }
  if ((eState == IFX_SIP_TXN_PROCEEDING || eState == IFX_SIP_TXN_COMPLETED) && !pTxn->sWire.empty())
    IfxSipTxnTransmit(pTxn, pTxn->sWire);
  return true;
}

void IfxSipServerSendStateless(IFX_SIP_Txn* pTxn, int iCode, uint32_t uiRetryAfter) {
  x_IFX_SIP_Message* pResponse = nullptr;
  if (IFX_SIP_TxnMakeResponse(pTxn, iCode, &pResponse) != 0) return;
  x_IFX_SIP_Header xHeader{};
  if (uiRetryAfter > 0)
    IFX_SIP_AddHeaderByName(pResponse, "Retry-After", std::to_string(uiRetryAfter).c_str(),
                            &xHeader);
  SendResponse(pTxn, pResponse, false);
}

int IfxSipServerRespond(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  const int iCode = pResponse->pOsip->status_code;
  if (!MayAnswer(pTxn, iCode)) {
    IFX_SIP_MsgRelease(&pResponse);
    return -1;
  }
  if (SendResponse(pTxn, pResponse, true) != 0) return -1;
  if (pTxn->eState != IFX_SIP_TXN_ACCEPTED) EnterStateFor(pTxn, iCode);
  return 0;
}

void IfxSipServerOnTimer(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot) {
  if (eSlot == IFX_SIP_TIMER_RETRANSMIT) {
    if (pTxn->eState != IFX_SIP_TXN_COMPLETED) return;
    // Timer G: the failure goes again, the interval doubling up to T2.
    IfxSipTxnTransmit(pTxn, pTxn->sWire);
    pTxn->uiInterval = std::min(pTxn->uiInterval * 2, kIfxSipT2Ms);
    IfxSipTxnArm(pTxn, IFX_SIP_TIMER_RETRANSMIT, pTxn->uiInterval);
    return;
  }
  // Timer H: the ACK never came.
  if (IsInvite(pTxn) && pTxn->eState == IFX_SIP_TXN_COMPLETED)
    IfxSipTxnReportError(pTxn, IFX_SIP_TXN_ERR_TIMEOUT);
  IfxSipTxnTerminate(pTxn);
}

namespace {

// The Vias, From, To, Call-ID and CSeq that an answer echoes; a request
// refused for a missing one is answered without it.
bool CopyEchoedHeaders(const osip_message_t* pFrom, osip_message_t* pTo) {
  return osip_list_clone(&pFrom->vias, &pTo->vias,
                         reinterpret_cast<int (*)(void*, void**)>(&osip_via_clone)) >= 0 &&
         (pFrom->from == nullptr || osip_from_clone(pFrom->from, &pTo->from) == 0) &&
         (pFrom->to == nullptr || osip_to_clone(pFrom->to, &pTo->to) == 0) &&
         (pFrom->call_id == nullptr || osip_call_id_clone(pFrom->call_id, &pTo->call_id) == 0) &&
         (pFrom->cseq == nullptr || osip_cseq_clone(pFrom->cseq, &pTo->cseq) == 0);
}

// What answering a request and matching its copies read of it: its method
// and Request-URI, Vias, From, To, Call-ID and CSeq, and the Record-Route
// and Contact an answer that makes a dialog copies.
x_IFX_SIP_Message* AnswerPartOf(const osip_message_t* pRequest) {
  x_IFX_SIP_Message* pPart = nullptr;
  if (IFX_SIP_MsgAlloc(&pPart) != 0) return nullptr;
  osip_message_t* pOut = pPart->pOsip;
  auto cloneList = [](const osip_list_t* pFrom, osip_list_t* pTo) {
    return osip_list_clone(pFrom, pTo, reinterpret_cast<int (*)(void*, void**)>(&osip_from_clone));
  };
  osip_message_set_method(pOut, osip_strdup(pRequest->sip_method));
  osip_message_set_version(pOut, osip_strdup("SIP/2.0"));
  const bool bOk =
      (pRequest->req_uri == nullptr || osip_uri_clone(pRequest->req_uri, &pOut->req_uri) == 0) &&
      CopyEchoedHeaders(pRequest, pOut) &&
      cloneList(&pRequest->record_routes, &pOut->record_routes) >= 0 &&
      cloneList(&pRequest->contacts, &pOut->contacts) >= 0;
  if (!bOk || pOut->sip_method == nullptr) IFX_SIP_MsgRelease(&pPart);
  return pPart;
}

}  // namespace

// A server transaction lingers up to 64 x T1 after its final answer, to
// absorb copies of its request: holding the whole request (a 64 KiB header,
// a body) for that long made a flood of large requests hold tens of
// megabytes. Once answered, and its owner's callbacks are over (they were
// handed the request itself), it keeps only what it still reads.
void IfxSipServerKeepAnswerOnly(IFX_SIP_Txn* pTxn) {
  const IFX_SIP_TxnState eState = pTxn->eState;
  if ((pTxn->eKind != IFX_SIP_TXN_IST && pTxn->eKind != IFX_SIP_TXN_NIST) ||
      pTxn->pRequest == nullptr || eState == IFX_SIP_TXN_TRYING || eState == IFX_SIP_TXN_PROCEEDING)
    return;
  x_IFX_SIP_Message* pPart = AnswerPartOf(pTxn->pRequest->pOsip);
  if (pPart == nullptr) return;  // the whole request stays: nothing is lost
  IFX_SIP_MsgRelease(&pTxn->pRequest);
  pTxn->pRequest = pPart;
}

int IFX_SIP_TxnRespond(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse) {
  if (pResponse == nullptr) return -1;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (pTxn == nullptr || pTxn->pRequest == nullptr || pTxn->eKind == IFX_SIP_TXN_ICT ||
      pTxn->eKind == IFX_SIP_TXN_NICT || iCode < 100 || iCode > 699) {
    IFX_SIP_MsgRelease(&pResponse);
    return -1;
  }
  return IfxSipServerRespond(pTxn, pResponse);
}

int IFX_SIP_TxnRespondWithCode(IFX_SIP_Txn* pTxn, int iStatusCode) {
  x_IFX_SIP_Message* pResponse = nullptr;
  if (IFX_SIP_TxnMakeResponse(pTxn, iStatusCode, &pResponse) != 0) return -1;
  return IFX_SIP_TxnRespond(pTxn, pResponse);
}

// A response echoes the request's Via list, From, To, Call-ID and CSeq; every
// answer but 100 carries the transaction's To tag when the request had none.
int IFX_SIP_TxnMakeResponse(IFX_SIP_Txn* pTxn, int iStatusCode, x_IFX_SIP_Message** ppResponse) {
  if (ppResponse == nullptr) return -1;
  *ppResponse = nullptr;
  if (pTxn == nullptr || pTxn->pRequest == nullptr || iStatusCode < 100 || iStatusCode > 699 ||
      (pTxn->eKind != IFX_SIP_TXN_IST && pTxn->eKind != IFX_SIP_TXN_NIST))
    return -1;
  const osip_message_t* pRequest = pTxn->pRequest->pOsip;
  x_IFX_SIP_Message* pMessage = nullptr;
  if (IFX_SIP_MsgAlloc(&pMessage) != 0) return -1;
  osip_message_t* pResponse = pMessage->pOsip;
  osip_message_set_version(pResponse, osip_strdup("SIP/2.0"));
  osip_message_set_status_code(pResponse, iStatusCode);
  const char* pReason = osip_message_get_reason(iStatusCode);
  osip_message_set_reason_phrase(pResponse, osip_strdup(pReason != nullptr ? pReason : "Unknown"));
  bool bOk = CopyEchoedHeaders(pRequest, pResponse);
  osip_generic_param_t* pTag = nullptr;
  if (bOk && iStatusCode > 100 && pResponse->to != nullptr &&
      osip_uri_param_get_byname(&pResponse->to->gen_params, const_cast<char*>("tag"), &pTag) != 0)
    bOk = osip_to_set_tag(pResponse->to, osip_strdup(pTxn->sLocalTag.c_str())) == 0;
  if (!bOk) {
    IFX_SIP_MsgRelease(&pMessage);
    return -1;
  }
  *ppResponse = pMessage;
  return 0;
}
