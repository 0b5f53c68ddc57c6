// Inside the event manager: the manager and subscription records, NOTIFY
// body records, request contexts, and the steps the files share.
#ifndef QOR_EVENT_MANAGER_PRIVATE_H
#define QOR_EVENT_MANAGER_PRIVATE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor_event_manager.h"
#include "qor_mutex.h"
#include "qor_sip_adapter.h"
#include "qor_sip_message.h"
#include "qor_sip_subscription.h"
#include "qor_timer.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kQorEventFn = 1;
#define QOR_EVENT_FAIL(status) QOR_FAIL(e_Qor_Module_EventManager, kQorEventFn, (status))

using OptText = std::optional<std::string>;

// ---- NOTIFY bodies ------------------------------------------------------------------------
struct T_Qor_MessageClassSummary {
  T_Qor_Int32 eClass;
  T_Qor_UInt32 uiOld, uiNew, uiOldUrgent, uiNewUrgent;
};
struct T_Qor_MessageHeaderBlock {
  std::string sTo, sFrom, sDate, sSubject, sMessageId, sPriority;
};
struct T_Qor_MessageSummary {
  T_Qor_Bool bMessagesWaiting = 0;
  OptText account;
  std::vector<T_Qor_MessageClassSummary> classes;
  std::vector<T_Qor_MessageHeaderBlock> headers;
};
struct T_Qor_RlmiPart {
  T_Qor_Int32 eBodyType = e_Qor_EventBody_Other;
  OptText transferEncoding, contentId, charset;
  std::string sText;  // the part's bytes
};
// message/external-body: access type and the other parameters and headers it names.
struct T_Qor_ExternalBody {
  OptText accessType, name, site, directory, mode, url, contentType;
  T_Qor_Int32 iSize = -1, iExpiration = -1;
};
struct T_Qor_EventBody {
  T_Qor_Int32 eBodyType = e_Qor_EventBody_None;
  std::string sContentType;
  OptText text;                                   // types 0 to 5, 7, 8, 12, 13
  std::unique_ptr<T_Qor_MessageSummary> summary;  // type 11
  std::unique_ptr<T_Qor_ExternalBody> external;   // type 6
  std::vector<T_Qor_RlmiPart> parts;              // type 9
};

// ---- Tables --------------------------------------------------------------------------------
T_Qor_Int32 Qor_EventManagerPackageOf(std::string_view event);
// The type of a Content-Type; 14 for an empty one.
T_Qor_Int32 Qor_EventManagerBodyTypeOf(std::string_view contentType);

// ---- Readers (status words; nothing handed out on failure) ---------------------------------
T_Qor_Status Qor_EventManagerReadMessageSummary(std::string_view text,
                                                std::unique_ptr<T_Qor_MessageSummary>* pSummary);
T_Qor_Status Qor_EventManagerReadExternalBody(std::string_view text, std::string_view contentType,
                                              std::unique_ptr<T_Qor_ExternalBody>* pExternal);
T_Qor_Status Qor_EventManagerReadNotifyBody(std::string_view text, std::string_view contentType,
                                            std::unique_ptr<T_Qor_EventBody>* pBody);
// One part of a multipart/related NOTIFY at its index; part headers by name.
T_Qor_Status Qor_EventManagerReadRlmiPart(T_Qor_HSipBody hPart, std::string_view contentType,
                                          T_Qor_UInt8 ucIndex, std::vector<T_Qor_RlmiPart>* pParts);
T_Qor_Status Qor_EventManagerReadRlmiPartText(std::string_view contentType, T_Qor_UInt8 ucIndex,
                                              OptText transferEncoding, OptText contentId,
                                              std::string_view bytes,
                                              std::vector<T_Qor_RlmiPart>* pParts);

