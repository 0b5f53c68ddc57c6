// Call control records: the calls of the instance by id, their dialogs and
// timers, the reports into the core without the kit mutex, and the bridge's
// entry points for everything that belongs to a call.
#include <strings.h>

#include <cstring>

#include "ifx_sip_cc_private.h"
#include "qor_memory.h"

namespace {

// Transactions of calls carry this binding flag, beside the core's own.
constexpr uint32_t kIfxSipTxnCallOwned = 0x40000000u;

// The state shared by every call, used with the kit mutex held. The table owns the records:
// IfxSipCcNew puts them in and IfxSipCcFree takes them out and deletes them. Ids count up from 1
// because 0 names no call.
struct CcState {
  std::map<x_IFX_SIP_CallId, IfxSipCcCall*> calls;
  x_IFX_SIP_CallId uiNextId = 1;
  IFX_SIP_DialogSet* pDialogs = nullptr;
};
CcState g_cc;

// The timer parameter is a cookie: call id, generation and slot.
uintptr_t TimerCookie(x_IFX_SIP_CallId uiCall, IfxSipCcTimer eTimer, uint8_t ucGeneration) {
  // Bits 0 to 2 hold the slot, bits 3 to 7 the generation, and the call id starts at bit 8. Call
  // 5, generation 2, slot 1 gives 1280 + 16 + 1 = 1297. OnTimer takes the value apart the same
  // way, so both must change together.
  return (static_cast<uintptr_t>(uiCall) << 8) |
         (static_cast<uintptr_t>(ucGeneration & 0x1F) << 3) | static_cast<uintptr_t>(eTimer);
}

// Carrying an id instead of a pointer lets a timer that fires after its call is gone find nothing,
// where a pointer would lead to a deleted record.
void OnTimer(void* pParameter) {
  const uintptr_t uiCookie = reinterpret_cast<uintptr_t>(pParameter);
  IfxSipCcCall* pCall = IfxSipCcFind(static_cast<x_IFX_SIP_CallId>(uiCookie >> 8));
  const IfxSipCcTimer eTimer = static_cast<IfxSipCcTimer>(uiCookie & 7);
  // Three bits can hold values up to 7, so the slot is checked before it indexes the timers.
  if (pCall == nullptr || eTimer >= CC_TIMER_COUNT) return;
  IfxSipCcTimerSlot& slot = pCall->timers[eTimer];
  // An expiry already under way when its slot was stopped or armed again must do nothing. If call
  // 5 armed slot 1 anew, generation 2 became 3 and the expected cookie is 1305, so the late 1297
  // is dropped.
  if (!slot.bArmed || TimerCookie(pCall->uiId, eTimer, slot.ucGeneration) != uiCookie) return;
  // Cleared before the handler runs, so that the handler can arm the same slot again and nothing
  // tries to stop a timer that has already fired.
  slot.bArmed = false;
  if (eTimer == CC_TIMER_SESSION)
    IfxSipCcOnSessionTimer(pCall);
  else
    IfxSipCcOnRetransmitTimer(pCall, eTimer);
}

// Transactions carry the call's id as their application data, put there by IfxSipCcOwn. A
// transaction may outlive its call, and its id then simply finds no record.
x_IFX_SIP_CallId CallIdOf(const IFX_SIP_Txn* pTxn) {
  return static_cast<x_IFX_SIP_CallId>(reinterpret_cast<uintptr_t>(IFX_SIP_TxnGetAppData(pTxn)));
}

}  // namespace

// Takes an id, so a transaction that has already gone is passed over. One pinned by a running
// report into the core is only detached, because the code that made the report still works with
// it.
void IfxSipCcRelease(uint32_t uiTxn) {
  IFX_SIP_Txn* pTxn = IFX_SIP_TxnFindById(IfxSipCcLayer(), uiTxn);
  if (pTxn == nullptr) return;
  if (IFX_SIP_TxnIsPinned(IFX_SIP_Instance(0), uiTxn))
    IFX_SIP_TxnDetach(pTxn);
  else
    IFX_SIP_TxnRelease(&pTxn);
}

