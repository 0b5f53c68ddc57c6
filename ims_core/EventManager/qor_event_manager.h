// The event manager: SIP event subscriptions of the core. Local components
// open subscriptions ("reg", "message-summary", "conference", "dialog", ...)
// and follow their NOTIFYs; peers' SUBSCRIBE and REFER requests reach the
// handlers that components register, which answer them and send NOTIFYs.
// One manager exists while the line is online (the ServiceManager creates
// it when the SIP adapter has started). Its lock is the ServiceManager's
// recursive mutex: callbacks and listeners run with it held and may call
// the manager again, also to end or release their own subscription. A
// subscription handle is valid only while the manager lists it; every
// operation checks that first. Module 144; operations answer status words.
#ifndef QOR_EVENT_MANAGER_H
#define QOR_EVENT_MANAGER_H

#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_EventManager* T_Qor_HEventManager;
typedef struct T_Qor_EventSubscription* T_Qor_HEventSubscription;
typedef struct T_Qor_EventBody T_Qor_EventBody;            // a received NOTIFY body
typedef struct T_Qor_EventCriteria* T_Qor_HEventCriteria;  // what a request must show
typedef void* T_Qor_HEventSession;                         // a session of the session manager

// ---- Packages, body types, states ----------------------------------------------------
enum e_Qor_EventPackage : T_Qor_Int32 {
  e_Qor_EventPackage_Reg = 0,
  e_Qor_EventPackage_Refer = 2,
  e_Qor_EventPackage_MessageSummary = 3,
  e_Qor_EventPackage_PresenceWinfo = 4,
  e_Qor_EventPackage_Presence = 5,
  e_Qor_EventPackage_UaProfile = 6,
  e_Qor_EventPackage_Conference = 7,
  e_Qor_EventPackage_Dialog = 8,
  e_Qor_EventPackage_Other = 9,
  e_Qor_EventPackage_Unknown = 10,  // not looked up yet
};
enum e_Qor_EventBodyType : T_Qor_Int32 {
  e_Qor_EventBody_RegInfo = 0,
  e_Qor_EventBody_Pidf = 1,
  e_Qor_EventBody_WatcherInfo = 2,
  e_Qor_EventBody_ConferenceInfo = 3,
  e_Qor_EventBody_SipFrag = 4,
  e_Qor_EventBody_HttpFrag = 5,
  e_Qor_EventBody_ExternalBody = 6,
  e_Qor_EventBody_XcapDiff = 7,
  e_Qor_EventBody_Rlmi = 8,
  e_Qor_EventBody_MultipartRelated = 9,
  e_Qor_EventBody_Pkcs7Signature = 10,
  e_Qor_EventBody_MessageSummary = 11,
  e_Qor_EventBody_DialogInfo = 12,
  e_Qor_EventBody_Other = 13,
  e_Qor_EventBody_None = 14,
};
enum e_Qor_EventSubscriptionState : T_Qor_Int32 {
  e_Qor_EventSubscription_Sending = 0,
  e_Qor_EventSubscription_Sent = 1,
  e_Qor_EventSubscription_Accepted = 2,
  e_Qor_EventSubscription_Established = 3,
  e_Qor_EventSubscription_Unsubscribing = 4,
  e_Qor_EventSubscription_Ending = 5,
  e_Qor_EventSubscription_Ended = 6,
  e_Qor_EventSubscription_Prepared = 7,
};
// Parameter kinds of Set/GetSubscriptionParam.
enum e_Qor_EventParam : T_Qor_Int32 {
  e_Qor_EventParam_TargetUri = 0,  // Request-URI and To (incoming: From)
  e_Qor_EventParam_LocalUri = 1,   // From and the identity whose line carries it (incoming: To)
  e_Qor_EventParam_Event = 2,      // the Event value
  e_Qor_EventParam_Expires = 3,    // seconds, decimal text
  e_Qor_EventParam_ModeSubscribe = 4,
  e_Qor_EventParam_ModeRefer = 5,
  e_Qor_EventParam_Privacy = 6,  // "id" or "none"
  e_Qor_EventParam_PreferredIdentity = 7,
  e_Qor_EventParam_AssertedIdentity = 8,  // read only
  e_Qor_EventParam_ReferTo = 9,
  e_Qor_EventParam_ReferredBy = 10,
  e_Qor_EventParam_ReferSub = 11,
  e_Qor_EventParam_Accept = 12,
  e_Qor_EventParam_ExtraHeader = 13,  // hName and hValue, set only
};

