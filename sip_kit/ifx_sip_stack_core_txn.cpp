// Transactions the core owns, named by id: created with the core's data,
// bound to an interface, sent to a next hop as a request the kit completes,
// answered later from any thread when the core kept a received request, and
// released. Each call takes the kit mutex and finds the transaction again by
// id, so a late call for a transaction that has ended is refused.
#include <cstring>
#include <string>

#include "ifx_sip_message_private.h"
#include "ifx_sip_stack_private.h"
#include "qor_memory.h"

namespace {

// Holds the kit mutex for one call and finds the core's transaction.
class CoreTxn {
 public:
  explicit CoreTxn(x_IFX_SIP_TxnId uiTxn) : m_hKit(IFX_SIP_KitMutex()) {
    IFX_SIP_LockMutex(m_hKit);
    m_pInst = IFX_SIP_Instance(0);
    IFX_SIP_Txn* pTxn = m_pInst != nullptr && m_pInst->bRunning
                            ? IFX_SIP_TxnFindById(m_pInst->pTxnLayer, uiTxn)
                            : nullptr;
    m_pTxn = pTxn != nullptr && IFX_SIP_TxnIsCoreOwned(pTxn) ? pTxn : nullptr;
  }
  ~CoreTxn() { IFX_SIP_UnlockMutex(m_hKit); }
  CoreTxn(const CoreTxn&) = delete;
  CoreTxn& operator=(const CoreTxn&) = delete;
  IFX_SIP_Txn* Get() const { return m_pTxn; }
  x_IFX_SIP_Instance* Instance() const { return m_pInst; }

 private:
  T_Qor_Mutex m_hKit;
  x_IFX_SIP_Instance* m_pInst = nullptr;
  IFX_SIP_Txn* m_pTxn = nullptr;
};

bool IsServer(const IFX_SIP_Txn* pTxn) {
  IFX_SIP_TxnKind eKind = IFX_SIP_TxnGetKind(pTxn);
  return eKind == IFX_SIP_TXN_IST || eKind == IFX_SIP_TXN_NIST;
}

// The kit sends from its interface's socket: that is the only local port.
uint16_t InterfacePort(const x_IFX_SIP_Instance* pInst, const IFX_SIP_Txn* pTxn) {
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  return pInst->axInterfaces[iInterface].usPort;
}

// "<uri>" for a bare URI; a name-addr stays as it is.
std::string NameAddr(const char* pcAddress) {
  return std::strchr(pcAddress, '<') != nullptr ? std::string(pcAddress)
                                                : "<" + std::string(pcAddress) + ">";
}

// The URI inside a name-addr, or the text itself.
std::string UriOf(const char* pcAddress) {
  const char* pOpen = std::strchr(pcAddress, '<');
  const char* pClose = pOpen != nullptr ? std::strchr(pOpen, '>') : nullptr;
  return pClose != nullptr ? std::string(pOpen + 1, pClose) : std::string(pcAddress);
}

// Unguessable text for tags and Call-IDs.
std::string RandomHex() {
  char acText[kIfxSipRandomTextSize] = {};
  return IFX_SIP_GetRandomText(acText) == 0 ? std::string(acText) : std::string();
}

// Adds the header when the message has none of it.
int AddMissing(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& sValue) {
  if (IFX_SIP_HeaderCount(pMsg, iId) > 0) return 0;
  x_IFX_SIP_Header xHeader{};
  return IFX_SIP_AddHeader(pMsg, iId, sValue.c_str(), &xHeader);
}

// A request outside a dialog carries a new From tag (RFC 3261 8.1.1.3),
// also when the core wrote a From of its own without one.
int AddFromTagIfMissing(x_IFX_SIP_Message* pMsg, const std::string& sTag) {
  x_IFX_SIP_Header xFrom{};
  if (IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_FROM, 1, &xFrom) != 0) return -1;
  char acTag[1024];
  if (IFX_SIP_HdrFindParam(&xFrom, "tag", acTag, sizeof acTag) == 0) return 0;
  return IFX_SIP_HdrAddParam(&xFrom, "tag", sTag.c_str());
}

// The request the kit completes from method, To and From.
x_IFX_SIP_Message* BuildRequest(const char* pcMethod, const char* pcTo, const char* pcFrom,
                                const x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Message* pRequest = nullptr;
  if ((pMsg != nullptr ? IFX_SIP_MsgCopy(pMsg, &pRequest) : IFX_SIP_MsgAlloc(&pRequest)) != 0)
    return nullptr;
  std::string sTag = RandomHex();
  std::string sCallId = RandomHex();
  bool ok = !sTag.empty() && !sCallId.empty() && IFX_SIP_MsgSetMethod(pRequest, pcMethod) == 0 &&
            IFX_SIP_MsgSetRequestUri(pRequest, UriOf(pcTo).c_str()) == 0 &&
            AddMissing(pRequest, IFX_SIP_HDR_TO, NameAddr(pcTo)) == 0 &&
            AddMissing(pRequest, IFX_SIP_HDR_FROM, NameAddr(pcFrom) + ";tag=" + sTag) == 0 &&
            AddFromTagIfMissing(pRequest, sTag) == 0 &&
            AddMissing(pRequest, IFX_SIP_HDR_CALL_ID, sCallId) == 0 &&
            AddMissing(pRequest, IFX_SIP_HDR_CSEQ, std::string("1 ") + pcMethod) == 0 &&
            AddMissing(pRequest, IFX_SIP_HDR_MAX_FORWARDS, "70") == 0;
  if (!ok) IFX_SIP_MsgRelease(&pRequest);
  return pRequest;
}