// The pointer holds only while the kit mutex is held. After anything that calls into the core,
// look the call up again by id, since it may have been released meanwhile.
IfxSipCcCall* IfxSipCcFind(x_IFX_SIP_CallId uiCall) {
  auto it = g_cc.calls.find(uiCall);
  return it == g_cc.calls.end() ? nullptr : it->second;
}

IfxSipCcCall* IfxSipCcNew(void* pAppData) {
  IfxSipCcCall* pCall = new IfxSipCcCall();
  pCall->uiId = g_cc.uiNextId++;
  pCall->pAppData = pAppData;
  g_cc.calls[pCall->uiId] = pCall;
  return pCall;
}

// The call leaves the table first: what follows may call into the core
// (the encoding of a last answer), and no other thread must find it then.
// A received INVITE the core let go unanswered still gets a final answer,
// as every kept request does; otherwise its repetitions would make new calls.
// What else the call holds in the kit goes: timers, dialog, transactions
// (they finish their work alone; an INVITE still unanswered is cancelled).
void IfxSipCcFree(IfxSipCcCall* pCall) {
  g_cc.calls.erase(pCall->uiId);
  // CC_TIMER_COUNT bounds every slot; disarming an idle one does nothing.
  for (int n = 0; n < CC_TIMER_COUNT; ++n) IfxSipCcDisarm(pCall, static_cast<IfxSipCcTimer>(n));
  IFX_SIP_Txn* pInvite =
      pCall->bIncoming ? IFX_SIP_TxnFindById(IfxSipCcLayer(), pCall->uiInviteTxn) : nullptr;
  // In this state the received INVITE has had no final answer yet. The encoding of the 500 finds
  // no call any more, so IFX_SIP_CcOnEncode lets it pass without asking the core.
  if (pInvite != nullptr && (IFX_SIP_TxnGetState(pInvite) == IFX_SIP_TXN_PROCEEDING))
    IFX_SIP_TxnRespondWithCode(pInvite, 500);
  // When IfxSipCcAbandon returns true the INVITE's transaction is not released here: its later
  // responses and errors arrive with an id that finds no call and go to the handlers for abandoned
  // calls.
  if (!IfxSipCcAbandon(pCall)) IfxSipCcRelease(pCall->uiInviteTxn);
  IfxSipCcRelease(pCall->uiClientInviteTxn);
  // Both fields can name the same transaction. Without this test an INVITE just left to
  // IfxSipCcAbandon would be released after all.
  if (pCall->uiAckTxn != pCall->uiInviteTxn) IfxSipCcRelease(pCall->uiAckTxn);
  IfxSipCcForgetAcks(pCall);
  for (auto& entry : pCall->serverTxns) IfxSipCcRelease(entry.second);
  IFX_SIP_DialogDestroy(&pCall->pDialog);
  IFX_SIP_MsgRelease(&pCall->pInvite);
  delete pCall;
}

IFX_SIP_DialogSet* IfxSipCcDialogs() { return g_cc.pDialogs; }

// Call control works on the transaction layer of instance 0 alone; null when there is no such
// instance.
IFX_SIP_TxnLayer* IfxSipCcLayer() {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  return pInst != nullptr ? pInst->pTxnLayer : nullptr;
}

// T1 in milliseconds. A configured 0 counts as unset and gives 500, which makes a wait of 64 T1
// last 32 seconds.
uint32_t IfxSipCcT1() {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  return pInst != nullptr && pInst->xConfig.usT1 != 0 ? pInst->xConfig.usT1 : 500;
}

