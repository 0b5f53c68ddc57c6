// Subscription records: the subscriptions of the instance by id, their own
// dialogs, the reports into the core without the kit mutex, the sending and
// answering both sides share, and the bridge's entry points for everything
// that belongs to a subscription.
#include <cstring>

#include "ifx_sip_cc_private.h"
#include "ifx_sip_subsc_private.h"
#include "qor_memory.h"

namespace {

// Transactions of subscriptions carry this binding flag, beside the core's and the calls'.
constexpr uint32_t kIfxSipTxnSubscOwned = 0x20000000u;

// Records are owned by this map from IfxSipSubscNew until IfxSipSubscFree. Ids start at 1 because
// 0 stands for no subscription. pDialogs holds only the subscriptions' own dialogs; a REFER sent
// in a call uses call control's set instead.
struct SubscState {
  std::map<x_IFX_SIP_SubscId, IfxSipSubsc*> subscs;
  x_IFX_SIP_SubscId uiNextId = 1;
  IFX_SIP_DialogSet* pDialogs = nullptr;
};
SubscState g_subsc;

// The transaction's app data holds the subscription's id as a pointer-sized number, not the
// record's address. A transaction may outlive its record, and the id then simply finds nothing.
x_IFX_SIP_SubscId SubscIdOf(const IFX_SIP_Txn* pTxn) {
  return static_cast<x_IFX_SIP_SubscId>(reinterpret_cast<uintptr_t>(IFX_SIP_TxnGetAppData(pTxn)));
}

IFX_SIP_TxnLayer* Layer() {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  return pInst != nullptr ? pInst->pTxnLayer : nullptr;
}

// Marks a transaction we send as the subscriptions' and ties it to the record. The flag is what
// IFX_SIP_TxnIsSubscOwned tests, and the app data is what OwnerOf reads when a response or an
// error comes back.
void Own(IfxSipSubsc* pSubsc, IFX_SIP_Txn* pTxn) {
  IFX_SIP_TxnBind(pTxn, 0, pSubsc->ucInterface, kIfxSipTxnSubscOwned);
  IFX_SIP_TxnSetAppData(pTxn, IfxSipSubscAsPointer(pSubsc->uiId));
}

// A kept server transaction of a subscription that goes: its request still
// gets a final answer.
void ReleaseServer(uint32_t uiTxn) {
  IFX_SIP_Txn* pTxn = IfxSipSubscTxn(uiTxn);
  if (pTxn == nullptr) return;
  const IFX_SIP_TxnState eState = IFX_SIP_TxnGetState(pTxn);
  // Only these two states still lack a final answer. A transaction already answered is just let
  // go, so it gets no second one.
  if (eState == IFX_SIP_TXN_TRYING || eState == IFX_SIP_TXN_PROCEEDING)
    IFX_SIP_TxnRespondWithCode(pTxn, 500);
  IfxSipSubscLetGo(uiTxn);
}

bool SubscribeOrRefer(uint8_t ucMethod) {
  return ucMethod == IFX_SIP_SUBSCRIBE || ucMethod == IFX_SIP_REFER;
}

// The bound is inclusive, since IFX_SIP_PKG_OTHER is itself a valid package with its own set.
bool AnySetRegistered() {
  for (uint8_t ucPackage = 0; ucPackage <= IFX_SIP_PKG_OTHER; ++ucPackage)
    if (IfxSipSubscSet(ucPackage) != nullptr) return true;
  return false;
}

// The subscription of a transaction, which it still owns; null when gone.
IfxSipSubsc* OwnerOf(IFX_SIP_Txn* pTxn) { return IfxSipSubscFind(SubscIdOf(pTxn)); }


}  // namespace

// ---- Records ----------------------------------------------------------------------------

