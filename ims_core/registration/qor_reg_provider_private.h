// Records of the RegProvider, shared by its source files.
#ifndef QOR_REG_PROVIDER_PRIVATE_H
#define QOR_REG_PROVIDER_PRIVATE_H

#include <string>

#include "qor_event_container.h"
#include "qor_mutex.h"
#include "qor_reg_provider.h"
#include "qor_reg_security_private.h"
#include "qor_sip_reg_client.h"
#include "qor_timer.h"
#include "qor_trace.h"
#include "qor_vector.h"

enum e_Qor_RegState : T_Qor_Int32 {
  e_Qor_RegState_Initialized = 0,
  e_Qor_RegState_Registering = 1,
  e_Qor_RegState_Registered = 2,
  e_Qor_RegState_Deregistering = 3,
  e_Qor_RegState_Terminated = 4,
  e_Qor_RegState_None = 5,
};

enum e_Qor_RegPuidState : T_Qor_Int32 {
  e_Qor_RegPuidState_Active = 0,
  e_Qor_RegPuidState_Terminated = 1,
  e_Qor_RegPuidState_Init = 2,
  e_Qor_RegPuidState_Registering = 3,
  e_Qor_RegPuidState_Deregistering = 4,
  e_Qor_RegPuidState_None = 5,
};

enum e_Qor_RegAuthType : T_Qor_Int32 {
  e_Qor_RegAuthType_Early = 0,
  e_Qor_RegAuthType_Digest = 1,
  e_Qor_RegAuthType_ImsAka = 2,
  e_Qor_RegAuthType_Unset = 3,
};

enum e_Qor_RegOperationKind : T_Qor_Int32 {
  e_Qor_RegOperation_Subscribe = 0,
  e_Qor_RegOperation_Register = 1,
  e_Qor_RegOperation_EmergencyUpdate = 2,
  e_Qor_RegOperation_Deregister = 3,
  e_Qor_RegOperation_Resubscribe = 4,
  e_Qor_RegOperation_Plain = 5,
};

// Name tables for traces and the identity-state answer.
const char* Qor_RegProviderStateName(T_Qor_Int32 state);      // "Initialized" .. "None"
const char* Qor_RegProviderPuidStateName(T_Qor_Int32 state);  // "unknown" beyond 5
const char* Qor_RegProviderGetResultText(T_Qor_Status status);

// The Contact parameters of RFC 3840 written after the feature tags.
struct T_Qor_RegContactParams {
  T_Qor_UInt8 bAudio, bApplication, bData, bControl, bVideo, bText, bAutomata;
  T_Qor_HString hClass, hDuplex, hMobility, hDescription, hEvents;
  T_Qor_UInt16 usPriority;
  T_Qor_HString hMethods, hExtensions, hSchemes, hActor;
  T_Qor_UInt8 bIsfocus;
};

struct T_Qor_RegContact {
  T_Qor_HString hContactUri;
  T_Qor_UInt32 uiExpires;
  T_Qor_HString hFeatureTags;
  T_Qor_RegContactParams* pContactParams;
};

struct T_Qor_RegImsInfo {
  T_Qor_Vector hAssociatedUris;  // of T_Qor_HString
  T_Qor_Vector hImplicitPuids;   // of T_Qor_HString
  T_Qor_HString hDefaultPuid;
  T_Qor_HString hBarredPuid;
  struct T_Qor_RegEventInfo* pRegEventInfo;  // what the reg event reported (owned)
};

struct T_Qor_RegInfo {
  T_Qor_Int32 ePuidState;
  T_Qor_UInt32 uiExpires;
  T_Qor_Vector hContacts;  // of T_Qor_RegContact*
  T_Qor_HString hServiceRoute;
  T_Qor_RegImsInfo* pIms;
};

struct T_Qor_RegResultTarget {
  T_Qor_Int32 eKind;
  void* fnCallback;
  T_Qor_UserData pUserData;
};

struct T_Qor_RegRequest {
  T_Qor_HString hPuid;
  T_Qor_UInt32 uiExpires;
  T_Qor_HString hFeatureTags;
  T_Qor_RegResultCallback fnCallback;
  T_Qor_UserData pUserData;
};