// Starts the slot afresh, replacing a timer still running in it. The generation moves on each time
// and wraps from 31 to 0, which sets the new cookie apart from that of the timer before. If the
// timer cannot be started the slot stays unarmed and the caller is not told.
void IfxSipCcArm(IfxSipCcCall* pCall, IfxSipCcTimer eTimer, uint32_t uiMs) {
  IfxSipCcDisarm(pCall, eTimer);
  IfxSipCcTimerSlot& slot = pCall->timers[eTimer];
  slot.ucGeneration = static_cast<uint8_t>((slot.ucGeneration + 1) & 0x1F);
  T_Qor_UInt16 usId = 0;
  slot.bArmed =
      IFX_SIP_StartTimer(
          uiMs, OnTimer,
          reinterpret_cast<void*>(TimerCookie(pCall->uiId, eTimer, slot.ucGeneration)), &usId) == 0;
  slot.usId = usId;
}

// May be called on any slot at any time. The generation stays as it is: the cleared flag alone
// turns away a late expiry until the next arming changes the cookie.
void IfxSipCcDisarm(IfxSipCcCall* pCall, IfxSipCcTimer eTimer) {
  IfxSipCcTimerSlot& slot = pCall->timers[eTimer];
  if (!slot.bArmed) return;
  slot.bArmed = false;
  IFX_SIP_StopTimer(slot.usId);
}

// Returns the core's own answer, or -1 when no callback is registered in the slot or the call has
// ended, so a caller cannot tell a refusal from a missing callback.
int IfxSipCcReport(x_IFX_SIP_CallId uiCall, int iSlot, void* pArg1, void* pArg2, void* pArg3,
                   uint32_t uiPinTxn) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  pfn_IFX_SIP_Event pfn = pInst != nullptr ? pInst->xCall.apfn[iSlot] : nullptr;
  if (pfn == nullptr || IfxSipCcFind(uiCall) == nullptr) return -1;
  // The core may release the call or start new operations from inside this callback. Callers must
  // not use a call pointer taken before it. The named transaction is pinned for as long as the
  // callback runs.
  return IFX_SIP_CallCore(pInst, uiPinTxn, [&] { return pfn(pArg1, pArg2, pArg3); });
}

void IfxSipCcEvent(x_IFX_SIP_CallId uiCall, int iEvent) {
  IfxSipCcCall* pCall = IfxSipCcFind(uiCall);
  if (pCall == nullptr) return;
  // The event code travels as the value of the first argument itself; it is not the address of
  // one.
  IfxSipCcReport(uiCall, 1, reinterpret_cast<void*>(static_cast<intptr_t>(iEvent)), pCall->pAppData,
                 nullptr);
}

// Marks a transaction as the call's. The binding is read first so that its instance, interface and
// other flags are kept when the flag is added.
void IfxSipCcOwn(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn) {
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  IFX_SIP_TxnBind(pTxn, iInstance, iInterface, uiFlags | kIfxSipTxnCallOwned);
  IFX_SIP_TxnSetAppData(pTxn, reinterpret_cast<void*>(static_cast<uintptr_t>(pCall->uiId)));
}

