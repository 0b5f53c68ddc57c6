// What the adapter offers calls: the call-control callback set it registers
// with the kit, the settings a call reads, and the offer of a new call to
// the listeners; and the link source a test puts in.
#include "qor_sip_adapter_private.h"
#include "qor_sip_message.h"

namespace {

// The set the calls installed (empty until they do).
x_IFX_SIP_CallCallbacks g_xCallCallbacks{};
x_IFX_SIP_SubscCallbacks g_xSubscCallbacks{};

}  // namespace

void Qor_SipAdapterSetCallCallbacks(const x_IFX_SIP_CallCallbacks* pSet) {
  g_xCallCallbacks = pSet != nullptr ? *pSet : x_IFX_SIP_CallCallbacks{};
}

const x_IFX_SIP_CallCallbacks& Qor_SipAdapterCallCallbacksOf() { return g_xCallCallbacks; }

void Qor_SipAdapterSetSubscCallbacks(const x_IFX_SIP_SubscCallbacks* pSet) {
  g_xSubscCallbacks = pSet != nullptr ? *pSet : x_IFX_SIP_SubscCallbacks{};
}

const x_IFX_SIP_SubscCallbacks& Qor_SipAdapterSubscCallbacksOf() { return g_xSubscCallbacks; }

T_Qor_Status Qor_SipAdapterGetCallSettings(T_Qor_HSipAdapter hSipAdapter,
                                           T_Qor_SipAdapterCallSettings* pSettings) {
  if (hSipAdapter == nullptr || pSettings == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Settings, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  pSettings->ucLineIndex = hSipAdapter->ucLineIndex;
  pSettings->ucStackInstance = hSipAdapter->ucStackInstance;
  pSettings->uiMinSessionInterval = hSipAdapter->settings.uiMinSessionInterval;
  pSettings->bLooseRouter = hSipAdapter->settings.bLooseRouter;
  Qor_SipAdapterUnlock(hSipAdapter);
  return e_Qor_Status_Success;
}

namespace {
// Offers a new call or subscription to every listener's slot of that kind;
// the listeners are copied first: a listener may add or remove listeners.
void Offer(T_Qor_HSipAdapter hSipAdapter, void* hObject, x_IFX_SIP_Message* pRequest,
           bool bCall) {
  if (hSipAdapter == nullptr) return;
  Qor_SipAdapterLock(hSipAdapter);
  const std::vector<T_Qor_SipListenerEntry> listeners = hSipAdapter->listeners;
  Qor_SipAdapterUnlock(hSipAdapter);
  for (const T_Qor_SipListenerEntry& entry : listeners) {
    auto fn = bCall ? entry.xSlots.pfnNewCall : entry.xSlots.pfnNewSubscription;
    if (fn == nullptr) continue;
    T_Qor_HSipMessage hMessage = nullptr;
    Qor_SipMessageCreateFromStack(hSipAdapter, pRequest, &hMessage);
    fn(entry.pValue, hObject, hMessage);
    Qor_SipMessageDestroy(&hMessage);
  }
}
}  // namespace

void Qor_SipAdapterOfferCall(T_Qor_HSipAdapter hSipAdapter, void* hSipCall,
                             x_IFX_SIP_Message* pInvite) {
  Offer(hSipAdapter, hSipCall, pInvite, true);
}

void Qor_SipAdapterOfferSubscription(T_Qor_HSipAdapter hSipAdapter, void* hSubscription,
                                     x_IFX_SIP_Message* pRequest) {
  Offer(hSipAdapter, hSubscription, pRequest, false);
}

void Qor_SipAdapterUseLinkSource(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkUpFn fnLinkUp,
                                 T_Qor_UserData pUser) {
  if (hSipAdapter != nullptr)
    Qor_SipTimerListUseSources(hSipAdapter, fnLinkUp, pUser, hSipAdapter->linkWait.fnClock);
}
