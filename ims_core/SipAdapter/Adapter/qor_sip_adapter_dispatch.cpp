// Out-of-dialog requests that reach the adapter: OPTIONS is answered 200
// with the capabilities, MESSAGE 403 while no component takes it, PUBLISH
// and unknown methods 501. Every callback takes the ServiceManager mutex,
// then the adapter lock.
#include <string>

#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"
#include "qor_sip_message.h"

namespace {

// The answer's header values in their order; Contact follows when the
// adapter has a Contact value.
const char* const kOptionsHeaders[][2] = {
    {"Supported", "100rel,timer,precondition"},
    {"Accept", "application/sdp"},
    {"Accept-Encoding", "identity"},
    {"Accept-Language", "en"},
    {"Allow", "INVITE,ACK,CANCEL,BYE,PRACK,UPDATE,MESSAGE,OPTIONS"},
};

// Holds the ServiceManager mutex, then the adapter lock, for one callback.
class CallbackLocks {
 public:
  explicit CallbackLocks(T_Qor_HSipAdapter hSipAdapter) : m_hSipAdapter(hSipAdapter) {
    T_Qor_ServiceManager hManager = nullptr;
    Qor_ServiceManagerGetHandle(&hManager);
    if (hManager != nullptr) Qor_ServiceManagerGetMutex(hManager, &m_hManagerMutex);
    if (m_hManagerMutex != nullptr && Qor_IsFailure(Qor_MutexLock(m_hManagerMutex)))
      Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Context, e_Qor_Status_UnknownFailure);
    Qor_SipAdapterLock(m_hSipAdapter);
  }
  ~CallbackLocks() {
    Qor_SipAdapterUnlock(m_hSipAdapter);
    if (m_hManagerMutex != nullptr && Qor_IsFailure(Qor_MutexUnlock(m_hManagerMutex)))
      Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Context, e_Qor_Status_UnknownFailure);
  }
  CallbackLocks(const CallbackLocks&) = delete;
  CallbackLocks& operator=(const CallbackLocks&) = delete;

 private:
  T_Qor_HSipAdapter m_hSipAdapter;
  T_Qor_Mutex m_hManagerMutex = nullptr;
};

// The kit takes one element per header instance: a list goes in element by element.
bool AddList(x_IFX_SIP_Message* pMsg, const char* pName, const std::string& list) {
  x_IFX_SIP_Header xHeader{};
  size_t uiStart = 0;
  while (uiStart <= list.size()) {
    size_t uiEnd = list.find(',', uiStart);
    if (uiEnd == std::string::npos) uiEnd = list.size();
    if (IFX_SIP_AddHeaderByName(pMsg, pName, list.substr(uiStart, uiEnd - uiStart).c_str(),
                                &xHeader) != 0)
      return false;
    uiStart = uiEnd + 1;
  }
  return true;
}

int AnswerOptions(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_TxnId uiTxn) {
  x_IFX_SIP_Message* pHeaders = nullptr;
  if (IFX_SIP_MsgAlloc(&pHeaders) != 0) return -1;
  x_IFX_SIP_Header xHeader{};
  bool ok = true;
  for (const auto& row : kOptionsHeaders) ok = ok && AddList(pHeaders, row[0], row[1]);
  std::string contact;
  T_Qor_HString hContact = hSipAdapter->settings.hContact;
  if (ok && hContact != nullptr &&
      Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(hContact, &contact)) && !contact.empty())
    ok = IFX_SIP_AddHeader(pHeaders, IFX_SIP_HDR_CONTACT, contact.c_str(), &xHeader) == 0;
  ok = ok && IFX_SIP_TransactionRespond(uiTxn, 200, "OK", pHeaders) == 0;
  IFX_SIP_MsgRelease(&pHeaders);
  return ok ? 0 : -1;
}

// On an IMS line requests come through the proxy only: a sender that is
// neither the proxy nor the next hop the line resolved is refused. IETF
// lines take requests from anyone.
bool SenderAccepted(T_Qor_HSipAdapter hSipAdapter, const x_IFX_SIP_Peer& xSender) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Int32 iIetf = 0;
  T_Qor_HString hProxy = nullptr;
  T_Qor_UInt16 usProxyPort = 0;
  const T_Qor_UInt8 ucLine = hSipAdapter->ucLineIndex;
  Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(Qor_ServiceManagerGetLineIsIetf(hManager, ucLine, &iIetf)) && iIetf == 1)
    return true;
  std::string proxy;
  if (Qor_IsSuccess(Qor_ServiceManagerGetLineProxyAddress(hManager, ucLine, &hProxy)))
    Qor_StringConvertStringToUtf8Text(hProxy, &proxy);
  Qor_StringDestroy(&hProxy);
  Qor_ServiceManagerGetLineProxyPort(hManager, ucLine, &usProxyPort);
  return proxy == xSender.acAddress && usProxyPort == xSender.usPort;
}

T_Qor_UInt32 ListenBit(T_Qor_UInt8 ucMethod) {
  if (ucMethod == IFX_SIP_MESSAGE) return e_Qor_SipListenMessage;
  return ucMethod == IFX_SIP_OPTIONS ? static_cast<T_Qor_UInt32>(e_Qor_SipListenOptions) : 0u;
}