// Joins the core's headers and body with what the kit must decide. pKit is consumed: it is
// released, or handed back itself when there is no pCore. pCore is only read. A null result means
// failure, with nothing left for the caller to release.
x_IFX_SIP_Message* IfxSipCcCombine(x_IFX_SIP_Message* pKit, const x_IFX_SIP_Message* pCore) {
  static const int32_t kKitHeaders[] = {
      IFX_SIP_HDR_VIA,  IFX_SIP_HDR_FROM,         IFX_SIP_HDR_TO,    IFX_SIP_HDR_CALL_ID,
      IFX_SIP_HDR_CSEQ, IFX_SIP_HDR_MAX_FORWARDS, IFX_SIP_HDR_ROUTE, IFX_SIP_HDR_RECORD_ROUTE};
  if (pKit == nullptr || pCore == nullptr) return pKit;
  x_IFX_SIP_Message* pOut = nullptr;
  char acUri[IFX_SIP_MAX_MESSAGE / 8] = {};
  // The core's message is the base, and the listed headers come from the kit's, so the core cannot
  // upset the dialog's addresses, route or numbering. Other headers of pKit are dropped once pCore
  // is given.
  bool ok = IFX_SIP_MsgCopy(pCore, &pOut) == 0 &&
            IFX_SIP_MsgTakeHeaders(pOut, pKit, kKitHeaders,
                                   sizeof kKitHeaders / sizeof kKitHeaders[0]) == 0;
  // The start line is the kit's as well: method and Request-URI of a request, code and reason of a
  // response, whatever the core's message says.
  if (ok && IFX_SIP_MsgGetKind(pKit) == IFX_SIP_MSG_REQUEST)
    ok = IFX_SIP_MsgGetRequestUri(pKit, acUri, sizeof acUri) == 0 &&
         IFX_SIP_MsgSetMethod(pOut, IFX_SIP_MsgGetMethod(pKit)) == 0 &&
         IFX_SIP_MsgSetRequestUri(pOut, acUri) == 0;
  else if (ok)
    ok = IFX_SIP_MsgSetStatusCode(pOut, IFX_SIP_MsgGetStatusCode(pKit)) == 0 &&
         IFX_SIP_MsgSetReasonPhrase(pOut, IFX_SIP_MsgGetReasonPhrase(pKit)) == 0;
  IFX_SIP_MsgRelease(&pKit);
  if (!ok) IFX_SIP_MsgRelease(&pOut);
  return pOut;
}

int IfxSipCcAddContact(const IfxSipCcCall* pCall, x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  // A Contact given by the core is kept.
  if (IFX_SIP_HeaderCount(pMsg, IFX_SIP_HDR_CONTACT) > 0) return 0;
  if (pInst == nullptr) return -1;
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[pCall->ucInterface];
  // A colon in the local address marks it as IPv6. It then needs square brackets, or the port
  // after it could not be told from the address.
  const bool bIpv6 = std::strchr(xIf.acLocal, ':') != nullptr;
  std::string sContact = std::string("<sip:") + (bIpv6 ? "[" : "") + xIf.acLocal +
                         (bIpv6 ? "]" : "") + ":" + std::to_string(xIf.usPort) + ">";
  x_IFX_SIP_Header xHeader{};
  return IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_CONTACT, sContact.c_str(), &xHeader);
}

// Gives 0 when the CSeq cannot be read.
uint32_t IfxSipCcCSeqOf(const x_IFX_SIP_Message* pMsg) {
  uint32_t uiNumber = 0;
  uint8_t ucMethod = 0;
  return IFX_SIP_GetCSeq(pMsg, &uiNumber, &ucMethod) == 0 ? uiNumber : 0;
}

// Looks through every header of that kind, counted from 1, and compares whole tokens without
// regard to case. "100rel, timer" yields the tokens 100rel and timer; a longer word that merely
// contains the option does not match. A header that cannot be read is passed over.
bool IfxSipCcHasOption(const x_IFX_SIP_Message* pMsg, int32_t iId, const char* pcOption) {
  for (uint32_t n = 1; n <= IFX_SIP_HeaderCount(pMsg, iId); ++n) {
    x_IFX_SIP_Header xHeader{};
    char acValue[256] = {};
    if (IFX_SIP_GetHeader(pMsg, iId, n, &xHeader) != 0 ||
        IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) != 0)
      continue;
    for (char* pcTok = std::strtok(acValue, ", \t"); pcTok != nullptr;
         pcTok = std::strtok(nullptr, ", \t"))
      if (strcasecmp(pcTok, pcOption) == 0) return true;
  }
  return false;
}

// ---- The bridge's entry points ----------------------------------------------------

void IFX_SIP_CcStart() {
  // Starting again keeps the dialog set already there.
  if (g_cc.pDialogs == nullptr) IFX_SIP_DialogSetCreate(&g_cc.pDialogs);
}

void IFX_SIP_CcStop() {
  while (!g_cc.calls.empty()) IfxSipCcFree(g_cc.calls.begin()->second);
  // The calls go first, since freeing them can still abandon INVITEs and destroys their dialogs.
  // The abandoned ones are forgotten next, and the dialog set goes last.
  IfxSipCcForgetAbandoned();
  IFX_SIP_DialogSetDestroy(&g_cc.pDialogs);
}