IfxSipSubsc* IfxSipSubscFind(x_IFX_SIP_SubscId uiSubsc) {
  // Gives null for an id that was never issued or whose record was freed. Code that has called
  // into the core must look the id up again, because the core may have removed the subscription
  // meanwhile.
  auto it = g_subsc.subscs.find(uiSubsc);
  return it == g_subsc.subscs.end() ? nullptr : it->second;
}

const std::map<x_IFX_SIP_SubscId, IfxSipSubsc*>& IfxSipSubscAll() { return g_subsc.subscs; }

IfxSipSubsc* IfxSipSubscNew(void* pAppData, uint8_t ucPackage) {
  IfxSipSubsc* pSubsc = new IfxSipSubsc();
  // Ids count upwards and are not handed back when a record goes, so an old id does not land on
  // the next subscription created.
  pSubsc->uiId = g_subsc.uiNextId++;
  pSubsc->pAppData = pAppData;
  pSubsc->ucPackage = ucPackage;
  g_subsc.subscs[pSubsc->uiId] = pSubsc;
  return pSubsc;
}

// Ends the record and all it holds: unanswered requests of the peer get 500, then its own dialog
// and kept request go. A call's dialog named by uiCallDialog is left alone, as it belongs to call
// control. Our own requests still under way are not touched; their results later find no owner.
void IfxSipSubscFree(IfxSipSubsc* pSubsc) {
  ReleaseServer(pSubsc->uiServerTxn);
  for (uint32_t uiTxn : pSubsc->notifyTxns) ReleaseServer(uiTxn);
  IFX_SIP_DialogDestroy(&pSubsc->pDialog);
  IFX_SIP_MsgRelease(&pSubsc->pRequest);
  g_subsc.subscs.erase(pSubsc->uiId);
  delete pSubsc;
}

IFX_SIP_DialogSet* IfxSipSubscDialogs() { return g_subsc.pDialogs; }

// Gives up the kit's hold on a transaction, named by id so that one already gone does no harm. A
// pinned transaction is in use by a core callback further up the stack (see uiPinTxn in
// IfxSipSubscReport), so it is only detached; releasing it there would pull it from under that
// caller.
void IfxSipSubscLetGo(uint32_t uiTxn) {
  IFX_SIP_Txn* pTxn = IfxSipSubscTxn(uiTxn);
  if (pTxn == nullptr) return;
  if (IFX_SIP_TxnIsPinned(IFX_SIP_Instance(0), uiTxn))
    IFX_SIP_TxnDetach(pTxn);
  else
    IFX_SIP_TxnRelease(&pTxn);
}

IFX_SIP_Txn* IfxSipSubscTxn(uint32_t uiTxn) {
  return uiTxn != 0 ? IFX_SIP_TxnFindById(Layer(), uiTxn) : nullptr;
}

IFX_SIP_Dialog* IfxSipSubscCallDialog(x_IFX_SIP_DialogId uiDialog) {
  return uiDialog != 0 ? IFX_SIP_DialogFindById(IfxSipCcDialogs(), uiDialog) : nullptr;
}

// A REFER in a call has only the call's dialog. When that call is gone the result is null, with no
// fallback to pDialog, so callers must check it.
IFX_SIP_Dialog* IfxSipSubscDialog(const IfxSipSubsc* pSubsc) {
  return pSubsc->uiCallDialog != 0 ? IfxSipSubscCallDialog(pSubsc->uiCallDialog)
                                   : pSubsc->pDialog;
}

// A set whose slots are all null counts as not registered. A non-null result promises one filled
// slot, not the one the caller wants, which still needs its own check.
const x_IFX_SIP_SubscCallbacks* IfxSipSubscSet(uint8_t ucPackage) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  if (pInst == nullptr || ucPackage > IFX_SIP_PKG_OTHER) return nullptr;
  const x_IFX_SIP_SubscCallbacks& xSet = pInst->axSubsc[ucPackage];
  for (pfn_IFX_SIP_Event pfn : xSet.apfn)
    if (pfn != nullptr) return &xSet;
  return nullptr;
}