// ---- Records handed over -------------------------------------------------------------------
// A request body: Content-Type, text and its length (not 0).
struct T_Qor_EventRequestBody {
  T_Qor_HString hContentType;
  T_Qor_HString hBody;
  T_Qor_UInt32 uiLength;
};
// A body kept as text, owned by whoever received it (free with Qor_EventManagerFreeEventText).
struct T_Qor_EventText {
  T_Qor_HString hText;
  T_Qor_UInt32 uiLength;
};
// One message header block of a message summary (copies, freed with
// Qor_EventManagerFreeMessageHeaders).
struct T_Qor_MessageHeaders {
  T_Qor_HString hTo, hFrom, hDate, hSubject, hMessageId, hPriority;
};
enum e_Qor_MessageClass : T_Qor_Int32 {
  e_Qor_MessageClass_Voice = 0,
  e_Qor_MessageClass_Fax = 1,
  e_Qor_MessageClass_Pager = 2,
  e_Qor_MessageClass_Multimedia = 3,
  e_Qor_MessageClass_Text = 4,
  e_Qor_MessageClass_None = 5,
};

// ---- Callbacks ------------------------------------------------------------------------------
// Outcome of SUBSCRIBE, REFER, a refresh or an unsubscribe.
typedef void (*T_Qor_EventResultFn)(T_Qor_HEventSubscription hSubscription,
                                    T_Qor_UserData pUserData, T_Qor_Status status);
// One NOTIFY (pBody null without a body); *pCode starts at 10: 10, 35 and 56
// answer 200, any other code 400.
typedef void (*T_Qor_EventNotifyFn)(T_Qor_HEventSubscription hSubscription,
                                    const T_Qor_EventBody* pBody, T_Qor_UserData pUserData,
                                    T_Qor_Status* pCode);
// A code reported for a subscription: 54 ended, 11 an incoming one ended, failures.
typedef void (*T_Qor_EventListenerFn)(T_Qor_HEventSubscription hSubscription,
                                      T_Qor_UserData pUserData, T_Qor_Status code);
// An incoming SUBSCRIBE (kind 1) or REFER (kind 0): sets *pusStatusCode to the
// answer (100 to 699); 0 lets the next handler try (initial requests only).
typedef void (*T_Qor_EventHandlerFn)(T_Qor_HEventSubscription hSubscription, T_Qor_Int32 eKind,
                                     T_Qor_Bool bInitial, T_Qor_UserData pUserData,
                                     T_Qor_UInt16* pusStatusCode);
// The answer to a NOTIFY sent on an incoming subscription.
typedef void (*T_Qor_EventNotifyResultFn)(T_Qor_HEventSubscription hSubscription,
                                          T_Qor_UInt16 usStatusCode, T_Qor_UserData pUserData);
// A header criterion's comparison; null compares the whole value without case.
typedef T_Qor_Status (*T_Qor_EventCompareFn)(T_Qor_HString hHeaderName, T_Qor_HString hValue,
                                             T_Qor_HString hRequestValue, T_Qor_Bool* pbMatch);

// ---- The manager ------------------------------------------------------------------------------
// 18 null out-parameter, 12 without ServiceManager or SIP adapter.
T_Qor_Status Qor_EventManagerCreate(T_Qor_HEventManager* phEventManager);
// Frees every subscription and handler without sending anything; clears the handle.
void Qor_EventManagerDestroy(T_Qor_HEventManager* phEventManager);
// Once the SIP stack has stopped: the ServiceManager's manager discards its
// newest subscription (no report, nothing sent); the others stay.
T_Qor_Status Qor_EventManagerReleasePending();
// Where the manager asks whether an identity is registered (*peState 0:
// Active); installed by the assembly from the RegProvider. Without one
// every identity counts as Active.
typedef T_Qor_Status (*T_Qor_EventIdentityStateFn)(T_Qor_HString hIdentity, T_Qor_Int32* peState);
void Qor_EventManagerSetIdentityCheck(T_Qor_HEventManager hEventManager,
                                      T_Qor_EventIdentityStateFn fnState);