bool IFX_SIP_TxnIsCallOwned(const IFX_SIP_Txn* pTxn) {
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  return pTxn != nullptr && (uiFlags & kIfxSipTxnCallOwned) != 0;
}

void* IFX_SIP_CcFindDialog(void*, const x_IFX_SIP_Message* pRequest) {
  return IFX_SIP_DialogFind(g_cc.pDialogs, pRequest);
}

bool IFX_SIP_CcTakeRequest(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn, void* pDialog) {
  return IfxSipCcOnRequest(pRequest, pTxn, static_cast<IFX_SIP_Dialog*>(pDialog));
}

int IFX_SIP_CcOnResponse(x_IFX_SIP_Message* pResponse, IFX_SIP_Txn* pTxn) {
  IfxSipCcCall* pCall = IfxSipCcFind(CallIdOf(pTxn));
  if (pCall != nullptr)
    IfxSipCcOnResponse(pCall, pTxn, pResponse);
  else
    IfxSipCcOnAbandonedResponse(pTxn, pResponse);
  return 0;
}

// A request that could not go, or got no answer: the call hears why. The
// transaction is the kit's; a re-INVITE of ours is no longer pending.
int IFX_SIP_CcOnError(int iErrorType, IFX_SIP_Txn* pTxn) {
  IfxSipCcCall* pCall = IfxSipCcFind(CallIdOf(pTxn));
  if (pCall == nullptr) {
    IfxSipCcOnAbandonedError(pTxn);
    return 0;
  }
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  // Cleared before the event is reported, because the core may act on the call from within that
  // report.
  if (uiTxn == pCall->uiClientInviteTxn) pCall->uiClientInviteTxn = 0;
  // An ACK that found no address fails unheard, as ACKs do; the next
  // repetition of its 2xx gets a new one.
  if (IfxSipCcOnAckLost(pCall, uiTxn)) return 0;
  // Any error other than address or transport is reported as a time-out.
  int iEvent = IFX_SIP_CC_EV_TIMEOUT;
  if (iErrorType == IFX_SIP_TXN_ERR_ADDRESS) iEvent = IFX_SIP_CC_EV_DNS;
  if (iErrorType == IFX_SIP_TXN_ERR_TRANSPORT) iEvent = IFX_SIP_CC_EV_TRANSPORT;
  IfxSipCcEvent(pCall->uiId, iEvent);
  return 0;
}

int IFX_SIP_CcOnEncode(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn) {
  IfxSipCcCall* pCall = IfxSipCcFind(CallIdOf(pTxn));
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  // A transaction finishing without its call, or a core without an encode callback, writes its
  // message unchanged.
  if (pCall == nullptr || pInst->xCall.apfn[2] == nullptr) return 0;
  // Read while the mutex is still held: during the callback another thread may release the call.
  void* pAppData = pCall->pAppData;
  return IFX_SIP_CallCore(pInst, IFX_SIP_TxnGetId(pTxn),
                          [&] { return pInst->xCall.apfn[2](pMsg, pAppData, nullptr); });
}

x_IFX_SIP_DialogId IFX_SIP_CcDialogId(void* pDialog) {
  return IFX_SIP_DialogGetId(static_cast<IFX_SIP_Dialog*>(pDialog));
}

// ---- Operations of the public header that touch only the record ------------------------

int IFX_SIP_CC_CallCreate(uint8_t ucInstance, void* pAppData, x_IFX_SIP_CallId* puiCall) {
  if (puiCall == nullptr) return -1;
  *puiCall = 0;
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  // Only a running instance gets a call. Otherwise the id stays 0, which the return below turns
  // into -1.
  if (pInst != nullptr && pInst->bRunning) *puiCall = IfxSipCcNew(pAppData)->uiId;
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  return *puiCall != 0 ? 0 : -1;
}

