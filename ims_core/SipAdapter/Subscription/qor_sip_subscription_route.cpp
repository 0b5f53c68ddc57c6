// The kit's subscription callbacks: each takes the ServiceManager mutex,
// finds the subscription the kit hands back and passes the event on; the
// requests of a subscription get their body just before the kit writes them.
// A new SUBSCRIBE or REFER is offered to the adapter's listeners; one that
// none takes is refused (the kit answers 489, or 403 for a REFER).
#include <cstdint>

#include "qor_service_manager.h"
#include "qor_sip_subscription_private.h"

namespace {

T_Qor_HSipSubscription SubOf(void* pAppData) { return static_cast<T_Qor_HSipSubscription>(pAppData); }

// The ServiceManager mutex for one callback, with the subscription it names
// when that is still registered.
class Routed {
 public:
  explicit Routed(void* pAppData) : m_hSub(SubOf(pAppData)), m_guard(m_hSub) {}
  T_Qor_HSipSubscription Sub() const { return Qor_IsSuccess(m_guard.Status()) ? m_hSub : nullptr; }

 private:
  T_Qor_HSipSubscription m_hSub;
  Qor_SipSubscriptionGuard m_guard;
};

bool Listed(T_Qor_HSipSubscription hSub) {
  return Qor_IsSuccess(Qor_SipRegistryValidate(e_Qor_SipRegistry_Subscriptions, hSub));
}

// Under the ServiceManager mutex from the start: the adapter's slot in the
// manager is set under it, also while the SIP thread already runs.
int OnNewRequest(x_IFX_SIP_Message* pRequest, x_IFX_SIP_SubscId uiKitSub, void** ppSlot) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Mutex hManagerMutex = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetMutex(hManager, &hManagerMutex)))
    return -1;
  Qor_MutexGuard lock(hManagerMutex);
  T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  T_Qor_HSipSubscription hSub = nullptr;
  if (hAdapter == nullptr || Qor_IsFailure(Qor_SipSubscriptionCreate(&hSub, hAdapter))) return -1;
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(Qor_SipSubscriptionAcceptIncoming(hSub, uiKitSub, pRequest))) {
    Qor_SipSubscriptionTerminate(&hSub);
    return -1;
  }
  *ppSlot = hSub;
  IFX_SIP_SubscSetAppData(uiKitSub, hSub);
  ++hSub->iBusy;
  Qor_SipAdapterOfferSubscription(hAdapter, hSub, pRequest);
  --hSub->iBusy;
  if (!Listed(hSub)) {
    Qor_SipSubscriptionReleaseIfTerminated(hSub);
    *ppSlot = nullptr;
    return -1;
  }
  if (hSub->bTaken) return 0;
  *ppSlot = nullptr;
  hSub->uiKitSub = 0;  // the kit frees its own on the refusal
  Qor_SipSubscriptionTerminate(&hSub);
  return -1;
}

// A new request, or a refresh or un-SUBSCRIBE in a subscription's dialog.
int OnRequest(void* pArg1, void* pArg2, void* pArg3) {
  auto* pRequest = static_cast<x_IFX_SIP_Message*>(pArg1);
  auto** ppSlot = static_cast<void**>(pArg3);
  const auto uiKitSub = static_cast<x_IFX_SIP_SubscId>(reinterpret_cast<uintptr_t>(pArg2));
  if (*ppSlot == nullptr) {
    return OnNewRequest(pRequest, uiKitSub, ppSlot);
  }
  Routed routed(*ppSlot);
  T_Qor_HSipSubscription hSub = routed.Sub();
  if (hSub == nullptr) return -1;
  hSub->bAnswered = 0;
  Qor_SipSubscriptionProcessEvent(hSub, e_Qor_SipSubEvent_IncomingRefresh, pRequest, nullptr);
  return Listed(hSub) && hSub->bAnswered ? 0 : -1;
}

