// The transaction layer: the table of live transactions, timers, encoding and
// sending, and the dispatch of received messages to the transaction they
// belong to.
#include "ifx_sip_message_private.h"
#include "ifx_sip_transaction_priv.h"

#include <osipparser2/osip_parser.h>
#include <strings.h>
#include <algorithm>
#include <cstring>

namespace {

bool IsServer(IFX_SIP_TxnKind eKind) {
  return eKind == IFX_SIP_TXN_IST || eKind == IFX_SIP_TXN_NIST;
}

// A timer cookie carries the transaction id, the timer slot, whether a peer
// started the transaction (bit 7) and a generation, so that an expiry that
// raced with a stop or re-arm is recognised as stale.
uintptr_t TimerCookie(const IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot, uint8_t ucGeneration) {
  return (static_cast<uintptr_t>(pTxn->uiId) << 8) |
         (static_cast<uintptr_t>(IsServer(pTxn->eKind)) << 7) |
         (static_cast<uintptr_t>(ucGeneration & 0x3F) << 1) | static_cast<uintptr_t>(eSlot);
}

IFX_SIP_Txn* FindById(IFX_SIP_TxnLayer* pLayer, uint32_t uiId) {
  auto it = pLayer->txns.find(uiId);
  return it == pLayer->txns.end() ? nullptr : it->second;
}

// The linger queue's timer carries transaction id 0, which no transaction has.
uintptr_t SweepCookie(uint8_t ucGeneration) {
  return (static_cast<uintptr_t>(ucGeneration & 0x3F) << 1) |
         static_cast<uintptr_t>(IFX_SIP_TIMER_TIMEOUT);
}

uint64_t Now(const IFX_SIP_TxnLayer* pLayer) { return pLayer->env.pfnNowMs(pLayer->env.pCtx); }

// Keeps the queue's one timer on its earliest entry.
void ArmSweep(IFX_SIP_TxnLayer* pLayer, uint64_t uiNow) {
  IFX_SIP_TxnTimer& timer = pLayer->sweep;
  const IFX_SIP_TxnEnv& env = pLayer->env;
  if (pLayer->lingering.empty()) return;
  const uint64_t uiDue = pLayer->lingering.begin()->first;
  if (timer.bArmed) {
    if (pLayer->uiSweepDue <= uiDue) return;
    timer.bArmed = false;
    env.pfnTimerStop(env.pCtx, timer.iId);
  }
  timer.ucGeneration = static_cast<uint8_t>((timer.ucGeneration + 1) & 0x3F);
  pLayer->uiSweepDue = uiDue;
  const uint32_t uiMs = uiDue > uiNow ? static_cast<uint32_t>(uiDue - uiNow) : 0;
  timer.bArmed = env.pfnTimerStart(env.pCtx, uiMs, SweepCookie(timer.ucGeneration), &timer.iId) == 0;
}

void Unlinger(IFX_SIP_Txn* pTxn) {
  if (!pTxn->bLingering) return;
  pTxn->bLingering = false;
  pTxn->pLayer->lingering.erase(pTxn->lingerAt);
}

void OnTimeout(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot);
void ForgetOldRefusals(IFX_SIP_TxnLayer* pLayer, uint64_t uiNow);

// Ends every lingering transaction now due. A sweep that found no timer slot
// fell due at once: what it was armed for ends then, as a transaction of its
// own would have, so that a full table never spins the queue.
void Sweep(IFX_SIP_TxnLayer* pLayer) {
  const bool bHadSlot = pLayer->sweep.iId != 0;
  pLayer->sweep.bArmed = false;
  const uint64_t uiNow = Now(pLayer);
  const uint64_t uiUpTo = bHadSlot ? uiNow : std::max(uiNow, pLayer->uiSweepDue);
  while (!pLayer->lingering.empty() && pLayer->lingering.begin()->first <= uiUpTo) {
    IFX_SIP_Txn* pTxn = FindById(pLayer, pLayer->lingering.begin()->second);
    if (pTxn == nullptr) {
      pLayer->lingering.erase(pLayer->lingering.begin());
      continue;
    }
    Unlinger(pTxn);
    OnTimeout(pTxn, IFX_SIP_TIMER_TIMEOUT);
  }
  // Refusals hold no timer of their own (turning a flood away must cost
  // none): they are forgotten as the transactions of their time end, so
  // that a line at rest holds none of a flood it turned away.
  ForgetOldRefusals(pLayer, uiNow);
  ArmSweep(pLayer, uiNow);
}

void FreeTxn(IFX_SIP_Txn* pTxn) {
  IfxSipTxnSetBranch(pTxn, std::string());
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_RETRANSMIT);
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_TIMEOUT);
  if (pTxn->eState == IFX_SIP_TXN_TERMINATED) --pTxn->pLayer->uiEnded;
  pTxn->pLayer->txns.erase(pTxn->uiId);
  IFX_SIP_MsgRelease(&pTxn->pRequest);
  delete pTxn;
}

std::string SentByKey(const osip_message_t* pMsg) {
  osip_via_t* pVia = nullptr;
  if (osip_message_get_via(pMsg, 0, &pVia) != 0 || pVia == nullptr || pVia->host == nullptr)
    return std::string();
  return std::string(pVia->host) + ":" + (pVia->port != nullptr ? pVia->port : "");
}

