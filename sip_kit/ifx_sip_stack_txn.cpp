// The instance's transaction layer on the SIP thread: its environment (the
// porting layer's timer table, random text, the interface's address, the
// transport's send and the lookup threads) and the bridge from the layer's
// per-method callbacks to the callback sets the core registered.
#include <cstring>

#include "ifx_sip_stack_private.h"
#include "ifx_sip_transaction.h"
#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_random.h"

namespace {

IFX_SIP_TxnLayer* Layer() {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  return pInst != nullptr ? pInst->pTxnLayer : nullptr;
}

// The timer parameter is the layer's cookie itself, never a pointer to it.
void OnTimer(void* pParameter) {
  IFX_SIP_TxnLayerTimerExpired(Layer(), reinterpret_cast<uintptr_t>(pParameter));
}

// The layer's cookie names the timer's slot in its lowest bit (1 the
// transaction's time-out) and a transaction a peer started in bit 7.
constexpr uintptr_t kTimeoutSlotBit = 1;
constexpr uintptr_t kPeerStartedBit = 0x80;

// A peer's transactions never take the slots kept for the core's own. With
// no slot left, a transaction cannot wait: its time-out falls due at once
// (through the loopback, on the SIP thread), so it ends instead of
// lingering without a time-out; a client transaction about to send learns
// so from the id 0 and is not sent. A retransmission that finds no slot is
// only skipped.
int StartTimer(void*, uint32_t uiMs, uintptr_t uiCookie, int* piTimerId) {
  T_Qor_UInt16 usId = 0;
  auto start = (uiCookie & kPeerStartedBit) != 0 ? IFX_SIP_StartPeerTimer : IFX_SIP_StartTimer;
  if (start(uiMs, OnTimer, reinterpret_cast<void*>(uiCookie), &usId) == 0) {
    *piTimerId = usId;
    return 0;
  }
  if ((uiCookie & kTimeoutSlotBit) == 0 ||
      IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopTimeout, &uiCookie, sizeof uiCookie) != 0)
    return -1;
  *piTimerId = 0;  // no table timer to stop
  return 0;
}

void StopTimer(void*, int iTimerId) {
  if (iTimerId != 0) IFX_SIP_StopTimer(static_cast<T_Qor_UInt16>(iTimerId));
}

int Send(void*, int, uint16_t, const x_IFX_SIP_Peer* pTo, const char* pData, uint32_t uiLen) {
  return IFX_SIP_SendBytes(0, pData, uiLen, pTo, -1);
}

// Branches and tags come from the kernel's random source, byte for byte.
void Random(void*, uint8_t* pBuf, uint32_t uiLen) { Qor_RandomFill(pBuf, uiLen); }

int LocalAddr(void*, int iInterface, x_IFX_SIP_Peer* pAddr) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  if (pInst == nullptr || iInterface < 0 || iInterface >= pInst->ucInterfaceSlots ||
      !pInst->axInterfaces[iInterface].bInUse)
    return -1;
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[iInterface];
  Qor_StrCpy(pAddr->acAddress, sizeof pAddr->acAddress, xIf.acLocal);
  pAddr->usPort = xIf.usPort;
  pAddr->ucInterface = static_cast<uint8_t>(iInterface);
  return 0;
}

uint64_t NowMs(void*) {
  T_Qor_UInt64 uiNowMs = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&uiNowMs);
  return uiNowMs;
}

int Resolve(void*, int iInterface, const x_IFX_SIP_Peer* pTarget, uintptr_t uiCookie) {
  return IFX_SIP_ResolveLocate(iInterface, pTarget, uiCookie);
}

// The core's set for a method, with its instance data.
const x_IFX_SIP_MethodCallbacks* SetOf(const x_IFX_SIP_Instance* pInst, int iMethod,
                                       void** ppData) {
  if (iMethod <= 0 || iMethod > IFX_SIP_METHOD_OTHER) return nullptr;
  *ppData = pInst->apMethodData[iMethod];
  return &pInst->axMethods[iMethod];
}

// A transaction released unsent has no request: "any other method" hears its end.
int MethodOf(const IFX_SIP_Txn* pTxn) {
  const x_IFX_SIP_Message* pRequest = IFX_SIP_TxnGetRequest(pTxn);
  return pRequest != nullptr ? IFX_SIP_MsgGetMethodNumber(pRequest)
                             : static_cast<int>(IFX_SIP_METHOD_OTHER);
}