// ---- Records ---------------------------------------------------------------------------------
struct T_Qor_EventSubscriptionCallbacks {
  T_Qor_EventResultFn fnResult = nullptr;
  T_Qor_EventNotifyFn fnNotify = nullptr;
  T_Qor_EventNotifyResultFn fnNotifyResult = nullptr;
  T_Qor_EventHandlerFn fnHandler = nullptr;
  T_Qor_UserData pUserData = nullptr;
  T_Qor_UserData pNotifyUserData = nullptr;
};
struct T_Qor_EventPendingUnsubscribe {
  T_Qor_EventResultFn fnUnsubscribeResult = nullptr;
  T_Qor_EventNotifyFn fnNotify = nullptr;
  T_Qor_UserData pUserData = nullptr;
};
struct T_Qor_EventRequestBodyCopy {
  std::string sContentType, sBody;
};

constexpr T_Qor_UInt32 kQorEventExpiresUnset = 0xFFFFFFFFu;

struct T_Qor_EventSubscription {
  std::uint64_t ullSerial = 0;  // names the record in contexts; never reused
  T_Qor_Bool bOutgoing = 1;
  OptText targetUri, localUri, preferredIdentity, assertedIdentity, referTo, referredBy, referSub;
  T_Qor_UInt32 uiExpires = kQorEventExpiresUnset;
  T_Qor_UInt32 uiStartTime = 0;
  OptText eventPackage;
  T_Qor_Int32 ePackage = e_Qor_EventPackage_Unknown;
  OptText accept;
  std::vector<std::string> acceptList;
  T_Qor_Bool bPrivacy = 0;
  T_Qor_Int32 eNotifyState = 0, eNotifyReason = 0;
  T_Qor_UInt32 uiNotifyExpires = 0;
  T_Qor_HSipSubscription hSipSubscription = nullptr;
  T_Qor_Int32 eState = e_Qor_EventSubscription_Prepared;
  T_Qor_Bool bRefreshPending = 0;
  std::unique_ptr<T_Qor_EventBody>
      eventBody;  // outgoing: the NOTIFY handled; incoming: the next NOTIFY's
  T_Qor_HSipMessage hLastMessage = nullptr;  // not owned
  std::unique_ptr<T_Qor_EventPendingUnsubscribe> pendingUnsubscribe;
  std::unique_ptr<T_Qor_EventSubscriptionCallbacks> callbacks;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers in order
  T_Qor_HEventSession hSession = nullptr;
  std::unique_ptr<T_Qor_EventRequestBodyCopy> requestBody;
  T_Qor_Bool bRetryPending = 0, bNotifyBeforeResponse = 0;
  T_Qor_Int32 eMode = 4;  // 4 SUBSCRIBE, 5 REFER
  T_Qor_HEventManager hEventManager = nullptr;
  T_Qor_UInt32 eEndCause = 0;
  std::vector<std::pair<std::string, std::string>> capturedHeaders;
  T_Qor_Int32 eHandlerKind = 1;
  T_Qor_Bool bDiscardWhenDone = 0, bInNotifyCallback = 0, bAutoRefresh = 1;
  T_Qor_UInt16 usLastStatus = 0;  // status code of the last response kept (0 none)
  std::string sLastReason;
  T_Qor_Bool bHasLastResponse = 0;
};

struct T_Qor_EventCriterion {
  OptText headerName, value;
  T_Qor_EventCompareFn fnCompare = nullptr;
  T_Qor_HEventSession hSession = nullptr;
};
struct T_Qor_EventCriteria {
  std::vector<T_Qor_EventCriterion> items;
};
struct T_Qor_EventHandler {
  T_Qor_Int32 eKind = 1;
  std::unique_ptr<T_Qor_EventCriteria> criteria;
  T_Qor_UserData pUserData = nullptr;
  T_Qor_EventHandlerFn fnHandler = nullptr;
  T_Qor_UInt16 usId = 0;
  std::vector<std::string> headerNames;
};
struct T_Qor_EventListenerEntry {
  T_Qor_UInt16 usId;
  T_Qor_EventListenerFn fnListener;
  std::uint64_t ullSerial;  // the subscription
  T_Qor_UserData pUserData;
};

