// The kit's call-control callbacks: each takes the ServiceManager mutex,
// finds the call the kit hands back, and passes the event on; a new INVITE
// makes a call and is offered to the listeners; every message of a call is
// decorated just before the kit writes it.
#include <cstring>

#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_call_private.h"
#include "qor_string.h"

namespace {

T_Qor_HSipCall CallOf(void* pAppData) { return static_cast<T_Qor_HSipCall>(pAppData); }

// The ServiceManager mutex for one callback; failing to take it is fatal.
class ManagerLock {
 public:
  ManagerLock() {
    m_hMutex = Qor_ServiceManagerCurrentMutex();
    const T_Qor_Status status = Qor_MutexLock(m_hMutex);
    if (Qor_IsFailure(status)) {
      QOR_SIPCALL_FAIL(status);
      Qor_Exit(1);
    }
  }
  ~ManagerLock() { Qor_MutexUnlock(m_hMutex); }
  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;

 private:
  T_Qor_Mutex m_hMutex = nullptr;
};

// A new INVITE: its call, offered to every listener's new-call slot.
int OnNewInvite(x_IFX_SIP_Message* pRequest, x_IFX_SIP_CallId uiKitCall, void** ppSlot) {
  T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  T_Qor_HSipCall hCall = nullptr;
  if (hAdapter == nullptr ||
      Qor_IsFailure(Qor_SipCallCreateIncoming(&hCall, hAdapter, uiKitCall, pRequest)))
    return -1;
  *ppSlot = hCall;
  // The kit hands the call back from now on, to the listeners' first answers too.
  IFX_SIP_CC_SetAppData(uiKitCall, hCall);
  Qor_SipAdapterOfferCall(hAdapter, hCall, pRequest);
  return Qor_SipCallIsAlive(hCall) && hCall->bRejected ? -1 : 0;
}

int OnCallRequest(void* pArg1, void* pArg2, void* pArg3) {
  ManagerLock lock;
  auto* pRequest = static_cast<x_IFX_SIP_Message*>(pArg1);
  const auto uiKitCall = static_cast<x_IFX_SIP_CallId>(reinterpret_cast<uintptr_t>(pArg2));
  void** ppSlot = static_cast<void**>(pArg3);
  if (ppSlot != nullptr && *ppSlot != nullptr) {
    Qor_SipCallHandleRequest(CallOf(*ppSlot), pRequest, uiKitCall);
    return 0;
  }
  if (ppSlot == nullptr || IFX_SIP_MsgGetMethodNumber(pRequest) != IFX_SIP_INVITE) return -1;
  return OnNewInvite(pRequest, uiKitCall, ppSlot);
}

int OnCallEvent(void* pArg1, void* pArg2, void*) {
  ManagerLock lock;
  const T_Qor_Status status =
      Qor_SipCallHandleEvent(CallOf(pArg2), static_cast<int>(reinterpret_cast<intptr_t>(pArg1)));
  return Qor_IsSuccess(status) || status == e_Qor_Status_EndedLifetime ? 0 : -1;
}

int OnCallResponse(void* pArg1, void* pArg2, void*) {
  ManagerLock lock;
  if (pArg2 == nullptr) return -1;
  const T_Qor_Status status =
      Qor_SipCallHandleResponse(CallOf(pArg2), static_cast<x_IFX_SIP_Message*>(pArg1));
  return Qor_IsSuccess(status) || status == e_Qor_Status_EndedLifetime ? 0 : -1;
}

int OnCallDialog(void* pArg1, void* pArg2, void*) {
  ManagerLock lock;
  T_Qor_HSipCall hCall = CallOf(pArg2);
  if (!Qor_SipCallIsAlive(hCall)) return -1;
  hCall->uiKitDialog = static_cast<x_IFX_SIP_DialogId>(reinterpret_cast<uintptr_t>(pArg1));
  return 0;
}

int OnCallMessageEncode(void* pArg1, void* pArg2, void*) {
  ManagerLock lock;
  return Qor_SipAdapterOnCallEncode(static_cast<x_IFX_SIP_Message*>(pArg1), CallOf(pArg2));
}

// The call's Contact value in place of the one the message carries.
int SetContact(x_IFX_SIP_Message* pMsg, T_Qor_HString hContact) {
  char* pcContact = nullptr;
  if (Qor_IsFailure(Qor_SipStringToUtf8(hContact, &pcContact))) return -1;
  x_IFX_SIP_Header xHeader{};
  while (IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_CONTACT, 1, &xHeader) == 0)
    IFX_SIP_RemoveHeader(pMsg, &xHeader);
  const int iResult = IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_CONTACT, pcContact, &xHeader);
  Qor_Free(&pcContact);
  return iResult;
}