// ---- Subscribing --------------------------------------------------------------------------------
// A prepared record (state 7). Then set kinds 0, 1, 2, 3 (and 6, 7, 12, 13 as needed).
T_Qor_Status Qor_EventManagerCreateSubscription(T_Qor_HEventManager hEventManager,
                                                T_Qor_HEventSubscription* phSubscription);
T_Qor_Status Qor_EventManagerSetSubscriptionParam(T_Qor_HEventManager hEventManager,
                                                  T_Qor_HEventSubscription hSubscription,
                                                  T_Qor_Int32 eParam, T_Qor_HString hName,
                                                  T_Qor_HString hValue);
// A new string the caller destroys (null on failure).
T_Qor_Status Qor_EventManagerGetSubscriptionParam(T_Qor_HEventManager hEventManager,
                                                  T_Qor_HEventSubscription hSubscription,
                                                  T_Qor_Int32 eParam, T_Qor_HString* phValue);
// Sends the SUBSCRIBE. fnResult: failures, and 10 when a NOTIFY came before the 2xx.
T_Qor_Status Qor_EventManagerSubscribe(T_Qor_HEventManager hEventManager,
                                       T_Qor_HEventSubscription hSubscription,
                                       const T_Qor_EventRequestBody* pBody,
                                       T_Qor_EventResultFn fnResult, T_Qor_EventNotifyFn fnNotify,
                                       T_Qor_UserData pUserData);
// A refreshing SUBSCRIBE in the established dialog (53 while one is pending).
T_Qor_Status Qor_EventManagerResubscribe(T_Qor_HEventManager hEventManager,
                                         T_Qor_HEventSubscription hSubscription,
                                         const T_Qor_EventRequestBody* pBody,
                                         T_Qor_EventResultFn fnRefreshResult,
                                         T_Qor_EventNotifyFn fnNotify, T_Qor_UserData pUserData);
// Listeners, in states 1 to 3; removed by id.
T_Qor_Status Qor_EventManagerAddSubscriptionListener(T_Qor_HEventManager hEventManager,
                                                     T_Qor_HEventSubscription hSubscription,
                                                     T_Qor_EventListenerFn fnListener,
                                                     T_Qor_UserData pUserData,
                                                     T_Qor_UInt16* pusListenerId);
T_Qor_Status Qor_EventManagerRemoveListener(T_Qor_HEventManager hEventManager,
                                            T_Qor_UInt16 usListenerId);
// Status code and reason phrase (a copy) of the last message received; 30 when none is kept.
T_Qor_Status Qor_EventManagerGetLastResponse(T_Qor_HEventManager hEventManager,
                                             T_Qor_HEventSubscription hSubscription,
                                             T_Qor_UInt16* pusStatusCode, T_Qor_HString* phReason);
// The first header of that name in the message being handled (a copy).
T_Qor_Status Qor_EventManagerGetHeader(T_Qor_HEventManager hEventManager,
                                       T_Qor_HEventSubscription hSubscription, T_Qor_HString hName,
                                       T_Qor_HString* phValue);
// The owner refreshes by itself from now on.
T_Qor_Status Qor_EventManagerDisableAutoRefresh(T_Qor_HEventSubscription hSubscription);
// Ends the subscription; the outcome comes to fnUnsubscribeResult (may be null).
T_Qor_Status Qor_EventManagerUnsubscribe(T_Qor_HEventManager hEventManager,
                                         T_Qor_HEventSubscription hSubscription,
                                         T_Qor_EventResultFn fnUnsubscribeResult,
                                         T_Qor_EventNotifyFn fnNotify, T_Qor_UserData pUserData);
// The last call: frees the record now or once its SIP side has ended.
T_Qor_Status Qor_EventManagerReleaseSubscription(T_Qor_HEventManager hEventManager,
                                                 T_Qor_HEventSubscription hSubscription);