// Below this many free timer slots (the reserve and as much again for the
// transactions already under way) a new request is turned away.
constexpr T_Qor_UInt32 kAdmitAbove = 2 * kIfxSipTimerReserve;
// Answered transactions hold no timer slot of their own while they linger,
// so their number is bounded apart: a flood is turned away at this many
// live at once (unless the configuration sets another bound).
constexpr T_Qor_UInt32 kMostLiveTransactions = 2 * kIfxSipTimerSlots;
constexpr uint32_t kRetryAfterSeconds = 5;
// Turning a flood away is bounded too: beyond this many 503s a second the
// rest is dropped unanswered (a UDP sender retransmits, a TCP one waits).
// A refusal costs the SIP thread a small share of a millisecond, while a
// request left unanswered comes back up to ten times over UDP: the bound
// stands well above the calls a line is ever offered.
constexpr uint32_t kBusyAnswersPerSecond = 5000;

struct BusyBudget {
  uint64_t uiSecond = 0;
  uint32_t uiSpent = 0;
};

// Whether one more 503 fits this second's budget.
bool SpendBusyAnswer(BusyBudget& budget) {
  T_Qor_UInt64 uiNowMs = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&uiNowMs);
  if (uiNowMs / 1000 != budget.uiSecond) budget = {uiNowMs / 1000, 0};
  return budget.uiSpent++ < kBusyAnswersPerSecond;
}

T_Qor_UInt32 MostLiveTransactions(const x_IFX_SIP_Instance* pInst) {
  const T_Qor_UInt32 uiBound = pInst->xConfig.uiMostLiveTransactions;
  return uiBound != 0 ? uiBound : kMostLiveTransactions;
}

// What the kit itself cannot take: a new request while the timer table is
// nearly full or the layer holds its most live transactions, and a new
// call while the interface is behind its queue (it would be set up after
// its sender gave up on it, and drown the calls already carried). A call's
// set-up is the costly work a peer opens; other requests (a burst of
// MESSAGEs as a line signs in, OPTIONS) are served however long they
// waited. A CANCEL of a call still ringing is part of that call's work,
// not new work: it always gets its 200, and the call its 487.
bool BeyondTheKit(const x_IFX_SIP_Instance* pInst, const x_IFX_SIP_Message* pRequest) {
  const bool bFull = IFX_SIP_FreeTimerSlots() < kAdmitAbove ||
                     IFX_SIP_TxnLayerCount(pInst->pTxnLayer) >= MostLiveTransactions(pInst);
  return (bFull && !IFX_SIP_TxnLayerCancelsLiveInvite(pInst->pTxnLayer, pRequest)) ||
         (IFX_SIP_IntakeBehind(pInst, pInst->xDispatchPeer.ucInterface) &&
          IFX_SIP_MsgOpensCall(pRequest));
}

// A request beyond the kit is answered 503 with a Retry-After, without a
// server transaction, so that the sender backs off and shedding load holds
// no timer; so is one the core turns away (a call beyond what it can
// carry, a stranger on a line that takes requests from its proxy alone),
// with the core's answer. A request both take goes on.
int Admit(void*, x_IFX_SIP_Message* pRequest, const x_IFX_SIP_Peer& xSender,
          uint32_t* puiRetryAfter) {
  static BusyBudget s_budget;  // the SIP thread's alone
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  if (pInst == nullptr) return 0;
  int iCode = 0;
  if (BeyondTheKit(pInst, pRequest)) {
    *puiRetryAfter = kRetryAfterSeconds;
    iCode = 503;
  } else if (pInst->pfnAdmit != nullptr) {
    // The core's word may need the ServiceManager mutex (which line the
    // sender belongs to): asked without the kit mutex, as every core callback.
    iCode = IFX_SIP_CallCore(pInst, 0, [&] {
      return pInst->pfnAdmit(pRequest, &xSender, puiRetryAfter, pInst->pAdmitData);
    });
  }
  if (iCode == 0) return 0;
  return SpendBusyAnswer(s_budget) ? iCode : -1;
}