// Calls one slot of the package's set with the kit mutex released. Returns the core's result, or
// -1 when the record, the set or the slot is missing, so an unhandled NOTIFY is treated like a
// refused one and answered 500. The record may be gone on return, so callers find it again by id.
// uiPinTxn names the transaction that must survive the call.
int IfxSipSubscReport(x_IFX_SIP_SubscId uiSubsc, int iSlot, void* pArg1, void* pArg2,
                      void* pArg3, uint32_t uiPinTxn) {
  IfxSipSubsc* pSubsc = IfxSipSubscFind(uiSubsc);
  const x_IFX_SIP_SubscCallbacks* pSet = pSubsc != nullptr ? IfxSipSubscSet(pSubsc->ucPackage) : nullptr;
  pfn_IFX_SIP_Event pfn = pSet != nullptr ? pSet->apfn[iSlot] : nullptr;
  if (pfn == nullptr) return -1;
  return IFX_SIP_CallCore(IFX_SIP_Instance(0), uiPinTxn, [&] { return pfn(pArg1, pArg2, pArg3); });
}

void* IfxSipSubscAsPointer(uint32_t uiValue) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(uiValue));
}

// ---- Sending and answering -------------------------------------------------------------------

int IfxSipSubscSend(IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pRequest, bool bInitial) {
  // On 0 the request has been handed to the transaction; on -1 it is still the caller's to
  // release, as SendOrRelease does.
  IFX_SIP_Txn* pTxn = nullptr;
  if (IFX_SIP_TxnCreate(Layer(), nullptr, &pTxn) != 0) return -1;
  Own(pSubsc, pTxn);
  const x_IFX_SIP_Peer& xHop = pSubsc->xNextHop;
  // The fixed next hop applies to initial requests only; one inside a dialog goes out without it.
  // If the hop cannot be set, the condition stops there and nothing is sent.
  if ((bInitial && pSubsc->bNextHopSet &&
       IFX_SIP_TxnSetNextHop(pTxn, xHop.acAddress, pSubsc->usLocalPort, xHop.usPort,
                             xHop.ucTransport) != 0) ||
      IFX_SIP_TxnSendRequest(pTxn, pRequest) != 0) {
    pTxn = IfxSipSubscTxn(IFX_SIP_TxnGetId(pTxn));
    if (pTxn != nullptr) IFX_SIP_TxnRelease(&pTxn);
    return -1;
  }
  return 0;
}

// For answers the kit gives by itself, such as 481 to a NOTIFY without a subscription: it responds
// and drops the transaction at once, so iCode should be final.
void IfxSipSubscAnswer(IFX_SIP_Txn* pTxn, int iCode) {
  if (pTxn == nullptr) return;
  IFX_SIP_TxnRespondWithCode(pTxn, iCode);
  IfxSipSubscLetGo(IFX_SIP_TxnGetId(pTxn));
}

// Answers a kept request with the core's code, reason and extra message. *puiTxn is both input and
// result: 180 leaves it set for a later final answer, while 200 or 486 sets it to 0. On -1 it
// stays as it was, so the request still counts as waiting.
int IfxSipSubscRespondTxn(IfxSipSubsc* pSubsc, uint32_t* puiTxn, int iCode, const char* pcReason,
                          const x_IFX_SIP_Message* pMsg) {
  IFX_SIP_Txn* pTxn = IfxSipSubscTxn(*puiTxn);
  x_IFX_SIP_Message* pResponse = nullptr;
  if (pTxn == nullptr || iCode < 100 || iCode > 699 ||
      IFX_SIP_TxnMakeResponse(pTxn, iCode, &pResponse) != 0)
    return -1;
  // RFC 3261 12.1.1: an answer that may make the dialog (to SUBSCRIBE, REFER
  // or the NOTIFY that came first) carries the request's Record-Route, so
  // that the peer's route set passes the same proxies.
  static const int32_t kRecordRoute[] = {IFX_SIP_HDR_RECORD_ROUTE};
  if (iCode > 100 && iCode < 300 &&
      IFX_SIP_MsgTakeHeaders(pResponse, IFX_SIP_TxnGetRequest(pTxn), kRecordRoute, 1) != 0)
    IFX_SIP_MsgRelease(&pResponse);
  pResponse = IfxSipCcCombine(pResponse, pMsg);
  // Contact goes only into answers below 300. It is added after the core's message is merged in,
  // so a Contact supplied by the core is kept.
  bool ok = pResponse != nullptr &&
            (pcReason == nullptr || IFX_SIP_MsgSetReasonPhrase(pResponse, pcReason) == 0) &&
            (iCode >= 300 || IfxSipSubscAddContact(pSubsc, pResponse) == 0);
  if (!ok) {
    IFX_SIP_MsgRelease(&pResponse);
    return -1;
  }
  if (IFX_SIP_TxnRespond(pTxn, pResponse) != 0) return -1;
  if (iCode >= 200) {
    IfxSipSubscLetGo(*puiTxn);
    *puiTxn = 0;
  }
  return 0;
}