int Decorate(x_IFX_SIP_Message* pMsg, T_Qor_HSipCall hCall) {
  const bool bRequest = IFX_SIP_MsgGetKind(pMsg) == IFX_SIP_MSG_REQUEST;
  if (!bRequest && hCall->bReliableRinging) {
    // A reliable ringing goes out as "180 Ringing", nothing else meanwhile.
    if (IFX_SIP_MsgGetStatusCode(pMsg) != 180 || IFX_SIP_MsgSetReasonPhrase(pMsg, "Ringing") != 0)
      return -1;
    hCall->bReliableRinging = 0;
  }
  T_Qor_HSipAdapter hAdapter = hCall->hAdapter;
  const bool bInitialInvite =
      bRequest && IFX_SIP_MsgGetMethodNumber(pMsg) == IFX_SIP_INVITE &&
      (hCall->iState == e_Qor_SipCallState_Idle || hCall->iState == e_Qor_SipCallState_Calling);
  T_Qor_SipAdapterCallSettings xSettings{};
  Qor_SipAdapterGetCallSettings(hAdapter, &xSettings);
  if (bInitialInvite && xSettings.bLooseRouter &&
      Qor_IsFailure(Qor_SipAdapterAddRoute(hAdapter, pMsg, hCall->ucLine)))
    return -1;
  if ((bRequest && Qor_IsFailure(Qor_SipCallAddCredentials(hCall, pMsg))) ||
      Qor_IsFailure(Qor_SipAdapterAddViaRport(hAdapter, hCall->ucLine, pMsg)) ||
      Qor_IsFailure(Qor_SipAdapterAddViaCompression(hAdapter, pMsg)))
    return -1;
  return hCall->hContact != nullptr ? SetContact(pMsg, hCall->hContact) : 0;
}

}  // namespace

// A response for a call no longer registered goes out as the kit made it,
// without decoration and without touching the call; a request is refused.
int Qor_SipAdapterOnCallEncode(x_IFX_SIP_Message* pKitMessage, T_Qor_HSipCall hCall) {
  const bool bRequest = IFX_SIP_MsgGetKind(pKitMessage) == IFX_SIP_MSG_REQUEST;
  if (!Qor_SipCallIsAlive(hCall)) {
    if (bRequest) return -1;
    Qor_TraceText(4, kQorSipCallModule, static_cast<T_Qor_UInt16>(__LINE__), kQorSipCallFn,
                  "Response being sent after session is destroyed");
    return 0;
  }
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return bRequest ? -1 : 0;
  return Decorate(pKitMessage, hCall);
}

namespace {

// A call its owner still holds when the adapter stops goes with the
// adapter; the owner's later destroy finds it unlisted and does nothing.
void FreeLeftAtStop(void* pObject) {
  auto hCall = static_cast<T_Qor_HSipCall>(pObject);
  Qor_SipCallFree(&hCall);
}

}  // namespace

void Qor_SipCallInstallRouting() {
  Qor_SipRegistrySetRelease(e_Qor_SipRegistry_Calls, FreeLeftAtStop);
  x_IFX_SIP_CallCallbacks xSet{};
  xSet.apfn[0] = OnCallRequest;
  xSet.apfn[1] = OnCallEvent;
  xSet.apfn[2] = OnCallMessageEncode;
  xSet.apfn[3] = OnCallResponse;
  xSet.apfn[5] = OnCallDialog;
  Qor_SipAdapterSetCallCallbacks(&xSet);
}