// What a callback learns of a transaction.
x_IFX_SIP_Transaction TransactionOf(IFX_SIP_Txn* pTxn, const x_IFX_SIP_Peer& xPeer) {
  return {0,
          const_cast<x_IFX_SIP_Message*>(IFX_SIP_TxnGetRequest(pTxn)),
          xPeer,
          -1,
          IFX_SIP_TxnGetAppData(pTxn),
          pTxn,
          IFX_SIP_TxnGetId(pTxn),
          0,
          0};
}

bool Unanswered(const IFX_SIP_Txn* pTxn) {
  IFX_SIP_TxnState eState = IFX_SIP_TxnGetState(pTxn);
  return eState == IFX_SIP_TXN_TRYING || eState == IFX_SIP_TXN_PROCEEDING;
}

// The core either answers within its callback or keeps the server
// transaction (bKeep) to answer it later by id. A request neither answered
// nor kept is refused here, 501 for a method the core does not serve; the
// transaction then goes back to the kit, which absorbs retransmissions and
// frees it when it ends.
int OnRequest(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn, void* pDialog, void**) {
  if (IFX_SIP_SubscTakeRequest(pMsg, pTxn, pDialog) ||
      IFX_SIP_CcTakeRequest(pMsg, pTxn, pDialog))
    return 0;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  void* pData = nullptr;
  const x_IFX_SIP_MethodCallbacks* pSet = SetOf(pInst, IFX_SIP_MsgGetMethodNumber(pMsg), &pData);
  bool bServed = pSet != nullptr && pSet->pfnRequest != nullptr;
  uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  x_IFX_SIP_Transaction xTrans{
      0,     pMsg, pInst->xDispatchPeer,       pInst->iDispatchSocket, nullptr, pTxn,
      uiTxn, 0,    IFX_SIP_CcDialogId(pDialog)};
  if (pTxn != nullptr) IFX_SIP_TxnSetCoreOwned(pTxn, true);
  if (bServed) IFX_SIP_CallCore(pInst, uiTxn, [&] { return pSet->pfnRequest(&xTrans, pData); });
  pTxn = IFX_SIP_TxnFindById(pInst->pTxnLayer, uiTxn);
  if (pTxn == nullptr) return 0;  // the ACK of a 2xx has none; or another thread released it
  if (xTrans.bKeep && IFX_SIP_TxnIsCoreOwned(pTxn)) {
    IFX_SIP_TxnSetAppData(pTxn, xTrans.pAppData);
    return 0;
  }
  IFX_SIP_TxnSetCoreOwned(pTxn, false);
  if (Unanswered(pTxn)) IFX_SIP_TxnRespondWithCode(pTxn, bServed ? 500 : 501);
  IFX_SIP_TxnRelease(&pTxn);
  return 0;
}

// A transaction of IFX_SIP_SendRequest is released once it has reported its
// outcome (it still finishes its work and frees itself); one the core owns
// stays until the core releases it.
void ReleaseIfKits(x_IFX_SIP_Instance* pInst, uint32_t uiTxn) {
  IFX_SIP_Txn* pTxn = IFX_SIP_TxnFindById(pInst->pTxnLayer, uiTxn);
  if (pTxn != nullptr && !IFX_SIP_TxnIsCoreOwned(pTxn)) IFX_SIP_TxnRelease(&pTxn);
}

int OnResponse(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn, void*) {
  if (IFX_SIP_TxnIsCallOwned(pTxn)) return IFX_SIP_CcOnResponse(pMsg, pTxn);
  if (IFX_SIP_TxnIsSubscOwned(pTxn)) return IFX_SIP_SubscOnResponse(pMsg, pTxn);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  void* pData = nullptr;
  const x_IFX_SIP_MethodCallbacks* pSet = SetOf(pInst, MethodOf(pTxn), &pData);
  x_IFX_SIP_Transaction xTrans = TransactionOf(pTxn, pInst->xDispatchPeer);
  int iResult = 0;
  if (pSet != nullptr && pSet->pfnResponse != nullptr)
    iResult = IFX_SIP_CallCore(pInst, xTrans.uiTxn,
                               [&] { return pSet->pfnResponse(pMsg, &xTrans, pData); });
  if (IFX_SIP_MsgGetStatusCode(pMsg) >= 200) ReleaseIfKits(pInst, xTrans.uiTxn);
  return iResult;
}

int OnOver(IFX_SIP_Txn* pTxn);