// Offers the request to the listeners of its method in registration order;
// the first that takes it answers it later through the request object.
bool OfferToListeners(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Transaction* pTrans,
                      T_Qor_UInt32 uiBit) {
  T_Qor_HSipRequest hRequest = nullptr;
  if (Qor_IsFailure(Qor_SipRequestCreateIncoming(&hRequest, pTrans->uiTxn, hSipAdapter)))
    return false;
  T_Qor_HSipMessage hMessage = nullptr;
  if (Qor_IsFailure(Qor_SipMessageCreateFromStack(hSipAdapter, pTrans->pRequest, &hMessage)))
    Qor_TraceText(e_Qor_Level_Cleanup, kQorSipAdapterModule, __LINE__, e_Qor_SipAdapterFn_Listener,
                  "offered without message");
  const std::vector<T_Qor_SipListenerEntry> listeners =
      hSipAdapter->listeners;  // a listener may remove itself
  T_Qor_Bool bTaken = 0;
  T_Qor_SipRequestStateFn fnState = nullptr;
  T_Qor_UserData pStateUser = nullptr;
  for (const T_Qor_SipListenerEntry& entry : listeners) {
    if (entry.xSlots.pfnRequestOffer == nullptr || (entry.uiMask & uiBit) == 0) continue;
    entry.xSlots.pfnRequestOffer(entry.pValue, hRequest, hMessage, &fnState, &pStateUser, &bTaken);
    if (bTaken) break;
  }
  Qor_SipMessageDestroy(&hMessage);
  if (!bTaken) {
    Qor_SipRequestDrop(hRequest);
    return false;
  }
  pTrans->bKeep = 1;
  pTrans->pAppData = hRequest;
  Qor_SipRequestTake(hRequest, fnState, pStateUser);
  return true;
}

int OnRequest(x_IFX_SIP_Transaction* pTrans, void* pInstanceData) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pInstanceData);
  CallbackLocks locks(hSipAdapter);
  const T_Qor_UInt8 ucMethod = IFX_SIP_MsgGetMethodNumber(pTrans->pRequest);
  const T_Qor_UInt32 uiBit = ListenBit(ucMethod);
  if (uiBit != 0 && !SenderAccepted(hSipAdapter, pTrans->xPeer))
    return IFX_SIP_TransactionRespond(pTrans->uiTxn, 403, "Forbidden", nullptr);
  if (uiBit != 0 && OfferToListeners(hSipAdapter, pTrans, uiBit)) return 0;
  switch (ucMethod) {
    case IFX_SIP_OPTIONS: return AnswerOptions(hSipAdapter, pTrans->uiTxn);
    case IFX_SIP_MESSAGE:
      return IFX_SIP_TransactionRespond(pTrans->uiTxn, 403, "Forbidden", nullptr);
    default: return IFX_SIP_TransactionRespond(pTrans->uiTxn, 501, "Not Implemented", nullptr);
  }
}

// The request a transaction report is for, when it is still registered.
T_Qor_HSipRequest RequestOf(const x_IFX_SIP_Transaction* pTrans) {
  auto hRequest = static_cast<T_Qor_HSipRequest>(pTrans->pAppData);
  T_Qor_UInt8 ucAlive = 0;
  if (hRequest == nullptr ||
      Qor_IsFailure(Qor_SipRegistryGetValue(e_Qor_SipRegistry_Requests, hRequest, &ucAlive)))
    return nullptr;
  return hRequest;
}

int OnResponse(x_IFX_SIP_Message* pResponse, const x_IFX_SIP_Transaction* pTrans,
               void* pInstanceData) {
  CallbackLocks locks(static_cast<T_Qor_HSipAdapter>(pInstanceData));
  T_Qor_HSipRequest hRequest = RequestOf(pTrans);
  if (hRequest != nullptr) Qor_SipRequestOnResponse(hRequest, pResponse);
  return 0;
}

int OnError(x_IFX_SIP_Transaction* pTrans, int, void* pInstanceData) {
  CallbackLocks locks(static_cast<T_Qor_HSipAdapter>(pInstanceData));
  T_Qor_HSipRequest hRequest = RequestOf(pTrans);
  if (hRequest != nullptr) Qor_SipRequestOnEnded(hRequest);
  return 0;
}

const x_IFX_SIP_MethodCallbacks kMethodCallbacks{OnRequest, OnResponse, OnError, nullptr, nullptr};

}  // namespace

const x_IFX_SIP_MethodCallbacks& Qor_SipAdapterMethodCallbacks() { return kMethodCallbacks; }

T_Qor_Status Qor_SipAdapterAddListener(T_Qor_HSipAdapter hSipAdapter,
                                       const T_Qor_SipListener* pListener, T_Qor_UserData pValue,
                                       T_Qor_UInt32 uiMethodMask, T_Qor_UInt16* pusId) {
  if (hSipAdapter == nullptr || pListener == nullptr || pusId == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Listener, e_Qor_Status_InvalidHandle);
  CallbackLocks locks(hSipAdapter);
  *pusId = hSipAdapter->usNextListenerId++;
  hSipAdapter->listeners.push_back({*pusId, *pListener, pValue, uiMethodMask});
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterRemoveListener(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt16 usId) {
  if (hSipAdapter == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Listener, e_Qor_Status_InvalidHandle);
  CallbackLocks locks(hSipAdapter);
  auto& listeners = hSipAdapter->listeners;
  for (auto it = listeners.begin(); it != listeners.end(); ++it)
    if (it->usId == usId) {
      listeners.erase(it);
      return e_Qor_Status_Success;
    }
  return e_Qor_Status_NotFound;
}