bool MethodMatches(const IFX_SIP_Txn* pTxn, const char* pCseqMethod, bool bServer) {
  if (strcmp(pTxn->pRequest->pOsip->sip_method, pCseqMethod) == 0) return true;
  return bServer && strcmp(pCseqMethod, "ACK") == 0 && pTxn->iMethod == IFX_SIP_INVITE;
}

// A response belongs only to the client transaction whose request carried its
// branch and method; a server transaction additionally matches the sent-by of
// the request, and an ACK matches the INVITE it acknowledges.
// A request names its method on the request line (a refused one may carry no
// CSeq, or another method there); a response only in its CSeq.
IFX_SIP_Txn* FindMatch(IFX_SIP_TxnLayer* pLayer, const osip_message_t* pMsg, bool bServer) {
  if (bServer) return IfxSipTxnFind(pLayer, pMsg, bServer, pMsg->sip_method);
  if (pMsg->cseq == nullptr || pMsg->cseq->method == nullptr) return nullptr;
  return IfxSipTxnFind(pLayer, pMsg, bServer, pMsg->cseq->method);
}

void* DialogOf(IFX_SIP_TxnLayer* pLayer, const x_IFX_SIP_Message* pRequest) {
  const IFX_SIP_TxnEnv& env = pLayer->env;
  return env.pfnFindDialog != nullptr ? env.pfnFindDialog(env.pCtx, pRequest) : nullptr;
}

// A server transaction for a received request; one without an owner is
// released from the start, so that nobody hears of it and it ends by itself.
IFX_SIP_Txn* StartServerTxn(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer& from,
                            x_IFX_SIP_Message* pRequest, bool bOwnerless) {
  const int iMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  IFX_SIP_Txn* pTxn =
      IfxSipTxnNew(pLayer, iMethod == IFX_SIP_INVITE ? IFX_SIP_TXN_IST : IFX_SIP_TXN_NIST, nullptr);
  pTxn->iInterface = iInterface;
  pTxn->iMethod = iMethod;
  pTxn->pRequest = pRequest;
  IfxSipTxnSetBranch(pTxn, IfxSipViaBranch(pRequest->pOsip));
  pTxn->bReleased = bOwnerless;
  IfxSipViaResponseTarget(pRequest->pOsip, from, &pTxn->peer);
  IfxSipServerStart(pTxn);
  return pTxn;
}

// A retransmission of a request a server transaction holds is absorbed by it.
bool AbsorbedByServerTxn(IFX_SIP_TxnLayer* pLayer, const x_IFX_SIP_Peer& from,
                         x_IFX_SIP_Message* pMsg) {
  IfxSipViaStampSource(pMsg->pOsip, from);
  IFX_SIP_Txn* pTxn = FindMatch(pLayer, pMsg->pOsip, true);
  return pTxn != nullptr && IfxSipServerOnRetransmit(pTxn, pMsg->pOsip);
}

// Requests turned away are remembered this long (a UAC retransmits an
// INVITE for 64 x T1) and at most this many, the oldest forgotten first.
constexpr uint64_t kRefusalMemoryMs = 32000;
constexpr size_t kMostRefusals = 16384;

std::string RefusalKey(const osip_message_t* pRequest) {
  return SentByKey(pRequest) + ";" + IfxSipViaBranch(pRequest);
}

void ForgetOldRefusals(IFX_SIP_TxnLayer* pLayer, uint64_t uiNow) {
  while (!pLayer->refusedOrder.empty()) {
    auto it = pLayer->refused.find(pLayer->refusedOrder.front());
    if (it != pLayer->refused.end() && pLayer->refused.size() <= kMostRefusals &&
        it->second.uiAtMs + kRefusalMemoryMs > uiNow)
      return;
    if (it != pLayer->refused.end()) pLayer->refused.erase(it);
    pLayer->refusedOrder.pop_front();
  }
}

// The refusal a request or its copy got, now remembered; its To tag is
// drawn once, so that every copy is answered alike.
const IFX_SIP_Refusal& RememberRefusal(IFX_SIP_TxnLayer* pLayer, const std::string& sKey,
                                       int iCode, uint32_t uiRetryAfter) {
  const uint64_t uiNow = pLayer->env.pfnNowMs != nullptr ? Now(pLayer) : 0;
  ForgetOldRefusals(pLayer, uiNow);
  auto [it, bNew] = pLayer->refused.try_emplace(sKey);
  if (bNew) {
    it->second = {IfxSipRandomToken(pLayer, ""), iCode, uiRetryAfter, uiNow};
    pLayer->refusedOrder.push_back(sKey);
  }
  return it->second;
}