// With another located address left, the kit moves on by itself: the core
// hears only how the transaction finally ended.
int OnError(int iErrorType, IFX_SIP_Txn* pTxn, void*) {
  if (iErrorType == IFX_SIP_TXN_ERR_OVER) return OnOver(pTxn);
  if (iErrorType == IFX_SIP_TXN_ERR_ADDRESS && IFX_SIP_TxnSendToNextAddr(pTxn) == 0) return 0;
  if (IFX_SIP_TxnIsCallOwned(pTxn)) return IFX_SIP_CcOnError(iErrorType, pTxn);
  if (IFX_SIP_TxnIsSubscOwned(pTxn)) return IFX_SIP_SubscOnError(iErrorType, pTxn);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  void* pData = nullptr;
  const x_IFX_SIP_MethodCallbacks* pSet = SetOf(pInst, MethodOf(pTxn), &pData);
  x_IFX_SIP_Transaction xTrans = TransactionOf(pTxn, {});
  int iResult = 0;
  if (pSet != nullptr && pSet->pfnTransError != nullptr)
    iResult = IFX_SIP_CallCore(pInst, xTrans.uiTxn,
                               [&] { return pSet->pfnTransError(&xTrans, iErrorType, pData); });
  ReleaseIfKits(pInst, xTrans.uiTxn);
  return iResult;
}

// A transaction whose last timer ended while still held. Calls and
// subscriptions let go of theirs themselves (a call keeps the ACK of a
// 2xx, ended, for the 2xx's repetitions). The core hears that one of its
// own is over, and the kit lets go of it whatever the core did: a kept
// request answered long ago must not stay for the rest of the process.
int OnOver(IFX_SIP_Txn* pTxn) {
  if (IFX_SIP_TxnIsCallOwned(pTxn) || IFX_SIP_TxnIsSubscOwned(pTxn)) return 0;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  void* pData = nullptr;
  const x_IFX_SIP_MethodCallbacks* pSet = SetOf(pInst, MethodOf(pTxn), &pData);
  x_IFX_SIP_Transaction xTrans = TransactionOf(pTxn, {});
  if (pSet != nullptr && pSet->pfnTransError != nullptr)
    IFX_SIP_CallCore(pInst, xTrans.uiTxn, [&] {
      return pSet->pfnTransError(&xTrans, IFX_SIP_TRANS_ERR_OVER, pData);
    });
  pTxn = IFX_SIP_TxnFindById(pInst->pTxnLayer, xTrans.uiTxn);
  if (pTxn == nullptr) return 0;
  IFX_SIP_TxnSetCoreOwned(pTxn, false);
  IFX_SIP_TxnRelease(&pTxn);
  return 0;
}

int OnEncode(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn, void*) {
  if (IFX_SIP_TxnIsCallOwned(pTxn)) return IFX_SIP_CcOnEncode(pMsg, pTxn);
  if (IFX_SIP_TxnIsSubscOwned(pTxn)) return IFX_SIP_SubscOnEncode(pMsg, pTxn);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  void* pData = nullptr;
  const x_IFX_SIP_MethodCallbacks* pSet = SetOf(pInst, MethodOf(pTxn), &pData);
  if (pSet == nullptr || pSet->pfnEncode == nullptr) return 0;
  x_IFX_SIP_Transaction xTrans = TransactionOf(pTxn, {});
  return IFX_SIP_CallCore(pInst, xTrans.uiTxn,
                          [&] { return pSet->pfnEncode(pMsg, &xTrans, pData); });
}

}  // namespace

void IFX_SIP_TimeoutDeliver(const uint8_t* pPayload, uint16_t usLength) {
  uintptr_t uiCookie = 0;
  if (usLength != sizeof uiCookie) return;
  std::memcpy(&uiCookie, pPayload, sizeof uiCookie);
  OnTimer(reinterpret_cast<void*>(uiCookie));
}