// Names the bound interface's address and port as our Contact, unless the message already has one.
int IfxSipSubscAddContact(const IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  if (IFX_SIP_HeaderCount(pMsg, IFX_SIP_HDR_CONTACT) > 0) return 0;
  if (pInst == nullptr) return -1;
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[pSubsc->ucInterface];
  // A colon in the local address means IPv6, which a SIP URI needs in square brackets to keep the
  // address apart from the port.
  const bool bIpv6 = std::strchr(xIf.acLocal, ':') != nullptr;
  std::string sContact = std::string("<sip:") + (bIpv6 ? "[" : "") + xIf.acLocal +
                         (bIpv6 ? "]" : "") + ":" + std::to_string(xIf.usPort) + ">";
  x_IFX_SIP_Header xHeader{};
  return IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_CONTACT, sContact.c_str(), &xHeader);
}

int IfxSipSubscSetHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& sValue) {
  x_IFX_SIP_Header xHeader{};
  // Asks for the first header each time, since a removal moves the next one into its place. The
  // loop ends when none is left, so the message finishes with exactly one.
  while (IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) == 0)
    if (IFX_SIP_RemoveHeader(pMsg, &xHeader) != 0) return -1;
  return IFX_SIP_AddHeader(pMsg, iId, sValue.c_str(), &xHeader);
}

bool IfxSipSubscHeaderMain(const x_IFX_SIP_Message* pMsg, int32_t iId, std::string* psMain,
                           const char* pcParam, std::string* psParam) {
  x_IFX_SIP_Header xHeader{};
  char acMain[256] = {};
  char acParam[256] = {};
  // Exactly one header is required: a NOTIFY with two Event headers fails here just like one with
  // none, and ReadNotify answers both 489. A missing parameter is no failure; it yields an empty
  // string.
  if (IFX_SIP_HeaderCount(pMsg, iId) != 1 || IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) != 0 ||
      IFX_SIP_HdrGetMain(&xHeader, acMain, sizeof acMain) != 0)
    return false;
  *psMain = acMain;
  if (pcParam != nullptr)
    *psParam = IFX_SIP_HdrFindParam(&xHeader, pcParam, acParam, sizeof acParam) == 0
                   ? std::string(acParam)
                   : std::string();
  return true;
}

// ---- The bridge's entry points ----------------------------------------------------------------

void IFX_SIP_SubscStart() {
  // Calling it again keeps the existing set and the dialogs in it.
  if (g_subsc.pDialogs == nullptr) IFX_SIP_DialogSetCreate(&g_subsc.pDialogs);
}

// Records go first, because each one destroys its own dialog, which lives in the set destroyed
// afterwards. IfxSipSubscFree erases its entry, which is what ends the loop.
void IFX_SIP_SubscStop() {
  while (!g_subsc.subscs.empty()) IfxSipSubscFree(g_subsc.subscs.begin()->second);
  IFX_SIP_DialogSetDestroy(&g_subsc.pDialogs);
}