int IFX_SIP_CC_SetAppData(x_IFX_SIP_CallId uiCall, void* pAppData) {
  IfxSipCcOp call(uiCall);
  if (call.Get() == nullptr) return -1;
  call.Get()->pAppData = pAppData;
  return 0;
}

int IFX_SIP_CC_BindLine(x_IFX_SIP_CallId uiCall, uint8_t ucInstance, uint8_t ucInterface) {
  IfxSipCcOp call(uiCall);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  // The interface must exist and be in use, because IfxSipCcAddContact later reads its address and
  // port by this index.
  if (call.Get() == nullptr || pInst == nullptr || ucInterface >= pInst->ucInterfaceSlots ||
      !pInst->axInterfaces[ucInterface].bInUse)
    return -1;
  call.Get()->ucInterface = ucInterface;
  return 0;
}

int IFX_SIP_CC_GetBinding(x_IFX_SIP_CallId uiCall, uint8_t* pucInstance, uint8_t* pucInterface) {
  IfxSipCcOp call(uiCall);
  if (call.Get() == nullptr || pucInstance == nullptr || pucInterface == nullptr) return -1;
  *pucInstance = 0;
  *pucInterface = call.Get()->ucInterface;
  return 0;
}

int IFX_SIP_CC_SetNextHop(x_IFX_SIP_CallId uiCall, const char* pcAddress, uint16_t usLocalPort,
                          uint16_t usPort, uint8_t ucTransport) {
  IfxSipCcOp call(uiCall);
  IfxSipCcCall* pCall = call.Get();
  // An address that fills the whole buffer is refused too, since its terminating zero would not
  // fit. It is never cut short.
  if (pCall == nullptr || pcAddress == nullptr || *pcAddress == '\0' ||
      std::strlen(pcAddress) >= sizeof pCall->xNextHop.acAddress)
    return -1;
  Qor_StrCpy(pCall->xNextHop.acAddress, sizeof pCall->xNextHop.acAddress, pcAddress);
  pCall->xNextHop.usPort = usPort;
  pCall->xNextHop.ucTransport = ucTransport;
  pCall->usLocalPort = usLocalPort;
  pCall->bNextHopSet = true;
  return 0;
}

int IFX_SIP_CC_SetSessionTimer(x_IFX_SIP_CallId uiCall, uint32_t uiInterval, uint32_t uiMinSE,
                               uint8_t ucRefresher) {
  IfxSipCcOp call(uiCall);
  if (call.Get() == nullptr || ucRefresher > 3) return -1;
  IfxSipCcSession& session = call.Get()->session;
  // Refresher 3 clears: an interval of 1800 given with it is stored as 0, and a running session
  // timer stops at once. With 0 to 2 the values are only stored, and no timer is started here.
  const bool bClear = ucRefresher == 3;
  session.uiInterval = bClear ? 0 : uiInterval;
  session.uiMinSE = bClear ? 0 : uiMinSE;
  session.ucRefresher = bClear ? static_cast<uint8_t>(IFX_SIP_REFRESHER_NONE) : ucRefresher;
  if (bClear) IfxSipCcDisarm(call.Get(), CC_TIMER_SESSION);
  return 0;
}

int IFX_SIP_CC_ReleaseCall(x_IFX_SIP_CallId uiCall) {
  IfxSipCcOp call(uiCall);
  if (call.Get() == nullptr) return -1;
  // The record is deleted here, so the pointer held by the operation must not be used afterwards.
  IfxSipCcFree(call.Get());
  return 0;
}

int IFX_SIP_CC_GetDialog(x_IFX_SIP_CallId uiCall, x_IFX_SIP_DialogId* puiDialog) {
  IfxSipCcOp call(uiCall);
  // Refused until the call has a dialog.
  if (call.Get() == nullptr || puiDialog == nullptr || call.Get()->pDialog == nullptr) return -1;
  *puiDialog = IFX_SIP_DialogGetId(call.Get()->pDialog);
  return 0;
}