struct T_Qor_EventManager {
  T_Qor_Mutex hMutex = nullptr;  // the ServiceManager's
  std::vector<T_Qor_EventListenerEntry> listeners;
  T_Qor_UInt16 usNextListenerId = 1;
  std::vector<T_Qor_HEventSubscription> subscriptions;
  std::vector<T_Qor_HEventSubscription> ending;  // out of the list, freed by a local completion
  std::vector<std::unique_ptr<T_Qor_EventHandler>> referHandlers, subscribeHandlers;
  T_Qor_UInt16 usNextReferId = 1, usNextSubscribeId = 2;
  T_Qor_UInt16 usSipListenerId = 0;
  T_Qor_HSipAdapter hSipAdapter = nullptr;
  T_Qor_EventIdentityStateFn fnIdentityState = nullptr;
  struct T_Qor_DialogEventPackage* pDialogPackage = nullptr;  // serves "dialog"
};

// The context of an outgoing operation or a timer: the adapter and the
// timers get its id, never its address, so a late call for a freed record
// finds nothing.
struct T_Qor_EventRequestContext {
  T_Qor_Timer hTimer = nullptr;
  T_Qor_UserData pUserData = nullptr;
  T_Qor_EventResultFn fnResult = nullptr, fnRefreshResult = nullptr, fnUnsubscribeResult = nullptr;
  T_Qor_EventNotifyFn fnNotify = nullptr;
  T_Qor_HEventManager hEventManager = nullptr;
  std::uint64_t ullSerial = 0;
};

// ---- Lock and lookup (qor_event_manager.cpp) ---------------------------------------------------
// Holds a manager's lock (the ServiceManager mutex) for a scope.
class Qor_EventLock {
 public:
  explicit Qor_EventLock(T_Qor_Mutex hMutex);
  ~Qor_EventLock();
  Qor_EventLock(const Qor_EventLock&) = delete;
  Qor_EventLock& operator=(const Qor_EventLock&) = delete;

 private:
  T_Qor_Mutex m_hMutex;
};
// The ServiceManager's mutex (null without a ServiceManager).
T_Qor_Mutex Qor_EventManagerServiceMutex();
// The manager whose list holds the subscription, or null.
T_Qor_HEventManager Qor_EventManagerOwnerOf(T_Qor_HEventSubscription hSubscription);
bool Qor_EventManagerIsListed(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription);
// Whether the record a callback ran on still lives: the handle is listed
// (compared before it is read) and still names the same record.
bool Qor_EventManagerIsAlive(T_Qor_HEventSubscription hSubscription, std::uint64_t ullSerial);
T_Qor_HEventSubscription Qor_EventManagerFindSerial(T_Qor_HEventManager hManager,
                                                    std::uint64_t ullSerial);
T_Qor_HEventSubscription Qor_EventManagerNewSubscription(T_Qor_HEventManager hManager);
// The newest record leaves the list and is freed (the stack has stopped).
void Qor_EventManagerDiscardNewest(T_Qor_HEventManager hManager);
// Takes the record out of the list, terminates its SIP side and frees it.
void Qor_EventManagerEnd(T_Qor_HEventSubscription hSubscription);
void Qor_EventManagerUnlist(T_Qor_HEventSubscription hSubscription);
void Qor_EventManagerFreeSubscription(T_Qor_HEventSubscription* phSubscription);
// Every listener of the subscription gets the code now, or 10 ms later.
void Qor_EventManagerNotifyListeners(T_Qor_HEventSubscription hSubscription, T_Qor_Status code);
void Qor_EventManagerNotifyListenersLater(T_Qor_HEventSubscription hSubscription,
                                          T_Qor_Status code);