struct T_Qor_RegDeregRequest {
  T_Qor_HString hPuid;
  T_Qor_RegDeregResultCallback fnCallback;
  T_Qor_UserData pUserData;
};

struct T_Qor_RegEventState {
  T_Qor_HString hDeregisteredPuid;
  T_Qor_UInt16 usRegEventListenerId;
  T_Qor_UInt32 bRegInfoAccepted;  // the last reginfo document was taken
  T_Qor_HString hRegEventPuid;    // for which the reg SUBSCRIBE was accepted
  struct T_Qor_EventSubscription* hRegEventSubscription;  // the event manager's "reg" one
  T_Qor_UInt32 uiNetworkRetryAfter;  // seconds before registering again on the network's word
  // Contexts owned here: the one the reg subscription reports with, and
  // those of the delayed re-subscription and restart.
  struct T_Qor_RegOperation* pSubscribeOperation;
  struct T_Qor_RegOperation* pResubscribeOperation;
  struct T_Qor_RegOperation* pRestartOperation;
};

struct T_Qor_Registration {
  T_Qor_HString hPuid;
  T_Qor_UInt32 bIetf;
  T_Qor_UInt32 uiLineIndex;
  T_Qor_RegInfo* pInfo;
  T_Qor_Int32 eAuthType;
  T_Qor_HSipRegClient hRegClient;
  T_Qor_Int32 eState;
  T_Qor_UInt32 uiRetryCount;
  T_Qor_UInt8 bRetryArmed;
  T_Qor_UInt8 bUpdating;
  T_Qor_UInt32 uiNewExpires;
  T_Qor_HString hNewFeatureTags;
  T_Qor_UInt8 bFeatureTagsChanged;
  T_Qor_UInt8 bUpdateRetrying;
  T_Qor_UInt8 bRefreshRetrying;
  T_Qor_RegRequest* pWaiter;
  T_Qor_UInt32 bRestarted;
  T_Qor_UInt32 uiWaiterCount;
  T_Qor_RegDeregRequest* pPendingDereg;
  T_Qor_RegEventState* pEventState;  // IMS registrations only
  T_Qor_RegResultTarget* pResultTarget;
  // The context the register client reports to (owned; freed with the record).
  struct T_Qor_RegOperation* pClientOperation;
};

struct T_Qor_RegSettings {
  T_Qor_RegRequest* apQueue[5];
  T_Qor_UInt32 uiQueueCount;
  T_Qor_UInt8 bAwaitingRegInfo;
  T_Qor_UInt8 bRel5Server;
  T_Qor_UInt8 bRegEventEnabled;
  T_Qor_UInt8 bSecAgree;
  T_Qor_Registration* pPrimary;
  T_Qor_Registration* pEmergency;
};

struct T_Qor_RegOperation {
  T_Qor_Timer hTimer;
  T_Qor_UserData pUserData;
  T_Qor_Int32 eKind;
  void* fnCallback;
  T_Qor_RegProvider hRegProvider;
  T_Qor_Registration* pRegistration;
  T_Qor_HString hPuid;
};

struct T_Qor_RegSubscriberCallbacks {
  T_Qor_DeregistrationEvent fnDeregistration;
  T_Qor_ServiceRegistrationEvent fnServiceRegistration;
};

// The data of a deregistration subscriber.
struct T_Qor_RegDeregSubscriber {
  T_Qor_HString hPuid;
  T_Qor_UserData pUserData;
};

struct T_Qor_RegProviderRecord {
  T_Qor_EventContainer hSubscribers;
  T_Qor_Mutex hMutex;
  T_Qor_Vector hRegistrations;  // of T_Qor_Registration*
  T_Qor_RegSecContext* pSecurityContext;
  T_Qor_RegSettings* pSettings;
  T_Qor_ServiceManager hServiceManager;
};