// Why it ended (0 to 5), in states 4 to 6 only.
T_Qor_Status Qor_EventManagerGetSubscriptionState(T_Qor_HEventSubscription hSubscription,
                                                  T_Qor_UInt32* puiEndCause);

// ---- NOTIFY bodies, inside a NOTIFY callback
// -------------------------------------------------------
T_Qor_Status Qor_EventManagerGetBodyType(T_Qor_HEventManager hEventManager,
                                         const T_Qor_EventBody* pBody, T_Qor_Int32* peType);
// A new text record of a text body (reginfo, dialog-info, ...); 12 without text.
T_Qor_Status Qor_EventManagerGetEventBody(T_Qor_HEventManager hEventManager,
                                          const T_Qor_EventBody* pBody, T_Qor_EventText** ppText);
void Qor_EventManagerFreeEventText(T_Qor_EventText** ppText);
// The text of a sipfrag body; 30 for another type.
T_Qor_Status Qor_EventManagerGetSipfragText(T_Qor_HEventManager hEventManager,
                                            const T_Qor_EventBody* pBody, T_Qor_HString* phText);
// Message summaries: 29 for another type or an index beyond the lines.
T_Qor_Status Qor_EventManagerGetMessagesWaiting(T_Qor_HEventManager hEventManager,
                                                const T_Qor_EventBody* pBody,
                                                T_Qor_Bool* pbWaiting);
T_Qor_Status Qor_EventManagerGetMessageAccount(T_Qor_HEventManager hEventManager,
                                               const T_Qor_EventBody* pBody,
                                               T_Qor_HString* phAccount);
T_Qor_Status Qor_EventManagerGetMessageClassCount(T_Qor_HEventManager hEventManager,
                                                  const T_Qor_EventBody* pBody,
                                                  T_Qor_UInt32* puiCount);
T_Qor_Status Qor_EventManagerGetMessageClass(T_Qor_HEventManager hEventManager,
                                             const T_Qor_EventBody* pBody, T_Qor_UInt32 uiIndex,
                                             T_Qor_Int32* peClass);
T_Qor_Status Qor_EventManagerGetNewMessages(T_Qor_HEventManager hEventManager,
                                            const T_Qor_EventBody* pBody, T_Qor_UInt32 uiIndex,
                                            T_Qor_UInt32* puiCount);
T_Qor_Status Qor_EventManagerGetOldMessages(T_Qor_HEventManager hEventManager,
                                            const T_Qor_EventBody* pBody, T_Qor_UInt32 uiIndex,
                                            T_Qor_UInt32* puiCount);
