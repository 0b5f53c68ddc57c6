// Inside SIP subscriptions: the record, the kit and clock they use (a test
// puts its own in), the guard, and the steps the two files share.
#ifndef QOR_SIP_SUBSCRIPTION_PRIVATE_H
#define QOR_SIP_SUBSCRIPTION_PRIVATE_H

#include <string>
#include <utility>
#include <vector>

#include "ifx_sip_subsc.h"
#include "qor_sip_auth.h"
#include "qor_mutex.h"
#include "qor_sip_subscription.h"
#include "qor_timer.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kQorSipSubModule = e_Qor_Module_SipAdapter;
constexpr T_Qor_UInt16 kQorSipSubFn = 150;
#define QOR_SIPSUB_FAIL(status) QOR_FAIL(kQorSipSubModule, kQorSipSubFn, (status))

// What a subscription uses of the kit and of the clock; kit operations answer 0 or -1.
struct T_Qor_SipSubscriptionKit {
  int (*pfnCreate)(uint8_t ucInstance, void* pAppData, uint8_t ucPackage, x_IFX_SIP_SubscId*);
  int (*pfnSetNextHop)(x_IFX_SIP_SubscId, const char* pcAddress, uint16_t usLocalPort,
                       uint16_t usPort, uint8_t ucTransport);
  int (*pfnBindInterface)(x_IFX_SIP_SubscId, uint8_t ucInterface);
  int (*pfnSubscribe)(x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, const char* pcFrom,
                      const char* pcTo, const char* pcEvent, uint32_t uiExpires);
  int (*pfnRefresh)(x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, uint32_t uiExpires);
  int (*pfnSubscribeAgain)(x_IFX_SIP_SubscId);
  int (*pfnRefer)(x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId,
                  const char* pcReferTo);
  int (*pfnRespondNotify)(x_IFX_SIP_SubscId, const x_IFX_SIP_Message* pNotify, int iCode,
                          const char* pcReason, const x_IFX_SIP_Message*);
  int (*pfnRemove)(x_IFX_SIP_SubscId);
  int (*pfnRespond)(x_IFX_SIP_SubscId, int iCode, const char* pcReason, const x_IFX_SIP_Message*);
  int (*pfnNotify)(x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, uint8_t ucState, uint8_t ucReason,
                   uint32_t uiExpires);
  int (*pfnGetInterface)(x_IFX_SIP_SubscId, uint8_t* pucInterface);
  T_Qor_Status (*pfnTimerStart)(T_Qor_Timer, T_Qor_TimerCallback, T_Qor_UserData, T_Qor_UInt32);
  T_Qor_Status (*pfnTimerStop)(T_Qor_Timer);
};
const T_Qor_SipSubscriptionKit& Qor_SipSubscriptionKit();
void Qor_SipSubscriptionUseKit(const T_Qor_SipSubscriptionKit* pKit);  // null: the real ones

// The request in progress.
enum e_Qor_SipSubTransaction : T_Qor_Int32 {
  e_Qor_SipSubTransaction_None = 0,
  e_Qor_SipSubTransaction_Initial = 1,
  e_Qor_SipSubTransaction_Refresh = 2,
  e_Qor_SipSubTransaction_Unsubscribe = 3,
};
// The last step taken.
enum e_Qor_SipSubStep : T_Qor_Int32 {
  e_Qor_SipSubStep_None = -1,
  e_Qor_SipSubStep_RequestSent = 0,
  e_Qor_SipSubStep_Got2xx = 2,
  e_Qor_SipSubStep_NotifyFirst = 5,
  e_Qor_SipSubStep_SendFailed = 6,
  e_Qor_SipSubStep_GuardTimeout = 7,
};
// Events of the handler.
enum e_Qor_SipSubEvent : T_Qor_Int32 {
  e_Qor_SipSubEvent_Challenge = 1,
  e_Qor_SipSubEvent_Success = 2,
  e_Qor_SipSubEvent_Failure = 3,
  e_Qor_SipSubEvent_Notify = 4,
  e_Qor_SipSubEvent_NotifyFirst = 5,
  e_Qor_SipSubEvent_IncomingRefresh = 8,
  e_Qor_SipSubEvent_Refused = 9,
  e_Qor_SipSubEvent_Accepted = 10,
  e_Qor_SipSubEvent_NotifyAnswered = 12,
  e_Qor_SipSubEvent_NotifyRefused = 13,
};
// Why a notifier's subscription ended.
constexpr T_Qor_Int32 kQorSipSubEndNotifyFailed = 2;
constexpr T_Qor_Int32 kQorSipSubEndExpired = 9;
// Subscription-State in the kit's codes.
constexpr T_Qor_Int32 kQorSipSubStateNone = 1;