bool IFX_SIP_TxnIsSubscOwned(const IFX_SIP_Txn* pTxn) {
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  return pTxn != nullptr && (uiFlags & kIfxSipTxnSubscOwned) != 0;
}

// SUBSCRIBE, REFER and NOTIFY are the subscriptions' once the core has
// registered a set for any package; a call's dialog (pDialog, from call
// control's set) carries the NOTIFYs of a REFER sent in it.
bool IFX_SIP_SubscTakeRequest(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn, void* pDialog) {
  // False leaves the request to the caller. True means it was taken over, including when the
  // answer is a refusal.
  const uint8_t ucMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  if (pTxn == nullptr || (!SubscribeOrRefer(ucMethod) && ucMethod != IFX_SIP_NOTIFY) ||
      !AnySetRegistered())
    return false;
  IFX_SIP_Dialog* pCallDialog = static_cast<IFX_SIP_Dialog*>(pDialog);
  if (ucMethod == IFX_SIP_NOTIFY)
    IfxSipSubscOnNotify(pRequest, pTxn, pCallDialog);
  else
    IfxSipSubscOnSubscribe(pRequest, pTxn, pCallDialog);
  return true;
}

int IFX_SIP_SubscOnResponse(x_IFX_SIP_Message* pResponse, IFX_SIP_Txn* pTxn) {
  // The id is read before the core hears of the response, since a callback may remove the
  // subscription or end the transaction. Afterwards only the id is used.
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  IfxSipSubsc* pSubsc = OwnerOf(pTxn);
  if (pSubsc != nullptr) IfxSipSubscOnResponse(pSubsc, pResponse);
  // After a provisional answer such as 202's forerunner 100 the transaction is kept for the final
  // one; from 200 on it is done. This also holds when its subscription is already gone.
  if (IFX_SIP_MsgGetStatusCode(pResponse) >= 200) IfxSipSubscLetGo(uiTxn);
  return 0;
}

int IFX_SIP_SubscOnError(int iErrorType, IFX_SIP_Txn* pTxn) {
  const uint32_t uiTxn = IFX_SIP_TxnGetId(pTxn);
  IfxSipSubsc* pSubsc = OwnerOf(pTxn);
  // Slot 2 takes the app data before the id, the reverse of the message slots.
  if (pSubsc != nullptr)
    IfxSipSubscReport(pSubsc->uiId, 2, reinterpret_cast<void*>(static_cast<intptr_t>(iErrorType)),
                      pSubsc->pAppData, IfxSipSubscAsPointer(pSubsc->uiId));
  IfxSipSubscLetGo(uiTxn);
  return 0;
}

int IFX_SIP_SubscOnEncode(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn) {
  IfxSipSubsc* pSubsc = OwnerOf(pTxn);
  if (pSubsc == nullptr) return 0;
  const x_IFX_SIP_SubscCallbacks* pSet = IfxSipSubscSet(pSubsc->ucPackage);
  // Without an encode slot the message goes out unchanged; 0 lets it pass.
  if (pSet == nullptr || pSet->apfn[3] == nullptr) return 0;
  // Copied while the mutex is still held, because the record may be removed once the core runs.
  void* pAppData = pSubsc->pAppData;
  const uint32_t uiSubsc = pSubsc->uiId;
  return IFX_SIP_CallCore(IFX_SIP_Instance(0), IFX_SIP_TxnGetId(pTxn), [&] {
    return pSet->apfn[3](pMsg, IfxSipSubscAsPointer(uiSubsc), pAppData);
  });
}

// ---- Operations of the public header that touch only the record -------------------------------