// Load shed without state: a transient transaction only builds and sends
// the answer and goes at once, so turning a flood away holds no timer. The
// refusal is remembered by sent-by and branch, so that a copy of the
// request that comes later, when the layer might take it, is answered
// again alike and never set up.
void AnswerStateless(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer& from,
                     x_IFX_SIP_Message* pRequest, int iCode, uint32_t uiRetryAfter) {
  const IFX_SIP_Refusal& refusal =
      RememberRefusal(pLayer, RefusalKey(pRequest->pOsip), iCode, uiRetryAfter);
  IFX_SIP_Txn* pTxn = IfxSipTxnNew(pLayer, IFX_SIP_TXN_NIST, nullptr);
  pTxn->iInterface = iInterface;
  pTxn->iMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  pTxn->pRequest = pRequest;
  pTxn->bReleased = true;
  pTxn->sLocalTag = refusal.sTag;
  IfxSipViaResponseTarget(pRequest->pOsip, from, &pTxn->peer);
  IfxSipServerSendStateless(pTxn, refusal.iCode, refusal.uiRetryAfter);
  FreeTxn(pTxn);
}

// A copy of a request turned away is answered as it was; the ACK of such
// an answer to an INVITE ends there. True when the request was one of them.
bool AnsweredAsRefused(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer& from,
                       x_IFX_SIP_Message* pRequest) {
  if (pLayer->refused.empty()) return false;
  if (pLayer->env.pfnNowMs != nullptr) ForgetOldRefusals(pLayer, Now(pLayer));
  auto it = pLayer->refused.find(RefusalKey(pRequest->pOsip));
  if (it == pLayer->refused.end()) return false;
  if (MSG_IS_ACK(pRequest->pOsip))
    IFX_SIP_MsgRelease(&pRequest);
  else
    AnswerStateless(pLayer, iInterface, from, pRequest, it->second.iCode, it->second.uiRetryAfter);
  return true;
}

// 0 when the request may have a server transaction; otherwise it has been
// answered without one or dropped.
bool Admitted(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer& from,
              x_IFX_SIP_Message* pRequest) {
  const IFX_SIP_TxnEnv& env = pLayer->env;
  uint32_t uiRetryAfter = 0;
  const int iVerdict =
      env.pfnAdmit != nullptr ? env.pfnAdmit(env.pCtx, pRequest, from, &uiRetryAfter) : 0;
  if (iVerdict == 0) return true;
  if (iVerdict > 0)
    AnswerStateless(pLayer, iInterface, from, pRequest, iVerdict, uiRetryAfter);
  else
    IFX_SIP_MsgRelease(&pRequest);
  return false;
}

void OfferRequest(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer& from,
                  x_IFX_SIP_Message* pRequest) {
  const int iMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  const IFX_SIP_MethodCallbacks& cb = pLayer->callbacks[iMethod];
  if (iMethod == IFX_SIP_ACK) {
    // An ACK of a 2xx is a transaction of its own that nobody answers.
    void* pAppData = nullptr;
    if (cb.pfnRequest != nullptr)
      cb.pfnRequest(pRequest, nullptr, DialogOf(pLayer, pRequest), &pAppData);
    IFX_SIP_MsgRelease(&pRequest);
    return;
  }
  if (!Admitted(pLayer, iInterface, from, pRequest)) return;
  IFX_SIP_Txn* pTxn = StartServerTxn(pLayer, iInterface, from, pRequest, false);
  const uint32_t uiId = pTxn->uiId;
  const int iAnswer =
      cb.pfnRequest != nullptr
          ? cb.pfnRequest(pRequest, pTxn, DialogOf(pLayer, pRequest), &pTxn->pAppData)
          : -1;
  if (!IfxSipTxnAlive(pLayer, uiId)) return;
  // Nobody takes the request: the sender still gets a final answer.
  if (iAnswer != 0 &&
      (pTxn->eState == IFX_SIP_TXN_TRYING || pTxn->eState == IFX_SIP_TXN_PROCEEDING))
    IFX_SIP_TxnRespondWithCode(pTxn, cb.pfnRequest != nullptr ? 500 : 501);
  if (IfxSipTxnAlive(pLayer, uiId)) IfxSipServerKeepAnswerOnly(pTxn);
}

void ReceiveRequest(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer& from,
                    x_IFX_SIP_Message* pMsg) {
  if (AbsorbedByServerTxn(pLayer, from, pMsg)) {
    IFX_SIP_MsgRelease(&pMsg);
    return;
  }
  if (AnsweredAsRefused(pLayer, iInterface, from, pMsg)) return;
  OfferRequest(pLayer, iInterface, from, pMsg);
}

void ReceiveResponse(IFX_SIP_TxnLayer* pLayer, x_IFX_SIP_Message* pMsg) {
  IFX_SIP_Txn* pTxn = FindMatch(pLayer, pMsg->pOsip, false);
  if (pTxn != nullptr) IfxSipClientOnResponse(pTxn, pMsg);
  IFX_SIP_MsgRelease(&pMsg);
}

// What a message lacks of what every transaction reads, as the reason
// phrase of its refusal (RFC 3261 21.4.1); "" when it lacks nothing.
std::string MissingRequiredHeader(const osip_message_t* pMsg) {
  if (pMsg->cseq == nullptr || pMsg->cseq->method == nullptr) return "Missing CSeq Header Field";
  if (pMsg->call_id == nullptr) return "Missing Call-ID Header Field";
  if (pMsg->from == nullptr) return "Missing From Header Field";
  if (pMsg->to == nullptr) return "Missing To Header Field";
  if (IfxSipViaBranch(pMsg).empty()) return "Missing Via Branch";
  if (MSG_IS_RESPONSE(pMsg)) return std::string();
  if (pMsg->sip_method == nullptr || pMsg->req_uri == nullptr) return "Bad Request-Line";
  if (strcmp(pMsg->cseq->method, pMsg->sip_method) != 0) return "CSeq Method Does Not Match";
  return std::string();
}