struct T_Qor_SipSubscription {
  T_Qor_Int32 iState;
  T_Qor_Int32 iLastEvent;
  T_Qor_Bool bPrepared;
  T_Qor_Int32 iTransaction;
  T_Qor_Bool bInDialog;
  T_Qor_HSipAdapter hAdapter;
  T_Qor_Bool bUnsubscribePending;
  T_Qor_Bool bRefreshByRequest;
  T_Qor_UserData pUserData;
  T_Qor_SipSubscriptionListener listener;
  T_Qor_SipSubscriptionDoneFn fnDone;
  T_Qor_UserData pDoneContext;
  T_Qor_Int32 iRequestedExpires;
  T_Qor_Int32 iCurrentExpires;
  T_Qor_Timer hRefreshTimer;
  T_Qor_Timer hGuardTimer;
  x_IFX_SIP_SubscId uiKitSub;
  x_IFX_SIP_DialogId uiKitDialog;
  std::string sTarget;
  std::string sFrom;
  std::string sEventPackage;
  std::string sEvent;
  std::string sBody;
  std::string sBodyType;
  T_Qor_HSipMessage hKept;
  T_Qor_UInt16 usNotifyAnswer;
  T_Qor_Int32 iKind;  // the kit's package: 0 message-summary, 1 refer, 2 other
  T_Qor_Bool bImplicit;
  T_Qor_Int32 iSubscriptionState;
  T_Qor_Bool bFetch;
  T_Qor_UInt16 usLastStatus;
  T_Qor_Int32 iNotifyExpires;  // expires of the last NOTIFY's Subscription-State, -1 without
  T_Qor_Int32 iBusy;           // depth of the kit events and owner reports running on it
  T_Qor_Bool bTerminatePending;  // released by the owner meanwhile: freed when they end
  T_Qor_Int32 iRole;             // 0 subscriber, 1 notifier
  T_Qor_Bool bAnswered;          // the notifier answered the request last received
  T_Qor_Bool bTaken;             // a component took the incoming request
  T_Qor_Int32 iEndReason;
  T_Qor_Int32 iNotifyReason;     // the kit's reason code of a terminating NOTIFY
  std::string sNotifyBody;
  std::string sNotifyBodyType;
  std::string sRemoteIdentity;
  std::string sLocalIdentity;
  std::vector<std::pair<std::string, std::string>> extraHeaders;  // on every request
  T_Qor_UInt8 ucLine;
  T_Qor_Bool bAuthRetry;      // the challenged request goes once more
  T_Qor_UInt16 usLinkWaitId;  // a due refresh waiting for the link
  T_Qor_Bool bLinkWaitArmed;
  T_Qor_Bool bNoRefreshTimer;  // the owner refreshes: the timer stays stopped
};