int IFX_SIP_SubscCreate(uint8_t ucInstance, void* pAppData, uint8_t ucPackage,
                        x_IFX_SIP_SubscId* puiSubsc) {
  if (puiSubsc == nullptr) return -1;
  *puiSubsc = 0;
  // Id 0 finds no record; the object is used here only to hold the kit mutex.
  IfxSipSubscOp lock(0);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || !pInst->bRunning || ucPackage > IFX_SIP_PKG_OTHER) return -1;
  IfxSipSubsc* pSubsc = IfxSipSubscNew(pAppData, ucPackage);
  if (ucPackage == IFX_SIP_PKG_MESSAGE_SUMMARY) pSubsc->sEvent = "message-summary";
  // IFX_SIP_SubscRefer never sets sEvent, so this value is what the Event of a REFER's NOTIFYs is
  // matched against.
  if (ucPackage == IFX_SIP_PKG_REFER) pSubsc->sEvent = "refer";
  *puiSubsc = pSubsc->uiId;
  return 0;
}

int IFX_SIP_SubscSetAppData(x_IFX_SIP_SubscId uiSubsc, void* pAppData) {
  IfxSipSubscOp op(uiSubsc);
  if (op.Get() == nullptr) return -1;
  op.Get()->pAppData = pAppData;
  return 0;
}

int IFX_SIP_SubscBindInterface(x_IFX_SIP_SubscId uiSubsc, uint8_t ucInterface) {
  IfxSipSubscOp op(uiSubsc);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  // The slot must exist and be in use, as IfxSipSubscAddContact later indexes the interfaces with
  // this number unchecked.
  if (op.Get() == nullptr || ucInterface >= pInst->ucInterfaceSlots ||
      !pInst->axInterfaces[ucInterface].bInUse)
    return -1;
  op.Get()->ucInterface = ucInterface;
  return 0;
}

int IFX_SIP_SubscGetInterface(x_IFX_SIP_SubscId uiSubsc, uint8_t* pucInterface) {
  IfxSipSubscOp op(uiSubsc);
  if (op.Get() == nullptr || pucInterface == nullptr) return -1;
  *pucInterface = op.Get()->ucInterface;
  return 0;
}

int IFX_SIP_SubscSetNextHopAddr(x_IFX_SIP_SubscId uiSubsc, const char* pcAddress,
                                uint16_t usLocalPort, uint16_t usPort, uint8_t ucTransport) {
  IfxSipSubscOp op(uiSubsc);
  IfxSipSubsc* pSubsc = op.Get();
  // A length equal to the buffer size is refused too, leaving room for the terminating null; an
  // address is never cut short.
  if (pSubsc == nullptr || pcAddress == nullptr || *pcAddress == '\0' ||
      std::strlen(pcAddress) >= sizeof pSubsc->xNextHop.acAddress)
    return -1;
  Qor_StrCpy(pSubsc->xNextHop.acAddress, sizeof pSubsc->xNextHop.acAddress, pcAddress);
  pSubsc->xNextHop.usPort = usPort;
  pSubsc->xNextHop.ucTransport = ucTransport;
  pSubsc->usLocalPort = usLocalPort;
  pSubsc->bNextHopSet = true;
  return 0;
}

// Allowed from inside a core callback as well, which is why reporting code looks the id up again.
int IFX_SIP_SubscRemove(x_IFX_SIP_SubscId uiSubsc) {
  IfxSipSubscOp op(uiSubsc);
  if (op.Get() == nullptr) return -1;
  IfxSipSubscFree(op.Get());
  return 0;
}

// Fails until a dialog exists. For a REFER in a call the id returned is that of the call's dialog.
int IFX_SIP_SubscGetDialog(x_IFX_SIP_SubscId uiSubsc, x_IFX_SIP_DialogId* puiDialog) {
  IfxSipSubscOp op(uiSubsc);
  IFX_SIP_Dialog* pDialog = op.Get() != nullptr ? IfxSipSubscDialog(op.Get()) : nullptr;
  if (pDialog == nullptr || puiDialog == nullptr) return -1;
  *puiDialog = IFX_SIP_DialogGetId(pDialog);
  return 0;
}