// The core's headers and body with the transaction's echo of the request:
// a copy of pMsg whose Via, From, To, Call-ID and CSeq are those of pEcho.
x_IFX_SIP_Message* WithEcho(const x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Message* pEcho) {
  static const int32_t kEchoed[] = {IFX_SIP_HDR_VIA, IFX_SIP_HDR_FROM, IFX_SIP_HDR_TO,
                                    IFX_SIP_HDR_CALL_ID, IFX_SIP_HDR_CSEQ};
  x_IFX_SIP_Message* pResponse = nullptr;
  if (IFX_SIP_MsgCopy(pMsg, &pResponse) != 0) return nullptr;
  // The status line whole: a core message without a reason phrase does not serialise.
  if (IFX_SIP_MsgSetStatusCode(pResponse, IFX_SIP_MsgGetStatusCode(pEcho)) != 0 ||
      IFX_SIP_MsgSetReasonPhrase(pResponse, IFX_SIP_MsgGetReasonPhrase(pEcho)) != 0 ||
      IFX_SIP_MsgTakeHeaders(pResponse, pEcho, kEchoed, 5) != 0)
    IFX_SIP_MsgRelease(&pResponse);
  return pResponse;
}

}  // namespace

x_IFX_SIP_Message* IFX_SIP_BuildRequest(const char* pcMethod, const char* pcTo, const char* pcFrom,
                                        const x_IFX_SIP_Message* pMsg) {
  return BuildRequest(pcMethod, pcTo, pcFrom, pMsg);
}

int IFX_SIP_MsgTakeHeaders(x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Message* pFrom,
                           const int32_t* piIds, uint32_t uiCount) {
  std::string sValue;
  bool ok = pMsg != nullptr && pFrom != nullptr && piIds != nullptr;
  for (uint32_t i = 0; ok && i < uiCount; ++i) {
    x_IFX_SIP_Header xHeader{};
    while (ok && IFX_SIP_GetHeader(pMsg, piIds[i], 1, &xHeader) == 0)
      ok = IFX_SIP_RemoveHeader(pMsg, &xHeader) == 0;
    for (uint32_t n = 1; ok && n <= IFX_SIP_HeaderCount(pFrom, piIds[i]); ++n)
      ok = IFX_SIP_GetHeader(pFrom, piIds[i], n, &xHeader) == 0 &&
           ifx_sip::HeaderTextOf(&xHeader, &sValue) &&
           IFX_SIP_AddHeader(pMsg, piIds[i], sValue.c_str(), &xHeader) == 0;
  }
  return ok ? 0 : -1;
}

bool IFX_SIP_TxnIsCoreOwned(const IFX_SIP_Txn* pTxn) {
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  return (uiFlags & kIfxSipTxnCoreOwned) != 0;
}

void IFX_SIP_TxnSetCoreOwned(IFX_SIP_Txn* pTxn, bool bOwned) {
  int iInstance = 0, iInterface = 0;
  uint32_t uiFlags = 0;
  IFX_SIP_TxnGetBinding(pTxn, &iInstance, &iInterface, &uiFlags);
  IFX_SIP_TxnBind(pTxn, iInstance, iInterface,
                  bOwned ? uiFlags | kIfxSipTxnCoreOwned : uiFlags & ~kIfxSipTxnCoreOwned);
}

int IFX_SIP_TransactionCreate(uint8_t ucInstance, void* pAppData, x_IFX_SIP_TxnId* puiTxn) {
  if (puiTxn == nullptr) return -1;
  *puiTxn = 0;
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  IFX_SIP_Txn* pTxn = nullptr;
  if (pInst != nullptr && pInst->bRunning &&
      IFX_SIP_TxnCreate(pInst->pTxnLayer, pAppData, &pTxn) == 0) {
    IFX_SIP_TxnBind(pTxn, ucInstance, 0, kIfxSipTxnCoreOwned);
    *puiTxn = IFX_SIP_TxnGetId(pTxn);
  }
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  return *puiTxn != 0 ? 0 : -1;
}

int IFX_SIP_TransactionBind(x_IFX_SIP_TxnId uiTxn, uint8_t ucInterface, uint32_t uiFlags) {
  CoreTxn txn(uiTxn);
  if (txn.Get() == nullptr || IsServer(txn.Get()) ||
      ucInterface >= txn.Instance()->ucInterfaceSlots)
    return -1;
  IFX_SIP_TxnBind(txn.Get(), 0, ucInterface, uiFlags | kIfxSipTxnCoreOwned);
  return 0;
}