// Contexts by id: a new one (its id), a lookup (null when gone), removal.
std::uintptr_t Qor_EventManagerAddContext(const T_Qor_EventRequestContext& context);
T_Qor_EventRequestContext* Qor_EventManagerContext(T_Qor_UserData pId);
void Qor_EventManagerDropContext(T_Qor_UserData pId);
// Hands the adapter a request with a new context of the record's (by its
// id); the context goes again when the adapter refuses.
T_Qor_Status Qor_EventManagerSendWithContext(
    T_Qor_HEventSubscription hSubscription, const T_Qor_EventRequestContext& context,
    const std::function<T_Qor_Status(T_Qor_UserData pId)>& send);
// A one-shot core timer running fn with a new context of its own.
T_Qor_Status Qor_EventManagerArmTimer(const T_Qor_EventRequestContext& context,
                                      T_Qor_TimerCallback fn, T_Qor_UInt32 uiMs);
// Texts.
T_Qor_Status Qor_EventManagerToText(T_Qor_HString hString, std::string* pText);
T_Qor_Status Qor_EventManagerNewString(const std::string& text, T_Qor_HString* phString);
// A core string made from a text for one call into the SIP adapter and
// released after it; a text that is absent, or cannot be made, gives null.
class Qor_EventManagerCoreText {
 public:
  explicit Qor_EventManagerCoreText(const std::string* pText) {
    if (pText != nullptr) Qor_EventManagerNewString(*pText, &m_h);
  }
  ~Qor_EventManagerCoreText() { Qor_StringDestroy(&m_h); }
  Qor_EventManagerCoreText(const Qor_EventManagerCoreText&) = delete;
  Qor_EventManagerCoreText& operator=(const Qor_EventManagerCoreText&) = delete;
  T_Qor_HString Get() const { return m_h; }

 private:
  T_Qor_HString m_h = nullptr;
};
bool Qor_EventManagerEqualNoCase(std::string_view a, std::string_view b);
bool Qor_EventManagerStartsWith(std::string_view text, std::string_view prefix);  // with case
// A header of a core message (first occurrence), or nothing.
OptText Qor_EventManagerMessageHeader(T_Qor_HSipMessage hMessage, const char* pcName);

// ---- Subscriber steps (qor_event_subscribe.cpp) ------------------------------------------------
// The identity must be Active at the RegProvider (22 otherwise).
T_Qor_Status Qor_EventManagerCheckIdentities(T_Qor_HEventSubscription hSubscription);
T_Qor_Status Qor_EventManagerCopyBody(T_Qor_HEventSubscription hSubscription,
                                      const T_Qor_EventRequestBody* pBody);
// Sets up the SIP side of the initial SUBSCRIBE (or of the request inside
// the bound session's dialog) and sends it (state 0, then 1).
T_Qor_Status Qor_EventManagerSendInitial(T_Qor_HEventSubscription hSubscription,
                                         const T_Qor_EventRequestContext& context);
// The owner's callbacks kept, and the initial request sent with them.
T_Qor_Status Qor_EventManagerStartSubscriber(T_Qor_HEventSubscription hSubscription,
                                             T_Qor_EventResultFn fnResult,
                                             T_Qor_EventNotifyFn fnNotify,
                                             T_Qor_UserData pUserData);
// A SIP subscription inside the bound session's dialog, on the local
// identity's line and following its registration (qor_event_refer.cpp).
T_Qor_Status Qor_EventManagerBuildInDialog(T_Qor_HEventSubscription hSubscription);
// The headers a request of the subscription carries, put on its SIP side
// in place of earlier ones: for a subscriber's request "Accept" and
// "P-Preferred-Identity" when set and "Privacy" always, then the extra
// headers in order; for a notifier's answer or NOTIFY the extra headers.
T_Qor_Status Qor_EventManagerPutHeaders(T_Qor_HEventSubscription hSubscription, bool bSubscriber);
// The SIP side goes on the line of the local identity (255 when none has it).
T_Qor_Status Qor_EventManagerBindLine(T_Qor_HEventSubscription hSubscription);
T_Qor_Status Qor_EventManagerSetExpiresOf(T_Qor_HEventSubscription hSubscription,
                                          T_Qor_UInt32 uiExpires);