// ---- Reporting ----------------------------------------------------------------
// The error record and "CATCH" under module 145; answers the status.
#define QOR_REG_FAIL(status) \
  QOR_FAIL(e_Qor_Module_RegProvider, static_cast<T_Qor_UInt16>(kRegFunction), (status))

// Holds the ServiceManager's mutex for a callback that arrives on its own
// (register client reports, timers), before it touches any record.
class QorRegCallbackLock {
 public:
  QorRegCallbackLock();
  ~QorRegCallbackLock();
  QorRegCallbackLock(const QorRegCallbackLock&) = delete;
  QorRegCallbackLock& operator=(const QorRegCallbackLock&) = delete;

 private:
  T_Qor_Mutex m_hMutex = nullptr;
};

// ---- Text helpers ---------------------------------------------------------------
std::string QorRegText(T_Qor_HString hText);  // UTF-8; empty for null
T_Qor_Status QorRegMakeText(const std::string& text, T_Qor_HString* phText);
T_Qor_Status QorRegCopyText(T_Qor_HString hText, T_Qor_HString* phCopy);  // null stays null
// SIP URI equality and validity on texts.
T_Qor_Status QorRegUriEqual(T_Qor_HString hText, T_Qor_HString hOther, T_Qor_Bool* pbEqual);
T_Qor_Status QorRegUriValid(T_Qor_HString hText);
// A configuration value of the profile "default" (new string).
T_Qor_Status QorRegReadConfig(T_Qor_UInt32 eParam, T_Qor_HString* phValue);
// Frees the strings of a vector of T_Qor_HString and empties it.
void QorRegClearTextList(T_Qor_Vector hList);
// Copies of the strings of a vector as a Qor_Alloc'd array; 30 when empty.
T_Qor_Status QorRegCopyTextList(T_Qor_Vector hList, T_Qor_HString** pphList,
                                T_Qor_UInt32* puiCount);
void QorRegFreeTextArray(T_Qor_HString** pphList, T_Qor_UInt32 uiCount);

// ---- Records --------------------------------------------------------------------
T_Qor_Status Qor_RegProviderCreateRegistration(T_Qor_Registration** ppRegistration,
                                               T_Qor_UInt32 bIetf);
void Qor_RegProviderFreeRegistration(T_Qor_Registration** ppRegistration);
// Frees the settings record with its queue (nobody called) and the security context.
void Qor_RegProviderFreeSettings(T_Qor_RegProvider hRegProvider);
void Qor_RegProviderFreeRequest(T_Qor_RegRequest** ppRequest);
void Qor_RegProviderFreeDeregRequest(T_Qor_RegDeregRequest** ppRequest);
T_Qor_Status Qor_RegProviderGetFirstContact(T_Qor_Registration* pRegistration,
                                            T_Qor_RegContact** ppContact);

// ---- Contact parameters and feature tags -----------------------------------------
T_Qor_Status Qor_RegProviderReadContactParams(const char* pProfile,
                                              T_Qor_RegContactParams** ppParams);
T_Qor_Status Qor_RegProviderWriteContactParams(const T_Qor_RegContactParams* pParams,
                                               T_Qor_HString* phText);
void Qor_RegProviderFreeContactParams(T_Qor_RegContactParams** ppParams);
T_Qor_Status Qor_RegProviderCreateContact(T_Qor_RegContact** ppContact);
void Qor_RegProviderFreeContact(T_Qor_RegContact** ppContact);
T_Qor_Status Qor_RegProviderMergeFeatureTags(T_Qor_HString hList, T_Qor_HString* phMerged);
T_Qor_Status Qor_RegProviderFeatureTagsChanged(T_Qor_Registration* pRegistration,
                                               T_Qor_HString hNewTags, T_Qor_Bool* pbChanged);
// Whether a feature-tag text holds the whole tag (a ";"-separated piece
// equal to it, or whose name before "=" is it).
bool QorRegHasFeatureTag(const std::string& tags, const std::string& tag);

// ---- Lookup, operations and subscribers ------------------------------------------
T_Qor_Status Qor_RegProviderFindRegistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                             T_Qor_UInt8 bWithAssociated,
                                             T_Qor_Registration** ppRegistration);