// Takes the ServiceManager mutex for a subscription listed in registry list
// 1 and releases it. Status() is 12 for one that is not listed.
class Qor_SipSubscriptionGuard {
 public:
  explicit Qor_SipSubscriptionGuard(T_Qor_HSipSubscription hSub);
  ~Qor_SipSubscriptionGuard();
  Qor_SipSubscriptionGuard(const Qor_SipSubscriptionGuard&) = delete;
  Qor_SipSubscriptionGuard& operator=(const Qor_SipSubscriptionGuard&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_Mutex m_hManager = nullptr;
  T_Qor_Status m_status;
};

// ---- Records (qor_sip_subscription.cpp) -----------------------------------------------------
void Qor_SipSubscriptionFree(T_Qor_HSipSubscription* phSub);
// The kit's package of an event text: 1 "refer", 0 "message-summary" (without case), else 2.
T_Qor_Int32 Qor_SipSubscriptionKindOf(const std::string& sEvent);
// Frees a subscription that its owner terminated while an event ran on it, once none runs.
void Qor_SipSubscriptionReleaseIfTerminated(T_Qor_HSipSubscription hSub);
// The creation step under a dialog of the kit (a call's): only a REFER is sent in it.
T_Qor_Status Qor_SipSubscriptionCreateOnDialog(T_Qor_HSipSubscription* phSub,
                                               T_Qor_HSipAdapter hSipAdapter,
                                               x_IFX_SIP_DialogId uiDialog);
// Adds the body to an outgoing SUBSCRIBE or REFER of the subscription, as exactly its bytes.
T_Qor_Status Qor_SipSubscriptionDecorateRequest(T_Qor_HSipSubscription hSub,
                                                x_IFX_SIP_Message* pStackMessage);
// The initial request; 11 when the kit refuses.
T_Qor_Status Qor_SipSubscriptionSendInitial(T_Qor_HSipSubscription hSub);
// The From of the initial SUBSCRIBE: the anonymous URI of RFC 3323 when a
// Privacy header other than "none" goes with it, the local identity with
// "none", else the From set up.
std::string Qor_SipSubscriptionFromText(T_Qor_HSipSubscription hSub);

// ---- Identity data (qor_sip_subscription_identity.cpp) ----------------------------------------
// The authentication context of the local identity's registration, else the adapter's.
T_Qor_SipAuthContext Qor_SipSubscriptionAuthOf(T_Qor_HSipSubscription hSub);
// What an outgoing request of the subscription carries besides its body:
// the extra headers, the credentials, the Contact registered for the local
// identity, the outbound Route of an initial SUBSCRIBE and, with IMS AKA,
// P-Access-Network-Info.
T_Qor_Status Qor_SipSubscriptionAddIdentityData(T_Qor_HSipSubscription hSub,
                                                x_IFX_SIP_Message* pStackMessage);
// A response to our SUBSCRIBE or REFER: a 401/407 answered once by sending
// it again with credentials (10 when it goes; the response is not reported),
// a 2xx's Authentication-Info checked; any other status is the caller's.
T_Qor_Status Qor_SipSubscriptionAuthenticate(T_Qor_HSipSubscription hSub,
                                             x_IFX_SIP_Message* pResponse, bool* pbResent);
// The encode hook of an outgoing NOTIFY: a Subscription-State expires of 0,
// or any on a REFER's NOTIFY, becomes the NOTIFY expires set by the owner.
T_Qor_Status Qor_SipSubscriptionSetNotifyExpires(T_Qor_HSipAdapter hSipAdapter,
                                                 T_Qor_HSipSubscription hSub,
                                                 x_IFX_SIP_Message* pStackMessage);

// ---- Notifier (qor_sip_subscription_notifier.cpp) ----------------------------------------------
// Fills a new subscription from the SUBSCRIBE or REFER the kit received for uiKitSub.
T_Qor_Status Qor_SipSubscriptionAcceptIncoming(T_Qor_HSipSubscription hSub,
                                               x_IFX_SIP_SubscId uiKitSub,
                                               const x_IFX_SIP_Message* pRequest);
// The notifier's events 8, 9, 10, 12 and 13 (ServiceManager mutex held).
T_Qor_Status Qor_SipSubscriptionNotifierEvent(T_Qor_HSipSubscription hSub, T_Qor_Int32 iEvent,
                                              x_IFX_SIP_Message* pStackMessage);
// The notifier's expiry: the subscription ends (state 4, end reason 9).
void Qor_SipSubscriptionExpire(T_Qor_HSipSubscription hSub);
// Adds the NOTIFY body to an outgoing NOTIFY, as exactly its bytes.
T_Qor_Status Qor_SipSubscriptionSetBodyOf(x_IFX_SIP_Message* pStackMessage,
                                          const std::string& sBody, const std::string& sType);

// ---- Events (qor_sip_subscription_events.cpp) --------------------------------------------------
// One event of the kit for the subscription (ServiceManager mutex held by the caller or taken).
T_Qor_Status Qor_SipSubscriptionProcessEvent(T_Qor_HSipSubscription hSub, T_Qor_Int32 iEvent,
                                             x_IFX_SIP_Message* pStackMessage, void* pRequestRef);
void Qor_SipSubscriptionSetState(T_Qor_HSipSubscription hSub, T_Qor_Int32 iState);
void Qor_SipSubscriptionComplete(T_Qor_HSipSubscription hSub, T_Qor_Status status);
void Qor_SipSubscriptionEndLocally(T_Qor_HSipSubscription hSub);
// The refresh delay for an expiry: half of it up to 1200 s, else 600 s before it.
T_Qor_UInt32 Qor_SipSubscriptionRefreshDelay(T_Qor_Int32 iExpires);
T_Qor_UInt32 Qor_SipSubscriptionGuardMs(T_Qor_HSipSubscription hSub);  // 64 x T1
void Qor_SipSubscriptionOnRefreshTimer(T_Qor_UserData pUser, T_Qor_Status status);
void Qor_SipSubscriptionOnGuardTimer(T_Qor_UserData pUser, T_Qor_Status status);

#endif