int IFX_SIP_StackTxnStart(x_IFX_SIP_Instance* pInst) {
  const x_IFX_SIP_StackConfig& xConfig = pInst->xConfig;
  IFX_SIP_TxnEnv xEnv{nullptr,   StartTimer, StopTimer,
                      Send,      Random,     LocalAddr,
                      Resolve,   IFX_SIP_CcFindDialog,
                      xConfig.ucSigComp != 0 ? IFX_SIP_SigCompCompress : nullptr,
                      Admit,     NowMs};
  IFX_SIP_TxnConfig xTxnConfig{xConfig.usT1, IFX_SIP_TxnTimeoutMs(xConfig), xConfig.iUdpSizeLimit,
                               xConfig.acUserAgent};
  if (IFX_SIP_TxnLayerCreate(&xEnv, &xTxnConfig, &pInst->pTxnLayer) != 0) return -1;
  IFX_SIP_CcStart();
  IFX_SIP_SubscStart();
  IFX_SIP_MethodCallbacks xBridge{OnRequest, OnResponse, OnError, OnEncode, nullptr};
  for (int iMethod = 1; iMethod <= IFX_SIP_METHOD_OTHER; ++iMethod)
    IFX_SIP_TxnLayerSetCallbacks(pInst->pTxnLayer, iMethod, &xBridge);
  return 0;
}

void IFX_SIP_StackTxnStop(x_IFX_SIP_Instance* pInst) {
  IFX_SIP_SubscStop();
  IFX_SIP_CcStop();
  IFX_SIP_TxnLayerDestroy(&pInst->pTxnLayer);
}

bool IFX_SIP_TxnIsPinned(const x_IFX_SIP_Instance* pInst, uint32_t uiTxn) {
  for (uint32_t uiSlot : pInst->auiPinned)
    if (uiSlot == uiTxn) return true;
  return false;
}

void IFX_SIP_StackTxnReceive(x_IFX_SIP_Instance* pInst, x_IFX_SIP_Message* pMsg,
                             const x_IFX_SIP_Peer& xPeer, int32_t iSocket) {
  pInst->xDispatchPeer = xPeer;
  pInst->iDispatchSocket = iSocket;
  IFX_SIP_TxnLayerReceiveMessage(pInst->pTxnLayer, xPeer.ucInterface, &xPeer, pMsg);
}

void IFX_SIP_StackTxnRefuse(x_IFX_SIP_Instance* pInst, const char* pBytes, uint32_t uiLength,
                            const x_IFX_SIP_Peer& xPeer, int32_t iSocket) {
  pInst->xDispatchPeer = xPeer;
  pInst->iDispatchSocket = iSocket;
  IFX_SIP_TxnLayerRefuse(pInst->pTxnLayer, xPeer.ucInterface, &xPeer, pBytes, uiLength);
}

void IFX_SIP_StackTxnRefuseTooLarge(x_IFX_SIP_Instance* pInst, const char* pHead,
                                    uint32_t uiLength, const x_IFX_SIP_Peer& xPeer,
                                    int32_t iSocket) {
  pInst->xDispatchPeer = xPeer;
  pInst->iDispatchSocket = iSocket;
  IFX_SIP_TxnLayerRefuseTooLarge(pInst->pTxnLayer, xPeer.ucInterface, &xPeer, pHead, uiLength);
}

int IFX_SIP_SendRequest(uint8_t ucInstance, x_IFX_SIP_Message* pRequest, uint8_t ucInterface,
                        const x_IFX_SIP_Peer* pNextHop) {
  if (pRequest == nullptr) return -1;
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  IFX_SIP_Txn* pTxn = nullptr;
  x_IFX_SIP_Message* pCopy = nullptr;
  int iSent = pInst != nullptr && pInst->bRunning && pInst->pTxnLayer != nullptr &&
                      IFX_SIP_MsgCopy(pRequest, &pCopy) == 0 &&
                      IFX_SIP_TxnCreate(pInst->pTxnLayer, nullptr, &pTxn) == 0
                  ? 0
                  : -1;
  if (iSent == 0) {
    IFX_SIP_TxnBind(pTxn, ucInstance, ucInterface, 0);
    iSent = pNextHop == nullptr || IFX_SIP_TxnSetNextHop(pTxn, pNextHop->acAddress, 0,
                                                         pNextHop->usPort,
                                                         pNextHop->ucTransport) == 0
                ? IFX_SIP_TxnSendRequest(pTxn, pCopy)
                : -1;
    if (iSent != 0) IFX_SIP_TxnRelease(&pTxn);
  }
  if (iSent != 0) IFX_SIP_MsgRelease(&pCopy);
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  return iSent == IFX_SIP_TXN_NO_TIMER ? IFX_SIP_ERR_NO_TIMER : iSent;
}