T_Qor_Status Qor_RegProviderCreateOperation(T_Qor_Int32 eKind, T_Qor_Timer hTimer,
                                            T_Qor_UserData pUserData, void* fnCallback,
                                            T_Qor_RegProvider hRegProvider,
                                            T_Qor_Registration* pRegistration,
                                            T_Qor_RegOperation** ppOperation);
void Qor_RegProviderFreeOperation(T_Qor_RegOperation** ppOperation);
// Frees the contexts of the provider still out with another component (an
// un-SUBSCRIBE whose manager went before reporting): the provider's end.
void Qor_RegProviderFreeOperationsOf(T_Qor_RegProvider hRegProvider);
// Whether a context is still live (asked under the ServiceManager's mutex by
// callbacks that may come after their registration ended).
bool Qor_RegProviderIsLiveOperation(T_Qor_RegOperation* pOperation);
T_Qor_Status Qor_RegProviderAddSubscriber(T_Qor_RegProvider hRegProvider,
                                          const T_Qor_RegSubscriberCallbacks* pCallbacks,
                                          T_Qor_UserData pData, T_Qor_UInt16* puiId);
T_Qor_Status Qor_RegProviderRemoveSubscriber(T_Qor_RegProvider hRegProvider, T_Qor_UInt16 uiId);
// Notices: deregistration subscribers of one identity, service registration
// subscribers of an identity of an IMS line.
void Qor_RegProviderNotifyDeregistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                         T_Qor_Status reason);
void Qor_RegProviderNotifyServiceRegistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                              T_Qor_UInt32 uiLineIndex);

// ---- The registration engine ----------------------------------------------------
// What a failure response leads to.
enum e_Qor_RegOutcome : T_Qor_Int32 {
  e_Qor_RegOutcome_Nothing,     // a retry timer is already armed
  e_Qor_RegOutcome_Fail,        // final: the status goes to everyone waiting
  e_Qor_RegOutcome_ArmRetry,    // register afresh after the delay
  e_Qor_RegOutcome_Restart,     // register afresh at once
  e_Qor_RegOutcome_MinExpires,  // REGISTER again with the registrar's Min-Expires
  e_Qor_RegOutcome_EndLine,     // 305: every registration of the line ends
};
struct T_Qor_RegDecision {
  T_Qor_Int32 eOutcome;
  T_Qor_Status status;     // for a final failure
  T_Qor_UInt32 uiDelayMs;  // for an armed retry
};
// The decision on a failed REGISTER: response code (0: none came), the
// Retry-After text (null: none), consecutive retries so far, and whether a
// retry timer is armed.
T_Qor_RegDecision Qor_RegProviderDecideFailure(T_Qor_UInt16 usCode, const char* pcRetryAfter,
                                               T_Qor_UInt32 uiRetryCount, bool bRetryArmed);

// Carries out the decision on a failed REGISTER of the operation's
// registration (the Retry-After read from its register client).
void Qor_RegProviderHandleFailure(T_Qor_RegOperation* pOperation, T_Qor_UInt16 usCode);
// The register client's callbacks of a registration.
void Qor_RegProviderOnRegisterResult(T_Qor_UserData pOperation, T_Qor_Status status,
                                     T_Qor_UInt16 usCode, T_Qor_HString* ahUris,
                                     T_Qor_UInt32 uiCount);
void Qor_RegProviderOnRefreshResult(T_Qor_UserData pOperation, T_Qor_Status status,
                                    T_Qor_UInt16 usCode, T_Qor_HString* ahUris,
                                    T_Qor_UInt32 uiCount);
void Qor_RegProviderOnRegClientState(T_Qor_UserData pOperation, T_Qor_Int32 iState);
// A de-REGISTER without a caller; a refused one ends the registration.
void Qor_RegProviderSendDeregister(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pRegistration);
// Hands the registration's de-REGISTER to its register client for the
// operation (10 when taken). Unanswered a few seconds on, the registration
// ends as if it had been answered, with 13: the binding lapses at the
// registrar by itself, and a sign-out does not wait the transaction out.
T_Qor_Status Qor_RegProviderStartDeregister(T_Qor_Registration* pRegistration,
                                            T_Qor_RegOperation* pOperation);