bool CanBeAnswered(const osip_message_t* pMsg) {
  osip_via_t* pVia = nullptr;
  return MSG_IS_REQUEST(pMsg) && strcmp(pMsg->sip_method, "ACK") != 0 &&
         osip_message_get_via(pMsg, 0, &pVia) == 0 && pVia != nullptr && pVia->host != nullptr;
}

// A request the layer cannot take is still answered where the answer can be
// routed (its top Via), so that its sender stops retransmitting and learns
// why; a server transaction nobody owns repeats the answer to retransmissions
// and ends by itself. What cannot be answered (a response, an ACK, a request
// without a usable Via) is dropped.
void AnswerRefused(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer& from,
                   x_IFX_SIP_Message* pRequest, int iCode, const std::string& sReason = "") {
  if (!CanBeAnswered(pRequest->pOsip) || AbsorbedByServerTxn(pLayer, from, pRequest)) {
    IFX_SIP_MsgRelease(&pRequest);
    return;
  }
  IFX_SIP_Txn* pTxn = StartServerTxn(pLayer, iInterface, from, pRequest, true);
  const uint32_t uiId = pTxn->uiId;
  x_IFX_SIP_Message* pResponse = nullptr;
  // A body in a coding we cannot undo: the answer says which we can (RFC 3261 21.4.13).
  int iFailed = IFX_SIP_TxnMakeResponse(pTxn, iCode, &pResponse);
  if (iFailed == 0 && iCode == IFX_SIP_CODING_UNKNOWN) iFailed = IFX_SIP_AddAcceptedCodings(pResponse);
  if (iFailed == 0 && !sReason.empty())
    iFailed = IFX_SIP_MsgSetReasonPhrase(pResponse, sReason.c_str());
  if (iFailed == 0) {
    iFailed = IFX_SIP_TxnRespond(pTxn, pResponse);
  } else {
    IFX_SIP_MsgRelease(&pResponse);
  }
  if (!IfxSipTxnAlive(pLayer, uiId)) return;
  if (iFailed != 0)
    FreeTxn(pTxn);
  else
    IfxSipServerKeepAnswerOnly(pTxn);
}

// An ended transaction its owner still held: the owner hears that it is
// over, and once let go of it is freed.
void TellEnd(IFX_SIP_Txn* pTxn) {
  IFX_SIP_TxnLayer* pLayer = pTxn->pLayer;
  const uint32_t uiId = pTxn->uiId;
  if (!pTxn->bReleased && !pTxn->bEndTold) {
    pTxn->bEndTold = true;
    IfxSipTxnReportError(pTxn, IFX_SIP_TXN_ERR_OVER);
  }
  pTxn = FindById(pLayer, uiId);
  if (pTxn != nullptr && pTxn->bReleased) FreeTxn(pTxn);
}

void OnTimeout(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot) {
  if (pTxn->eState == IFX_SIP_TXN_TERMINATED)
    TellEnd(pTxn);
  else if (IsServer(pTxn->eKind))
    IfxSipServerOnTimer(pTxn, eSlot);
  else
    IfxSipClientOnTimer(pTxn, eSlot);
}

// The request names the product in its User-Agent (RFC 3261 20.41): after
// the products its owner put there (an IM or PoC client's), or alone.
int NameProduct(x_IFX_SIP_Message* pRequest, const std::string& sProduct) {
  if (sProduct.empty()) return 0;
  x_IFX_SIP_Header xHeader{};
  if (IFX_SIP_GetHeader(pRequest, IFX_SIP_HDR_USER_AGENT, 1, &xHeader) != 0)
    return IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_USER_AGENT, sProduct.c_str(), &xHeader);
  std::string sValue(std::max<uint32_t>(IFX_SIP_HdrValueSize(&xHeader), 1), '\0');
  if (IFX_SIP_HdrGetValue(&xHeader, &sValue[0], static_cast<uint32_t>(sValue.size())) != 0)
    return -1;
  sValue.resize(std::strlen(sValue.c_str()));
  if (sValue.find(sProduct) != std::string::npos) return 0;
  return IFX_SIP_HdrSetValue(&xHeader, (sValue + " " + sProduct).c_str());
}

}  // namespace

int IFX_SIP_TxnLayerCreate(const IFX_SIP_TxnEnv* pEnv, const IFX_SIP_TxnConfig* pConfig,
                           IFX_SIP_TxnLayer** ppLayer) {
  if (ppLayer == nullptr) return -1;
  *ppLayer = nullptr;
  if (pEnv == nullptr || pConfig == nullptr || pEnv->pfnTimerStart == nullptr ||
      pEnv->pfnTimerStop == nullptr || pEnv->pfnSend == nullptr || pEnv->pfnRandom == nullptr ||
      pEnv->pfnLocalAddr == nullptr || pConfig->uiT1Ms == 0 || pConfig->uiTimeoutMs == 0)
    return -1;
  IFX_SIP_TxnLayer* pLayer = new IFX_SIP_TxnLayer();
  pLayer->env = *pEnv;
  pLayer->config = *pConfig;
  pLayer->sUserAgent = pConfig->pcUserAgent != nullptr ? pConfig->pcUserAgent : "";
  pLayer->config.pcUserAgent = nullptr;
  pLayer->uiNextId = 1;
  *ppLayer = pLayer;
  return 0;
}