int IFX_SIP_CC_GetDialogIds(x_IFX_SIP_DialogId uiDialog, char* pcCallId, uint32_t uiCallIdSize,
                            char* pcLocalTag, uint32_t uiLocalSize, char* pcRemoteTag,
                            uint32_t uiRemoteSize) {
  // Id 0 names no call, so this only takes the kit mutex, which keeps the dialog from going away
  // while its strings are copied.
  IfxSipCcOp lock(0);
  IFX_SIP_Dialog* pDialog = IFX_SIP_DialogFindById(g_cc.pDialogs, uiDialog);
  if (pDialog == nullptr || pcCallId == nullptr || pcLocalTag == nullptr || pcRemoteTag == nullptr)
    return -1;
  // All three lengths are checked before anything is copied, so the caller gets every string or
  // none. Each needs room for its terminating zero: a tag of 8 characters takes a buffer of 9.
  const bool bFits = std::strlen(IFX_SIP_DialogCallId(pDialog)) < uiCallIdSize &&
                     std::strlen(IFX_SIP_DialogLocalTag(pDialog)) < uiLocalSize &&
                     std::strlen(IFX_SIP_DialogRemoteTag(pDialog)) < uiRemoteSize;
  if (!bFits) return -1;
  Qor_StrCpy(pcCallId, uiCallIdSize, IFX_SIP_DialogCallId(pDialog));
  Qor_StrCpy(pcLocalTag, uiLocalSize, IFX_SIP_DialogLocalTag(pDialog));
  Qor_StrCpy(pcRemoteTag, uiRemoteSize, IFX_SIP_DialogRemoteTag(pDialog));
  return 0;
}

uint8_t IFX_SIP_CC_IsReliable(const x_IFX_SIP_Message* pResponse) {
  uint32_t uiRSeq = 0;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  // Both marks are needed: a 183 requiring 100rel but without a readable RSeq gives 0. A 100 is
  // never reliable.
  return pResponse != nullptr && iCode > 100 && iCode < 200 &&
                 IfxSipCcHasOption(pResponse, IFX_SIP_HDR_REQUIRE, "100rel") &&
                 IFX_SIP_GetRSeq(pResponse, &uiRSeq) == 0
             ? 1
             : 0;
}

int IFX_SIP_TransactionSendInDialog(x_IFX_SIP_TxnId uiTxn, const char* pcMethod,
                                    const x_IFX_SIP_Message* pMsg, x_IFX_SIP_DialogId uiDialog) {
  IfxSipCcOp lock(0);
  IFX_SIP_Dialog* pDialog = IFX_SIP_DialogFindById(g_cc.pDialogs, uiDialog);
  IFX_SIP_Txn* pTxn = IFX_SIP_TxnFindById(IfxSipCcLayer(), uiTxn);
  const uint8_t ucMethod = IFX_SIP_MethodNumber(pcMethod);
  // The transaction must be the core's own and not yet used. INVITE, ACK and CANCEL are refused
  // here; they go through the call's own operations, which keep its record in step.
  if (pDialog == nullptr || pTxn == nullptr || !IFX_SIP_TxnIsCoreOwned(pTxn) ||
      IFX_SIP_TxnGetState(pTxn) != IFX_SIP_TXN_IDLE || ucMethod == IFX_SIP_INVITE ||
      ucMethod == IFX_SIP_ACK || ucMethod == IFX_SIP_CANCEL)
    return -1;
  x_IFX_SIP_Message* pRequest = nullptr;
  if (IFX_SIP_DialogBuildRequest(pDialog, pcMethod, 0, &pRequest) != 0) return -1;
  // The built request is consumed here even on failure, so a null result leaves nothing to
  // release.
  pRequest = IfxSipCcCombine(pRequest, pMsg);
  if (pRequest == nullptr) return -1;
  // Once sent, the request belongs to the transaction. Only after a failure is it still ours to
  // release.
  if (IFX_SIP_TxnSendRequest(pTxn, pRequest) == 0) return 0;
  IFX_SIP_MsgRelease(&pRequest);
  return -1;
}