void Qor_RegProviderOnDeregisterResult(T_Qor_UserData pOperation, T_Qor_Status status,
                                       T_Qor_UInt16 usCode, T_Qor_HString* ahUris,
                                       T_Qor_UInt32 uiCount);
extern const T_Qor_SipRegClientListener kQorRegClientListener;

// The emergency registration: its callbacks, start and local release.
void Qor_RegProviderOnEmergencyRegisterResult(T_Qor_UserData pOperation, T_Qor_Status status,
                                              T_Qor_UInt16 usCode, T_Qor_HString* ahUris,
                                              T_Qor_UInt32 uiCount);
extern const T_Qor_SipRegClientListener kQorRegEmergencyListener;
bool Qor_RegProviderIsEmergency(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pRegistration);
T_Qor_Status Qor_RegProviderStartEmergencyRegistration(
    T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid, T_Qor_HString hFeatureTags,
    T_Qor_UInt32 uiLineIndex, T_Qor_RegResultCallback fnCallback, T_Qor_UserData pUserData);
// Re-registers the emergency registration for a caller, or keeps one
// caller waiting while an update is under way (a second one: 11).
T_Qor_Status Qor_RegProviderUpdateEmergencyRegistration(T_Qor_RegProvider hRegProvider,
                                                       T_Qor_RegResultCallback fnCallback,
                                                       T_Qor_UserData pUserData);
// 32 for an identity whose scheme is not "sip" ("sips", "tel" ...).
T_Qor_Status Qor_RegProviderCheckSipScheme(T_Qor_HString hPuid);
// State 4, subscribers and waiter told 11, the record and the settings freed.
T_Qor_Status Qor_RegProviderReleaseEmergency(T_Qor_RegProvider hRegProvider);
// A request's merged feature tags (null without tags) and the identity's
// expiry from the ServiceManager (29 when it is 0).
T_Qor_Status Qor_RegProviderReadRequest(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                        T_Qor_HString hFeatureTags, T_Qor_HString* phMerged,
                                        T_Qor_UInt32* puiExpires);
// What a new registration is made of.
struct T_Qor_RegBuild {
  T_Qor_RegProvider hRegProvider;
  T_Qor_HString hPuid;
  T_Qor_HString hMergedTags;
  T_Qor_UInt32 bIetf;
  T_Qor_UInt32 uiLineIndex;
  T_Qor_UInt32 uiExpires;
  T_Qor_RegResultCallback fnCallback;
  T_Qor_UserData pUserData;
};
// A new registration (state Initialized) with its prepared register client
// and the operation its client reports to; nothing is left on failure.
T_Qor_Status Qor_RegProviderBuildRegistration(const T_Qor_RegBuild& build,
                                              T_Qor_Registration** ppRegistration,
                                              T_Qor_RegOperation** ppOperation);
// A new registration's Contact binding, Contact parameters and prepared client.
T_Qor_Status Qor_RegProviderPrepareNew(T_Qor_RegProvider hRegProvider,
                                       T_Qor_Registration* pRegistration, T_Qor_HString hPuid,
                                       T_Qor_HString hMergedTags);

T_Qor_Status Qor_RegProviderCreateSettings(T_Qor_RegProvider hRegProvider);
T_Qor_Status Qor_RegProviderGetAuthType(T_Qor_Int32* peAuthType);
T_Qor_Status Qor_RegProviderStartRegistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                              T_Qor_HString hFeatureTags, T_Qor_UInt32 bIetf,
                                              T_Qor_UInt32 uiLineIndex,
                                              T_Qor_RegResultCallback fnCallback,
                                              T_Qor_UserData pUserData);
T_Qor_Status Qor_RegProviderUpdateRegistration(T_Qor_RegProvider hRegProvider,
                                               T_Qor_Registration* pRegistration,
                                               T_Qor_HString hPuid, T_Qor_UInt32 uiExpires,
                                               T_Qor_HString hFeatureTags,
                                               T_Qor_RegResultCallback fnCallback,
                                               T_Qor_UserData pUserData);