int IFX_SIP_TxnLayerSetCallbacks(IFX_SIP_TxnLayer* pLayer, int iMethod,
                                 const IFX_SIP_MethodCallbacks* pCallbacks) {
  if (pLayer == nullptr || pCallbacks == nullptr || iMethod < 1 || iMethod >= IFX_SIP_METHOD_SLOTS)
    return -1;
  pLayer->callbacks[iMethod] = *pCallbacks;
  return 0;
}

void IFX_SIP_TxnLayerDestroy(IFX_SIP_TxnLayer** ppLayer) {
  if (ppLayer == nullptr || *ppLayer == nullptr) return;
  IFX_SIP_TxnLayer* pLayer = *ppLayer;
  while (!pLayer->txns.empty()) FreeTxn(pLayer->txns.begin()->second);
  if (pLayer->sweep.bArmed) pLayer->env.pfnTimerStop(pLayer->env.pCtx, pLayer->sweep.iId);
  delete pLayer;
  *ppLayer = nullptr;
}

int IFX_SIP_TxnLayerReceive(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer* pFrom,
                            const char* pData, uint32_t uiLen) {
  if (pLayer == nullptr || pFrom == nullptr || pData == nullptr || uiLen == 0) return -1;
  x_IFX_SIP_Message* pMsg = nullptr;
  if (IFX_SIP_MsgAlloc(&pMsg) != 0) return -1;
  if (IFX_SIP_MsgDecode(pMsg, pData, uiLen) != 0) {
    IFX_SIP_MsgRelease(&pMsg);
    IFX_SIP_TxnLayerRefuse(pLayer, iInterface, pFrom, pData, uiLen);
    return -1;
  }
  return IFX_SIP_TxnLayerReceiveMessage(pLayer, iInterface, pFrom, pMsg);
}

namespace {

// Bytes the kit could not take, read by one of the message's refusal
// readers for what answers them.
void Refuse(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer* pFrom,
            const char* pData, uint32_t uiLen,
            int (*pfnRead)(x_IFX_SIP_Message*, const char*, uint32_t, std::string*)) {
  x_IFX_SIP_Message* pMsg = nullptr;
  if (pLayer == nullptr || pFrom == nullptr || pData == nullptr || IFX_SIP_MsgAlloc(&pMsg) != 0)
    return;
  std::string sReason;
  const int iCode = pfnRead(pMsg, pData, uiLen, &sReason);
  if (iCode < 0) {
    IFX_SIP_MsgRelease(&pMsg);
    return;
  }
  AnswerRefused(pLayer, iInterface, *pFrom, pMsg, iCode, iCode == 400 ? sReason : "");
}

}  // namespace

void IFX_SIP_TxnLayerRefuse(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer* pFrom,
                            const char* pData, uint32_t uiLen) {
  Refuse(pLayer, iInterface, pFrom, pData, uiLen, IFX_SIP_MsgDecodeRefused);
}

void IFX_SIP_TxnLayerRefuseTooLarge(IFX_SIP_TxnLayer* pLayer, int iInterface,
                                    const x_IFX_SIP_Peer* pFrom, const char* pHead,
                                    uint32_t uiLen) {
  Refuse(pLayer, iInterface, pFrom, pHead, uiLen,
         [](x_IFX_SIP_Message* pMsg, const char* pData, uint32_t uiLength, std::string*) {
           return IFX_SIP_MsgDecodeTooLarge(pMsg, pData, uiLength);
         });
}

int IFX_SIP_TxnLayerReceiveMessage(IFX_SIP_TxnLayer* pLayer, int iInterface,
                                   const x_IFX_SIP_Peer* pFrom, x_IFX_SIP_Message* pMsg) {
  if (pMsg == nullptr) return -1;
  if (pLayer == nullptr || pFrom == nullptr) {
    IFX_SIP_MsgRelease(&pMsg);
    return -1;
  }
  const std::string sMissing = MissingRequiredHeader(pMsg->pOsip);
  if (!sMissing.empty()) {
    AnswerRefused(pLayer, iInterface, *pFrom, pMsg, 400, sMissing);
    return -1;
  }
  // Every reader above sees a body as its sender wrote it. A response
  // whose body we cannot undo still ends its transaction, its body unread.
  const int iCoding = IFX_SIP_MsgDecodeContent(pMsg);
  if (iCoding != IFX_SIP_CODING_OK && MSG_IS_REQUEST(pMsg->pOsip)) {
    AnswerRefused(pLayer, iInterface, *pFrom, pMsg, iCoding);
    return -1;
  }
  if (MSG_IS_REQUEST(pMsg->pOsip))
    ReceiveRequest(pLayer, iInterface, *pFrom, pMsg);
  else
    ReceiveResponse(pLayer, pMsg);
  return 0;
}

