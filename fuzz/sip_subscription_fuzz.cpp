// SUBSCRIBE, NOTIFY, REFER and responses, decoded by the kit, handed to a
// subscription as the kit's routing would (the first byte picks the role
// and the step the subscription is at). Whatever the message says, the
// owner hears each request's outcome at most once, the subscription stays
// in one of its states, and nothing is left in the registry once it is released.
#include <cstdlib>
#include <string>

#include "controller_world.h"
#include "qor_service_manager.h"
#include "qor_sip_subscription_private.h"
#include "qor_string.h"

namespace {

// Gives the stubs below their one result, 0, so no kit call made through the table ever reports
// failure.
int Ok() { return 0; }
// Holds the latest timer callback the table's start stub was given, null while none was started in
// this input. Subscriber() fires it by hand.
T_Qor_TimerCallback g_refresh = nullptr;
T_Qor_UserData g_refreshUser = nullptr;
// Entries are matched to the struct's members by position, so their order matters. The lambdas
// capture nothing, which lets them stand as plain function pointers; what they need to keep goes
// into globals.
const T_Qor_SipSubscriptionKit kKit{
    [](uint8_t, void*, uint8_t, x_IFX_SIP_SubscId* p) {
      *p = 1;
      return Ok();
    },
    [](x_IFX_SIP_SubscId, const char*, uint16_t, uint16_t, uint8_t) { return Ok(); },
    [](x_IFX_SIP_SubscId, uint8_t) { return Ok(); },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, const char*, const char*, const char*,
       uint32_t) { return Ok(); },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, uint32_t) { return Ok(); },
    [](x_IFX_SIP_SubscId) { return Ok(); },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId, const char*) {
      return Ok();
    },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, int, const char*, const x_IFX_SIP_Message*) {
      return Ok();
    },
    [](x_IFX_SIP_SubscId) { return Ok(); },
    [](x_IFX_SIP_SubscId, int, const char*, const x_IFX_SIP_Message*) { return Ok(); },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, uint8_t, uint8_t, uint32_t) { return Ok(); },
    [](x_IFX_SIP_SubscId, uint8_t* pucInterface) {
      *pucInterface = 0;
      return Ok();
    },
    [](T_Qor_Timer, T_Qor_TimerCallback fn, T_Qor_UserData user, T_Qor_UInt32) {
      // Nothing is scheduled and the delay is ignored: the callback is only recorded, so a refresh
      // happens at a chosen step and not by the clock.
      g_refresh = fn;
      g_refreshUser = user;
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    },
    [](T_Qor_Timer) { return static_cast<T_Qor_Status>(e_Qor_Status_Success); },
};

T_Qor_HSipAdapter g_adapter = nullptr;
// The one subscription of the current input. It is global because OnNotify() gets no subscription
// handle among its arguments.
T_Qor_HSipSubscription g_sub = nullptr;
int g_outcomes = 0;

void OnDone(T_Qor_UserData, T_Qor_Status, T_Qor_HSipMessage) { ++g_outcomes; }
void OnNotify(T_Qor_UserData, void* pRef, T_Qor_HSipMessage) {
  Qor_SipSubscriptionAcceptNotify(g_sub, pRef);
}
// Serves both refresh and unsubscribe in Notifier(), answering from inside the callback.
void OnRequest(T_Qor_UserData, T_Qor_HSipSubscription hSub, T_Qor_HSipMessage) {
  Qor_SipSubscriptionSendResponse(hSub, 200);
}