int IFX_SIP_TransactionSetNextHop(x_IFX_SIP_TxnId uiTxn, const char* pcAddress,
                                  uint16_t usLocalPort, uint16_t usPort, uint8_t ucTransport) {
  CoreTxn txn(uiTxn);
  if (txn.Get() == nullptr || pcAddress == nullptr || IsServer(txn.Get())) return -1;
  return IFX_SIP_TxnSetNextHop(txn.Get(), pcAddress, usLocalPort, usPort, ucTransport);
}

int IFX_SIP_TransactionSendRequest(x_IFX_SIP_TxnId uiTxn, const char* pcMethod, const char* pcTo,
                                   const char* pcFrom, uint16_t usLocalPort,
                                   const x_IFX_SIP_Message* pMsg) {
  if (pcMethod == nullptr || pcTo == nullptr || pcFrom == nullptr) return -1;
  CoreTxn txn(uiTxn);
  if (txn.Get() == nullptr || IsServer(txn.Get()) ||
      IFX_SIP_TxnGetState(txn.Get()) != IFX_SIP_TXN_IDLE)
    return -1;
  if (usLocalPort != 0 && usLocalPort != InterfacePort(txn.Instance(), txn.Get())) return -1;
  x_IFX_SIP_Message* pRequest = BuildRequest(pcMethod, pcTo, pcFrom, pMsg);
  if (pRequest == nullptr) return -1;
  const int iSent = IFX_SIP_TxnSendRequest(txn.Get(), pRequest);
  if (iSent == 0) return 0;
  IFX_SIP_MsgRelease(&pRequest);
  // The core may have let go while its encode callback ran: an unsent
  // transaction it no longer owns goes now.
  IFX_SIP_Txn* pTxn = IFX_SIP_TxnFindById(txn.Instance()->pTxnLayer, uiTxn);
  if (pTxn != nullptr && !IFX_SIP_TxnIsCoreOwned(pTxn)) IFX_SIP_TxnRelease(&pTxn);
  return iSent == IFX_SIP_TXN_NO_TIMER ? IFX_SIP_ERR_NO_TIMER : -1;
}

int IFX_SIP_TransactionRespond(x_IFX_SIP_TxnId uiTxn, int iCode, const char* pcReason,
                               const x_IFX_SIP_Message* pMsg) {
  CoreTxn txn(uiTxn);
  x_IFX_SIP_Message* pResponse = nullptr;
  if (txn.Get() == nullptr || !IsServer(txn.Get()) ||
      IFX_SIP_TxnMakeResponse(txn.Get(), iCode, &pResponse) != 0)
    return -1;
  if (pMsg != nullptr) {
    x_IFX_SIP_Message* pEcho = pResponse;
    pResponse = WithEcho(pMsg, pEcho);
    IFX_SIP_MsgRelease(&pEcho);
  }
  if (pResponse == nullptr ||
      (pcReason != nullptr && IFX_SIP_MsgSetReasonPhrase(pResponse, pcReason) != 0)) {
    IFX_SIP_MsgRelease(&pResponse);
    return -1;
  }
  return IFX_SIP_TxnRespond(txn.Get(), pResponse);
}

int IFX_SIP_TransactionRelease(x_IFX_SIP_TxnId uiTxn) {
  CoreTxn txn(uiTxn);
  IFX_SIP_Txn* pTxn = txn.Get();
  if (pTxn == nullptr) return -1;
  IFX_SIP_TxnSetCoreOwned(pTxn, false);
  IFX_SIP_TxnState eState = IFX_SIP_TxnGetState(pTxn);
  // A request the core kept and never answered still gets a final answer.
  if (IsServer(pTxn) && (eState == IFX_SIP_TXN_TRYING || eState == IFX_SIP_TXN_PROCEEDING))
    IFX_SIP_TxnRespondWithCode(pTxn, 500);
  if (IFX_SIP_TxnIsPinned(txn.Instance(), uiTxn)) {
    IFX_SIP_TxnDetach(pTxn);
    return 0;
  }
  if (!IsServer(pTxn) && eState == IFX_SIP_TXN_IDLE) {
    IFX_SIP_TxnEndUnsent(pTxn);
    return 0;
  }
  IFX_SIP_TxnRelease(&pTxn);
  return 0;
}

int IFX_SIP_TransactionCounts(uint8_t ucInstance, uint32_t* puiLive, uint32_t* puiHeld) {
  if (puiLive == nullptr || puiHeld == nullptr) return -1;
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  const x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  const IFX_SIP_TxnLayer* pLayer = pInst != nullptr ? pInst->pTxnLayer : nullptr;
  *puiLive = IFX_SIP_TxnLayerCount(pLayer);
  *puiHeld = IFX_SIP_TxnLayerHeld(pLayer);
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  return pLayer != nullptr ? 0 : -1;
}