void IFX_SIP_TxnLayerTimerExpired(IFX_SIP_TxnLayer* pLayer, uintptr_t uiCookie) {
  if (pLayer == nullptr) return;
  if ((uiCookie >> 8) == 0) {
    if (pLayer->sweep.bArmed && SweepCookie(pLayer->sweep.ucGeneration) == uiCookie) Sweep(pLayer);
    return;
  }
  IFX_SIP_Txn* pTxn = FindById(pLayer, static_cast<uint32_t>(uiCookie >> 8));
  const IFX_SIP_TimerSlot eSlot = static_cast<IFX_SIP_TimerSlot>(uiCookie & 1);
  if (pTxn == nullptr) return;
  IFX_SIP_TxnTimer& timer = pTxn->timers[eSlot];
  if (!timer.bArmed || TimerCookie(pTxn, eSlot, timer.ucGeneration) != uiCookie) return;
  timer.bArmed = false;
  OnTimeout(pTxn, eSlot);
}

void IFX_SIP_TxnLayerResolved(IFX_SIP_TxnLayer* pLayer, uintptr_t uiCookie,
                              const x_IFX_SIP_Peer* pAddrs, int iCount) {
  IFX_SIP_Txn* pTxn =
      pLayer != nullptr ? FindById(pLayer, static_cast<uint32_t>(uiCookie)) : nullptr;
  if (pTxn == nullptr || !pTxn->bResolving) return;
  pTxn->bResolving = false;
  const int iStart = IfxSipRouteUseAddresses(pTxn, pAddrs, iCount);
  if (iStart == 0) return;
  const uint32_t uiId = pTxn->uiId;
  IfxSipTxnReportError(pTxn, iStart == IFX_SIP_TXN_NO_TIMER ? IFX_SIP_TXN_ERR_NO_TIMER
                             : iCount > 0                   ? IFX_SIP_TXN_ERR_TRANSPORT
                                                            : IFX_SIP_TXN_ERR_ADDRESS);
  if (IfxSipTxnAlive(pLayer, uiId)) IfxSipTxnTerminate(pTxn);
}

IFX_SIP_Txn* IfxSipTxnFind(IFX_SIP_TxnLayer* pLayer, const osip_message_t* pMsg, bool bServer,
                           const char* pMethod) {
  const std::string sBranch = IfxSipViaBranch(pMsg);
  if (sBranch.empty() || pMethod == nullptr) return nullptr;
  const std::string sSentBy = bServer ? SentByKey(pMsg) : std::string();
  // Of several that match, the oldest, as a walk of the whole table found it.
  IFX_SIP_Txn* pFound = nullptr;
  const auto [first, last] = pLayer->byBranch.equal_range(sBranch);
  for (auto it = first; it != last; ++it) {
    IFX_SIP_Txn* pTxn = FindById(pLayer, it->second);
    if (pTxn == nullptr || IsServer(pTxn->eKind) != bServer || pTxn->pRequest == nullptr) continue;
    if (!MethodMatches(pTxn, pMethod, bServer)) continue;
    if (bServer && SentByKey(pTxn->pRequest->pOsip) != sSentBy) continue;
    if (pFound == nullptr || pTxn->uiId < pFound->uiId) pFound = pTxn;
  }
  return pFound;
}

bool IfxSipTxnAlive(IFX_SIP_TxnLayer* pLayer, uint32_t uiId) {
  return FindById(pLayer, uiId) != nullptr;
}

IFX_SIP_Txn* IfxSipTxnNew(IFX_SIP_TxnLayer* pLayer, IFX_SIP_TxnKind eKind, void* pAppData) {
  IFX_SIP_Txn* pTxn = new IFX_SIP_Txn();
  pTxn->pLayer = pLayer;
  pTxn->uiId = pLayer->uiNextId++;
  pTxn->eKind = eKind;
  pTxn->eState = IFX_SIP_TXN_IDLE;
  pTxn->pAppData = pAppData;
  pTxn->iInterface = -1;
  pLayer->txns[pTxn->uiId] = pTxn;
  return pTxn;
}

void IfxSipTxnSetBranch(IFX_SIP_Txn* pTxn, const std::string& sBranch) {
  auto& byBranch = pTxn->pLayer->byBranch;
  if (!pTxn->sBranch.empty()) {
    const auto [first, last] = byBranch.equal_range(pTxn->sBranch);
    for (auto it = first; it != last; ++it)
      if (it->second == pTxn->uiId) {
        byBranch.erase(it);
        break;
      }
  }
  pTxn->sBranch = sBranch;
  if (!sBranch.empty()) byBranch.emplace(sBranch, pTxn->uiId);
}

const IFX_SIP_MethodCallbacks& IfxSipTxnCallbacks(const IFX_SIP_Txn* pTxn) {
  return pTxn->pLayer->callbacks[pTxn->iMethod];
}

void IfxSipTxnArm(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot, uint32_t uiMs) {
  IfxSipTxnDisarm(pTxn, eSlot);
  IFX_SIP_TxnTimer& timer = pTxn->timers[eSlot];
  timer.ucGeneration = static_cast<uint8_t>((timer.ucGeneration + 1) & 0x3F);
  const IFX_SIP_TxnEnv& env = pTxn->pLayer->env;
  timer.bArmed = env.pfnTimerStart(env.pCtx, uiMs, TimerCookie(pTxn, eSlot, timer.ucGeneration),
                                   &timer.iId) == 0;
}