// A NOTIFY the owner did not answer is answered 500 by the kit.
int OnNotify(void* pArg1, void*, void* pAppData) {
  Routed routed(pAppData);
  T_Qor_HSipSubscription hSub = routed.Sub();
  if (hSub == nullptr) return -1;
  auto* pNotify = static_cast<x_IFX_SIP_Message*>(pArg1);
  hSub->usNotifyAnswer = 0;
  const T_Qor_Int32 iEvent = hSub->iLastEvent == e_Qor_SipSubStep_Got2xx
                                 ? e_Qor_SipSubEvent_Notify
                                 : e_Qor_SipSubEvent_NotifyFirst;
  Qor_SipSubscriptionProcessEvent(hSub, iEvent, pNotify, pNotify);
  return Listed(hSub) && hSub->usNotifyAnswer != 0 ? 0 : -1;
}

// Our request failed to go or got no answer: as a failure response would.
int OnError(void*, void* pAppData, void*) {
  Routed routed(pAppData);
  T_Qor_HSipSubscription hSub = routed.Sub();
  if (hSub == nullptr) return 0;
  Qor_SipSubscriptionProcessEvent(hSub, e_Qor_SipSubEvent_Failure, nullptr, nullptr);
  return 0;
}

int OnEncode(void* pArg1, void*, void* pAppData) {
  Routed routed(pAppData);
  T_Qor_HSipSubscription hSub = routed.Sub();
  auto* pMsg = static_cast<x_IFX_SIP_Message*>(pArg1);
  if (IFX_SIP_MsgGetKind(pMsg) != IFX_SIP_MSG_REQUEST) return 0;
  if (hSub == nullptr) return -1;
  return Qor_IsSuccess(Qor_SipSubscriptionDecorateRequest(hSub, pMsg)) ? 0 : -1;
}

// A challenge is answered once with credentials and not reported; a 2xx
// whose Authentication-Info proves nothing counts as a failure.
int OnResponse(void* pArg1, void*, void* pAppData) {
  Routed routed(pAppData);
  T_Qor_HSipSubscription hSub = routed.Sub();
  if (hSub == nullptr) return -1;
  const T_Qor_Int32 iStep = hSub->iLastEvent;
  if (iStep != e_Qor_SipSubStep_RequestSent && iStep != 1 && iStep != e_Qor_SipSubStep_NotifyFirst)
    return -1;
  auto* pResponse = static_cast<x_IFX_SIP_Message*>(pArg1);
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode < 200) return 0;
  bool bResent = false;
  const T_Qor_Status auth = Qor_SipSubscriptionAuthenticate(hSub, pResponse, &bResent);
  if (bResent) return 0;
  const bool bSuccess = iCode < 300 && Qor_IsSuccess(auth);
  Qor_SipSubscriptionProcessEvent(
      hSub, bSuccess ? e_Qor_SipSubEvent_Success : e_Qor_SipSubEvent_Failure, pResponse, nullptr);
  return 0;
}

int OnNotifyResponse(void* pArg1, void*, void* pAppData) {
  Routed routed(pAppData);
  T_Qor_HSipSubscription hSub = routed.Sub();
  if (hSub == nullptr) return -1;
  auto* pResponse = static_cast<x_IFX_SIP_Message*>(pArg1);
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode < 200) return 0;
  Qor_SipSubscriptionProcessEvent(hSub,
                                  iCode < 300 ? e_Qor_SipSubEvent_NotifyAnswered
                                              : e_Qor_SipSubEvent_NotifyRefused,
                                  pResponse, nullptr);
  return 0;
}

int Ignore(void*, void*, void*) { return 0; }

int OnDialog(void* pArg1, void* pAppData, void*) {
  Routed routed(pAppData);
  T_Qor_HSipSubscription hSub = routed.Sub();
  if (hSub != nullptr)
    hSub->uiKitDialog = static_cast<x_IFX_SIP_DialogId>(reinterpret_cast<uintptr_t>(pArg1));
  return 0;
}

}  // namespace

void Qor_SipSubscriptionInstallRouting() {
  const x_IFX_SIP_SubscCallbacks xSet{
      {OnRequest, OnNotify, OnError, OnEncode, OnResponse, OnNotifyResponse, Ignore, OnDialog}};
  Qor_SipAdapterSetSubscCallbacks(&xSet);
}