T_Qor_Status Qor_EventManagerGetNewUrgentMessages(T_Qor_HEventManager hEventManager,
                                                  const T_Qor_EventBody* pBody,
                                                  T_Qor_UInt32 uiIndex, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_EventManagerGetOldUrgentMessages(T_Qor_HEventManager hEventManager,
                                                  const T_Qor_EventBody* pBody,
                                                  T_Qor_UInt32 uiIndex, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_EventManagerGetMessageHeaderCount(T_Qor_HEventManager hEventManager,
                                                   const T_Qor_EventBody* pBody,
                                                   T_Qor_UInt32 uiClassIndex,
                                                   T_Qor_UInt32* puiCount);
T_Qor_Status Qor_EventManagerGetMessageHeaders(T_Qor_HEventManager hEventManager,
                                               const T_Qor_EventBody* pBody,
                                               T_Qor_UInt32 uiClassIndex,
                                               T_Qor_UInt32 uiHeaderIndex,
                                               T_Qor_MessageHeaders** ppHeaders);
void Qor_EventManagerFreeMessageHeaders(T_Qor_MessageHeaders** ppHeaders);
// RLMI parts of a multipart/related NOTIFY (body type 9), in order.
T_Qor_Status Qor_EventManagerGetRlmiPartCount(const T_Qor_EventBody* pBody, T_Qor_UInt32* puiCount);
// The part's type (8, 1 or 13), its text and charset (copies; null when absent).
T_Qor_Status Qor_EventManagerGetRlmiPart(const T_Qor_EventBody* pBody, T_Qor_UInt32 uiIndex,
                                         T_Qor_Int32* peType, T_Qor_HString* phText,
                                         T_Qor_HString* phCharset);

// ---- REFER inside a session's dialog ----------------------------------------------------------
// Binds a prepared subscription to the session whose dialog carries the REFER.
T_Qor_Status Qor_EventManagerSetExtraHeaders(T_Qor_HEventManager hEventManager,
                                             T_Qor_HEventSubscription hSubscription,
                                             T_Qor_HEventSession hSession);
T_Qor_Status Qor_EventManagerGetSubscriptionSession(T_Qor_HEventSubscription hSubscription,
                                                    T_Qor_HEventSession* phSession);
// Checks a REFER (session, package, Refer-To, identities, body) and sends
// it in the session's dialog; until the SIP adapter offers a subscription
// inside a call's dialog, a checked REFER is refused with 25.
T_Qor_Status Qor_EventManagerRefer(T_Qor_HEventManager hEventManager,
                                   T_Qor_HEventSubscription hSubscription,
                                   const T_Qor_EventRequestBody* pBody,
                                   T_Qor_EventResultFn fnResult, T_Qor_EventNotifyFn fnNotify,
                                   T_Qor_UserData pUserData);

// ---- Serving incoming SUBSCRIBE and REFER
// --------------------------------------------------------
T_Qor_Status Qor_EventManagerCriteriaCreate(T_Qor_HEventCriteria* phCriteria);
T_Qor_Status Qor_EventManagerCriteriaAddHeader(T_Qor_HEventCriteria hCriteria,
                                               T_Qor_HString hHeaderName, T_Qor_HString hValue,
                                               T_Qor_EventCompareFn fnCompare);
T_Qor_Status Qor_EventManagerCriteriaAddSession(T_Qor_HEventCriteria hCriteria,
                                                T_Qor_HEventSession hSession);
void Qor_EventManagerCriteriaFree(T_Qor_HEventCriteria* phCriteria);
// eKind 0 REFER (odd ids), 1 SUBSCRIBE (even ids); criteria (may be null) and names are copied.
T_Qor_Status Qor_EventManagerAddHandler(T_Qor_HEventManager hEventManager,
                                        T_Qor_EventHandlerFn fnHandler,
                                        T_Qor_HEventCriteria hCriteria, T_Qor_Int32 eKind,
                                        const T_Qor_HString* ahHeaderNames,
                                        T_Qor_UInt8 ucHeaderCount, T_Qor_UserData pUserData,
                                        T_Qor_UInt16* pusId);
T_Qor_Status Qor_EventManagerRemoveById(T_Qor_HEventManager hEventManager, T_Qor_UInt16 usId);
// Copies of the request's body (both null without one).
T_Qor_Status Qor_EventManagerGetRequestBody(T_Qor_HEventSubscription hSubscription,
                                            T_Qor_HString* phContentType, T_Qor_HString* phBody);
T_Qor_Status Qor_EventManagerSetExpires(T_Qor_HEventSubscription hSubscription,
                                        T_Qor_UInt32 uiExpires);
// A header of every NOTIFY (and of the answer given from the handler).
T_Qor_Status Qor_EventManagerAddHeader(T_Qor_HEventSubscription hSubscription,
                                       T_Qor_UserData pReserved, T_Qor_HString hName,
                                       T_Qor_HString hValue);
T_Qor_Status Qor_EventManagerGetRemainingExpiry(T_Qor_HEventSubscription hSubscription,
                                                T_Qor_Int32* piSeconds);
// Both given or both null (removes the body).
T_Qor_Status Qor_EventManagerSetNotifyBody(T_Qor_HEventSubscription hSubscription,
                                           T_Qor_HString hContentType, T_Qor_HString hBody);
// eState 1 active, 2 pending, 3 terminated with eReason 1 to 6.
T_Qor_Status Qor_EventManagerSetNotifyState(T_Qor_HEventSubscription hSubscription,
                                            T_Qor_Int32 eState, T_Qor_Int32 eReason,
                                            T_Qor_UInt32 uiExpires);
T_Qor_Status Qor_EventManagerSendNotify(T_Qor_HEventSubscription hSubscription,
                                        T_Qor_UserData pNotifyUserData,
                                        T_Qor_EventNotifyResultFn fnNotifyResult);

#endif