// The registration's one waiting caller (a second one: 11).
T_Qor_Status Qor_RegProviderAddWaiter(T_Qor_Registration* pRegistration,
                                      const T_Qor_RegRequest& request);
// Whom an update reports to.
struct T_Qor_RegUpdateCaller {
  T_Qor_Int32 eKind;
  T_Qor_RegResultCallback fnCallback;
  T_Qor_UserData pUserData;
};
// Re-registers for an update: the register client reports to a new context
// of the caller; bUpdating is set.
T_Qor_Status Qor_RegProviderSendUpdate(T_Qor_RegProvider hRegProvider,
                                       T_Qor_Registration* pRegistration,
                                       const T_Qor_RegUpdateCaller& caller,
                                       T_Qor_SipRegClientResultFn fnResult,
                                       const T_Qor_SipRegClientListener* pListener);
// Prepares a (new) register client of the registration for its identity,
// expiry, feature tags and Contact parameters.
T_Qor_Status Qor_RegProviderPrepareClient(T_Qor_RegProvider hRegProvider,
                                          T_Qor_Registration* pRegistration,
                                          T_Qor_HString hIdentity);
// Ends the register client and the registration: state 4, removed and
// freed unless primary (the primary only loses its client).
void Qor_RegProviderEndRegistration(T_Qor_RegProvider hRegProvider,
                                    T_Qor_Registration** ppRegistration);
bool Qor_RegProviderIsListed(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pRegistration);

// Retry, restart and termination.
void Qor_RegProviderOnOperationTimer(T_Qor_UserData pOperation, T_Qor_Status status);
void Qor_RegProviderOnRetryTimer(T_Qor_UserData pOperation, T_Qor_Status status);
T_Qor_Status Qor_RegProviderStartOperationTimer(T_Qor_RegOperation* pOperation,
                                                T_Qor_TimerCallback fnCallback,
                                                T_Qor_UInt32 uiDelayMs);
T_Qor_Status Qor_RegProviderRestartRegistration(T_Qor_RegOperation* pOperation);
T_Qor_Status Qor_RegProviderProcess2xx(T_Qor_RegProvider hRegProvider,
                                       T_Qor_Registration* pRegistration, T_Qor_HString* ahUris,
                                       T_Qor_UInt32 uiCount);
void Qor_RegProviderTakeGrant(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pRegistration);
T_Qor_Status Qor_RegProviderRunWaitingRequests(T_Qor_RegProvider hRegProvider,
                                               T_Qor_Registration* pRegistration);
T_Qor_Status Qor_RegProviderRetryWithMinExpires(T_Qor_RegOperation* pOperation);
T_Qor_Status Qor_RegProviderEndLineRegistrations(T_Qor_RegOperation* pOperation);
T_Qor_Status Qor_RegProviderFailRegistration(T_Qor_RegOperation* pOperation, T_Qor_Status status);
T_Qor_Status Qor_RegProviderReportDeregistration(T_Qor_RegProvider hRegProvider,
                                                 T_Qor_Registration* pRegistration,
                                                 T_Qor_Status reason);
// The caller of the registration's running operation (a registration
// request) gets the status with the feature tags in force.
void Qor_RegProviderCallResult(T_Qor_Registration* pRegistration, T_Qor_Status status);
// The waiter and the pending deregistration get the status and are freed.
void Qor_RegProviderReportWaiters(T_Qor_Registration* pRegistration, T_Qor_Status status);
// Tells the deregistration subscribers of the identity and its implicit ones.
void Qor_RegProviderNotifyLoss(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pRegistration,
                               T_Qor_Status reason);
T_Qor_Status Qor_RegProviderFailQueue(T_Qor_RegProvider hRegProvider, T_Qor_Status status);
T_Qor_Status Qor_RegProviderRunQueue(T_Qor_RegProvider hRegProvider);
T_Qor_Status Qor_RegProviderEndPrimary(T_Qor_RegProvider hRegProvider);

#endif
