// The kit's subscription callbacks: each takes the ServiceManager mutex,
// finds the subscription the kit hands back and passes the event on; the
// requests of a subscription get their body just before the kit writes them.
// Incoming SUBSCRIBE and REFER are refused here: the kit answers them 489 or
// 403, never 2xx, as long as no component serves them.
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

int OnRequest(void*, void*, void*) { return -1; }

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

// Credentials are not written for subscriptions: a challenge ends the request as a failure.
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
  Qor_SipSubscriptionProcessEvent(
      hSub, iCode < 300 ? e_Qor_SipSubEvent_Success : e_Qor_SipSubEvent_Failure, pResponse,
      nullptr);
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
      {OnRequest, OnNotify, OnError, OnEncode, OnResponse, Ignore, Ignore, OnDialog}};
  Qor_SipAdapterSetSubscCallbacks(&xSet);
}
