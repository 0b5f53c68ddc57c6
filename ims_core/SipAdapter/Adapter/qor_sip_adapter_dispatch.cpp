// Out-of-dialog requests that reach the adapter: OPTIONS is answered 200
// with the capabilities, MESSAGE 403 while no component takes it, PUBLISH
// and unknown methods 501. Every callback takes the ServiceManager mutex,
// then the adapter lock.
#include <string>

#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

namespace {

// The answer's header values in their order; Contact follows when the
// adapter has a Contact value.
const char* const kOptionsHeaders[][2] = {
    {"Supported", "100rel,timer,precondition"}, {"Accept", "application/sdp"}, {"Accept-Encoding", "identity"},
    {"Accept-Language", "en"}, {"Allow", "INVITE,ACK,CANCEL,BYE,PRACK,UPDATE,MESSAGE,OPTIONS"},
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
    if (IFX_SIP_AddHeaderByName(pMsg, pName, list.substr(uiStart, uiEnd - uiStart).c_str(), &xHeader) != 0) return false;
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
  if (ok && hContact != nullptr && Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(hContact, &contact)) && !contact.empty())
    ok = IFX_SIP_AddHeader(pHeaders, IFX_SIP_HDR_CONTACT, contact.c_str(), &xHeader) == 0;
  ok = ok && IFX_SIP_TransactionRespond(uiTxn, 200, "OK", pHeaders) == 0;
  IFX_SIP_MsgRelease(&pHeaders);
  return ok ? 0 : -1;
}

int OnRequest(x_IFX_SIP_Transaction* pTrans, void* pInstanceData) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pInstanceData);
  CallbackLocks locks(hSipAdapter);
  switch (IFX_SIP_MsgGetMethodNumber(pTrans->pRequest)) {
    case IFX_SIP_OPTIONS: return AnswerOptions(hSipAdapter, pTrans->uiTxn);
    case IFX_SIP_MESSAGE: return IFX_SIP_TransactionRespond(pTrans->uiTxn, 403, "Forbidden", nullptr);
    default: return IFX_SIP_TransactionRespond(pTrans->uiTxn, 501, "Not Implemented", nullptr);
  }
}

const x_IFX_SIP_MethodCallbacks kMethodCallbacks{OnRequest, nullptr, nullptr, nullptr, nullptr};

}  // namespace

const x_IFX_SIP_MethodCallbacks& Qor_SipAdapterMethodCallbacks() { return kMethodCallbacks; }