void IfxSipTxnLinger(IFX_SIP_Txn* pTxn, uint32_t uiMs) {
  IFX_SIP_TxnLayer* pLayer = pTxn->pLayer;
  if (pLayer->env.pfnNowMs == nullptr) {
    IfxSipTxnArm(pTxn, IFX_SIP_TIMER_TIMEOUT, uiMs);
    return;
  }
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_TIMEOUT);
  const uint64_t uiNow = Now(pLayer);
  pTxn->lingerAt = pLayer->lingering.emplace(uiNow + uiMs, pTxn->uiId);
  pTxn->bLingering = true;
  ArmSweep(pLayer, uiNow);
}

void IfxSipTxnDisarm(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot) {
  if (eSlot == IFX_SIP_TIMER_TIMEOUT) Unlinger(pTxn);
  IFX_SIP_TxnTimer& timer = pTxn->timers[eSlot];
  if (!timer.bArmed) return;
  timer.bArmed = false;
  pTxn->pLayer->env.pfnTimerStop(pTxn->pLayer->env.pCtx, timer.iId);
}

int IfxSipTxnEncode(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg, std::string& sOut) {
  const IFX_SIP_MethodCallbacks& cb = IfxSipTxnCallbacks(pTxn);
  if (cb.pfnEncode != nullptr && !pTxn->bReleased && cb.pfnEncode(pMsg, pTxn, pTxn->pAppData) != 0)
    return -1;
  if (IFX_SIP_MsgGetKind(pMsg) == IFX_SIP_MSG_REQUEST &&
      NameProduct(pMsg, pTxn->pLayer->sUserAgent) != 0)
    return -1;
  if (IfxSipTxnSerialise(pMsg, sOut) != 0) return -1;
  return IfxSipTxnCompress(pTxn, pMsg, sOut);
}

int IfxSipTxnCompress(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg, std::string& sWire) {
  const IFX_SIP_TxnEnv& env = pTxn->pLayer->env;
  return env.pfnCompress != nullptr ? env.pfnCompress(env.pCtx, pTxn, pMsg, &sWire) : 0;
}

int IfxSipTxnSerialise(x_IFX_SIP_Message* pMsg, std::string& sOut) {
  return ifx_sip::EncodeWire(pMsg, &sOut) ? 0 : -1;
}

int IfxSipTxnTransmit(IFX_SIP_Txn* pTxn, const std::string& sWire) {
  const IFX_SIP_TxnEnv& env = pTxn->pLayer->env;
  x_IFX_SIP_Peer to =
      pTxn->peer;  // the record names the interface too, for transports that read it there
  if (pTxn->iInterface >= 0) to.ucInterface = static_cast<uint8_t>(pTxn->iInterface);
  return env.pfnSend(env.pCtx, pTxn->iInterface, pTxn->usLocalPort, &to, sWire.data(),
                     static_cast<uint32_t>(sWire.size()));
}

void IfxSipTxnReportError(IFX_SIP_Txn* pTxn, int iErrorType) {
  const IFX_SIP_MethodCallbacks& cb = IfxSipTxnCallbacks(pTxn);
  if (!pTxn->bReleased && cb.pfnError != nullptr) cb.pfnError(iErrorType, pTxn, pTxn->pAppData);
}

// A transaction leaves the live count when it terminates, whoever holds
// it. Its owner hears of the end through the layer's timers, a moment
// later, never inside the call that ended it: that call may be the
// owner's own answer, still under way.
void IfxSipTxnTerminate(IFX_SIP_Txn* pTxn) {
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_RETRANSMIT);
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_TIMEOUT);
  if (pTxn->eState != IFX_SIP_TXN_TERMINATED) ++pTxn->pLayer->uiEnded;
  pTxn->eState = IFX_SIP_TXN_TERMINATED;
  if (pTxn->bReleased)
    FreeTxn(pTxn);
  else
    IfxSipTxnLinger(pTxn, 0);
}

bool IfxSipTxnReliable(const IFX_SIP_Txn* pTxn) { return pTxn->peer.ucTransport != IFX_SIP_UDP; }

int IFX_SIP_TxnCreate(IFX_SIP_TxnLayer* pLayer, void* pAppData, IFX_SIP_Txn** ppTxn) {
  if (pLayer == nullptr || ppTxn == nullptr) return -1;
  *ppTxn = IfxSipTxnNew(pLayer, IFX_SIP_TXN_NICT, pAppData);
  return 0;
}

void IFX_SIP_TxnBind(IFX_SIP_Txn* pTxn, int iInstance, int iInterface, uint32_t uiFlags) {
  if (pTxn == nullptr) return;
  pTxn->iInstance = iInstance;
  pTxn->iInterface = iInterface;
  pTxn->uiFlags = uiFlags;
}