// Runs once, before any input. The world is static because the adapter and the line settings made
// here are used by every later input.
void Start() {
  static controller_test::World world(controller_test::Entry("PrivateId", "alice@ostrel.test") +
                                      controller_test::Entry("SipPort", "5070") +
                                      controller_test::Entry("OutboundProxyPort", "5080"));
  T_Qor_HString hProxy = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hProxy);
  Qor_ServiceManagerSetLineProxyAddress(world.manager, 0, hProxy);
  Qor_StringDestroy(&hProxy);
  if (Qor_IsFailure(Qor_SipAdapterCreateContext(0, &g_adapter))) std::abort();
  Qor_ServiceManagerSetSipAdapter(world.manager, g_adapter);
  Qor_SipAdapterUseLinkSource(g_adapter, [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
  Qor_SipSubscriptionUseKit(&kKit);
}

// Returns null for text that does not decode, which relies on the release clearing the pointer.
// The caller releases a message it gets.
x_IFX_SIP_Message* Decode(const std::string& sText) {
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  if (IFX_SIP_MsgDecode(pMsg, sText.data(), static_cast<uint32_t>(sText.size())) != 0)
    IFX_SIP_MsgRelease(&pMsg);
  return pMsg;
}

// Grants 600 s where Subscriber() asks for 3600.
const char kOk[] =
    "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\n"
    "To: <sip:a@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 SUBSCRIBE\r\nExpires: 600\r\n"
    "Content-Length: 0\r\n\r\n";

// The event the routing gives a message for a subscriber.
T_Qor_Int32 SubscriberEvent(const x_IFX_SIP_Message* pMsg) {
  // Any request counts as a NOTIFY, whatever its method; the last step decides whether it is the
  // first one or follows a 2xx. For responses, 200 gives Success and 404 gives Failure.
  if (IFX_SIP_MsgGetKind(pMsg) == IFX_SIP_MSG_REQUEST)
    return g_sub->iLastEvent == e_Qor_SipSubStep_Got2xx ? e_Qor_SipSubEvent_Notify
                                                        : e_Qor_SipSubEvent_NotifyFirst;
  return IFX_SIP_MsgGetStatusCode(pMsg) < 300 ? e_Qor_SipSubEvent_Success
                                              : e_Qor_SipSubEvent_Failure;
}

// Step 0 leaves the first SUBSCRIBE unanswered, step 1 has it answered by kOk, and step 2 also
// fires the refresh timer if one was started.
void Subscriber(int iStep, x_IFX_SIP_Message* pMsg) {
  Text from("<sip:a@h>"), event("reg");
  if (Qor_IsFailure(Qor_SipSubscriptionSetup(g_sub, from.h, from.h, 3600, event.h)))
    std::abort();
  T_Qor_SipSubscriptionListener listener{};
  listener.m_fpNotifyReceived = OnNotify;
  if (Qor_IsFailure(Qor_SipSubscriptionSendSubscribe(g_sub, OnDone, nullptr, &listener)))
    std::abort();
  if (iStep >= 1) {
    x_IFX_SIP_Message* pOk = Decode(kOk);
    Qor_SipSubscriptionProcessEvent(g_sub, e_Qor_SipSubEvent_Success, pOk, pOk);
    IFX_SIP_MsgRelease(&pOk);
  }
  if (iStep >= 2 && g_refresh != nullptr) g_refresh(g_refreshUser, e_Qor_Status_Success);
  // Drops the outcome kOk may have caused; otherwise that one plus one for the fuzzed message
  // would make 2 and abort a correct run.
  g_outcomes = 0;
  Qor_SipSubscriptionProcessEvent(g_sub, SubscriberEvent(pMsg), pMsg, pMsg);
  if (g_outcomes > 1) std::abort();
}

// Step 0 refuses the request with 403, the others accept it with 200. The NOTIFY and the refresh
// follow in every case, and their results are ignored, so calls that come after a refusal are
// tried too.
void Notifier(int iStep, x_IFX_SIP_Message* pMsg) {
  if (IFX_SIP_MsgGetKind(pMsg) != IFX_SIP_MSG_REQUEST) return;
  // A request whose line cannot be told (no readable Via, no call) is refused.
  if (Qor_IsFailure(Qor_SipSubscriptionAcceptIncoming(g_sub, 1, pMsg))) return;
  T_Qor_SipSubscriptionListener listener{};
  listener.m_fpRefreshReceived = OnRequest;
  listener.m_fpUnsubscribeReceived = OnRequest;
  Qor_SipSubscriptionSetNotifierCallbacks(g_sub, nullptr, &listener);
  Qor_SipSubscriptionSendResponse(g_sub, iStep == 0 ? 403 : 200);
  Qor_SipSubscriptionSendNotify(g_sub, iStep == 2 ? 3 : 1, 4, 600);
  // The same message comes in a second time, now as a refresh of the subscription it opened.
  Qor_SipSubscriptionProcessEvent(g_sub, e_Qor_SipSubEvent_IncomingRefresh, pMsg, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  return 0;
}

// The first byte gives the role by its top bit and the step by its remainder: 0x82 is 130, so
// Notifier() at step 1, while 0x02 is Subscriber() at step 2.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 1 || size > 65000) return 0;
  x_IFX_SIP_Message* pMsg =
      Decode(std::string(reinterpret_cast<const char*>(pData + 1), size - 1));
  if (pMsg == nullptr) return 0;
  if (Qor_IsFailure(Qor_SipSubscriptionCreate(&g_sub, g_adapter))) std::abort();
  const int iStep = pData[0] % 3;
  if (pData[0] & 0x80)
    Notifier(iStep, pMsg);
  else
    Subscriber(iStep, pMsg);
  // Starting at -1 makes a state that was never filled in fail the range check.
  T_Qor_Int32 iState = -1;
  Qor_SipSubscriptionGetState(g_sub, &iState);
  if (iState < 0 || iState > 4) std::abort();
  Qor_SipSubscriptionTerminate(&g_sub);
  T_Qor_UInt32 uiLeft = 0;
  Qor_SipRegistryGetCount(e_Qor_SipRegistry_Subscriptions, &uiLeft);
  if (uiLeft != 0) std::abort();
  IFX_SIP_MsgRelease(&pMsg);
  // The recorded callback belongs to the subscription just released, so the next input must not
  // find it.
  g_refresh = nullptr;
  return 0;
}