// ---- Responses and NOTIFY (qor_event_responses.cpp, qor_event_notify_in.cpp)
// --------------------- The common start of the adapter's and the timers' callbacks: the lock, a
// copy of the context (empty when it went) and the record it names (null when it went).
struct Qor_EventEntry {
  Qor_EventLock lock{Qor_EventManagerServiceMutex()};
  T_Qor_EventRequestContext context;
  T_Qor_HEventSubscription hSubscription = nullptr;
  explicit Qor_EventEntry(T_Qor_UserData pId);
};
// Listeners hear the code with the end cause written; then the record goes.
void Qor_EventManagerEndWith(T_Qor_HEventSubscription hSubscription, T_Qor_UInt32 uiCause,
                             T_Qor_Status code);
// The state and expiry a 2xx to the initial request brings.
void Qor_EventManagerAccept2xx(T_Qor_HEventSubscription hSubscription);
// The status and reason of the last response, as GetLastResponse reads them.
void Qor_EventManagerKeepStatus(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode,
                                T_Qor_HString hReason);
// A 2xx to the initial request: state and expiry; a REFER in a session is
// established at once and reports 10 (and ends with Refer-Sub "false").
void Qor_EventManagerInitialSuccess(T_Qor_HEventSubscription hSubscription);
// With automatic refresh off the SIP side's refresh timer stays stopped.
void Qor_EventManagerKeepRefreshOff(T_Qor_HEventSubscription hSubscription);
void Qor_EventManagerOnSubscribeResponse(T_Qor_UserData pContext, T_Qor_Status status,
                                         T_Qor_HSipMessage hResponse);
void Qor_EventManagerOnRefreshResponse(T_Qor_UserData pContext, T_Qor_Status status,
                                       T_Qor_HSipMessage hResponse);
void Qor_EventManagerOnUnsubscribeResponse(T_Qor_UserData pContext, T_Qor_Status status,
                                           T_Qor_HSipMessage hResponse);
void Qor_EventManagerOnNotify(T_Qor_UserData pContext, void* pTransaction,
                              T_Qor_HSipMessage hNotify);
void Qor_EventManagerOnSipStateChange(T_Qor_UserData pContext, T_Qor_Int32 eSipState);
void Qor_EventManagerCompleteLocalUnsubscribe(T_Qor_UserData pContext, T_Qor_Status status);
void Qor_EventManagerCompleteFailedUnsubscribe(T_Qor_UserData pContext, T_Qor_Status status);
// SUBSCRIBE with Expires 0 (state 4 when the adapter took it).
T_Qor_Status Qor_EventManagerSendUnsubscribe(T_Qor_HEventSubscription hSubscription,
                                             const T_Qor_EventRequestContext& context);
// Sends the unsubscribe that waited (after a refresh outcome or a NOTIFY).
void Qor_EventManagerRunPendingUnsubscribe(T_Qor_HEventSubscription hSubscription,
                                           bool bAfterNotify, bool bAfterRefresh);
// The subscription listener table the adapter gets with each initial request.
const T_Qor_SipSubscriptionListener& Qor_EventManagerSipHandlers();

// ---- Serving (qor_event_serve.cpp, qor_event_notify.cpp)
// ------------------------------------------ The expiry of a peer's SUBSCRIBE without Expires, and
// of a REFER's NOTIFYs.
constexpr T_Qor_UInt32 kQorEventDefaultExpires = 3600;
T_Qor_UInt32 Qor_EventManagerNowSeconds();  // the core clock in seconds
void Qor_EventManagerOnIncoming(T_Qor_UserData pManager, void* hSipSubscription,
                                T_Qor_HSipMessage hRequest);
// The answer chosen by a handler.
T_Qor_Status Qor_EventManagerRespond(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode);

#endif