// Release hands the transaction back to the kit: it finishes its work (absorbing
// retransmissions, sending the ACK of a failure) without reporting, and is freed
// when it terminates. A server transaction without a final answer has no work
// left and is forgotten at once.
void IFX_SIP_TxnRelease(IFX_SIP_Txn** ppTxn) {
  if (ppTxn == nullptr || *ppTxn == nullptr) return;
  IFX_SIP_Txn* pTxn = *ppTxn;
  *ppTxn = nullptr;
  pTxn->bReleased = true;
  pTxn->pAppData = nullptr;
  const bool bUnanswered = IsServer(pTxn->eKind) && (pTxn->eState == IFX_SIP_TXN_TRYING ||
                                                     pTxn->eState == IFX_SIP_TXN_PROCEEDING);
  if (pTxn->eState == IFX_SIP_TXN_IDLE || pTxn->eState == IFX_SIP_TXN_TERMINATED ||
      pTxn->bResolving || bUnanswered)
    FreeTxn(pTxn);
}

void IFX_SIP_TxnDetach(IFX_SIP_Txn* pTxn) {
  if (pTxn == nullptr) return;
  pTxn->bReleased = true;
  pTxn->pAppData = nullptr;
  if (pTxn->eState == IFX_SIP_TXN_TERMINATED) IfxSipTxnLinger(pTxn, 0);
}

void IFX_SIP_TxnEndUnsent(IFX_SIP_Txn* pTxn) {
  if (pTxn == nullptr || pTxn->eState != IFX_SIP_TXN_IDLE || IsServer(pTxn->eKind)) return;
  IfxSipTxnArm(pTxn, IFX_SIP_TIMER_TIMEOUT, 0);
}

IFX_SIP_Txn* IFX_SIP_TxnFindById(IFX_SIP_TxnLayer* pLayer, uint32_t uiId) {
  return pLayer != nullptr ? FindById(pLayer, uiId) : nullptr;
}

uint32_t IFX_SIP_TxnGetId(const IFX_SIP_Txn* pTxn) { return pTxn != nullptr ? pTxn->uiId : 0; }

void IFX_SIP_TxnSetAppData(IFX_SIP_Txn* pTxn, void* pAppData) {
  if (pTxn != nullptr) pTxn->pAppData = pAppData;
}

void* IFX_SIP_TxnGetAppData(const IFX_SIP_Txn* pTxn) {
  return pTxn != nullptr ? pTxn->pAppData : nullptr;
}

IFX_SIP_TxnKind IFX_SIP_TxnGetKind(const IFX_SIP_Txn* pTxn) { return pTxn->eKind; }

IFX_SIP_TxnState IFX_SIP_TxnGetState(const IFX_SIP_Txn* pTxn) { return pTxn->eState; }

const x_IFX_SIP_Message* IFX_SIP_TxnGetRequest(const IFX_SIP_Txn* pTxn) {
  return pTxn != nullptr ? pTxn->pRequest : nullptr;
}

void IFX_SIP_TxnGetBinding(const IFX_SIP_Txn* pTxn, int* piInstance, int* piInterface,
                           uint32_t* puiFlags) {
  if (pTxn == nullptr || piInstance == nullptr || piInterface == nullptr || puiFlags == nullptr)
    return;
  *piInstance = pTxn->iInstance;
  *piInterface = pTxn->iInterface;
  *puiFlags = pTxn->uiFlags;
}

void IFX_SIP_TxnLayerPeerLost(IFX_SIP_TxnLayer* pLayer, const x_IFX_SIP_Peer* pPeer) {
  if (pLayer == nullptr || pPeer == nullptr) return;
  std::vector<uint32_t> lost;
  for (const auto& [uiId, pTxn] : pLayer->txns)
    if (!IsServer(pTxn->eKind) && pTxn->peer.ucTransport == pPeer->ucTransport &&
        pTxn->peer.usPort == pPeer->usPort && strcmp(pTxn->peer.acAddress, pPeer->acAddress) == 0)
      lost.push_back(uiId);
  // A failure callback may end other transactions: each is found again.
  for (uint32_t uiId : lost) {
    IFX_SIP_Txn* pTxn = FindById(pLayer, uiId);
    if (pTxn != nullptr) IfxSipClientOnPeerLost(pTxn);
  }
}

uint32_t IFX_SIP_TxnLayerCount(const IFX_SIP_TxnLayer* pLayer) {
  return pLayer != nullptr ? static_cast<uint32_t>(pLayer->txns.size()) - pLayer->uiEnded : 0;
}

uint32_t IFX_SIP_TxnLayerHeld(const IFX_SIP_TxnLayer* pLayer) {
  return pLayer != nullptr ? pLayer->uiEnded : 0;
}

uint32_t IFX_SIP_TxnLayerRefusals(const IFX_SIP_TxnLayer* pLayer) {
  return pLayer != nullptr ? static_cast<uint32_t>(pLayer->refused.size()) : 0;
}

bool IFX_SIP_TxnLayerCancelsLiveInvite(IFX_SIP_TxnLayer* pLayer,
                                       const x_IFX_SIP_Message* pRequest) {
  if (pLayer == nullptr || pRequest == nullptr || !MSG_IS_CANCEL(pRequest->pOsip)) return false;
  const IFX_SIP_Txn* pInvite = IfxSipTxnFind(pLayer, pRequest->pOsip, true, "INVITE");
  return pInvite != nullptr && pInvite->eState != IFX_SIP_TXN_TERMINATED;
}
