// The "conference" subscription of a group chat and its NOTIFYs. The event
// manager's callbacks carry the conference's number, never its address, so
// that a NOTIFY or result that comes after the conference is gone finds
// nothing and changes nothing. A NOTIFY that cannot be taken (the session
// not connected, another body type, a document not well-formed) is answered
// 400 and leaves the list as it was.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

#include "qor_conference_private.h"
#include "qor_service_manager.h"
#include "qor_timer.h"

namespace qor_conference {
namespace {

// Keeps one event subscription per conference and feeds its documents to the participant list.
// Create enters the record in a registry under a number, and Subscribe stores the URIs and starts
// the subscription. Each NOTIFY then goes through OnNotify, Take and Read to the parser and on to
// Qor_ConferenceApply. A version gap or a renewable ending is followed up from a timer, outside
// the callback that showed it. Public operations and timer callbacks hold the service mutex, and
// some nest, so the same thread must be able to lock it again.
constexpr const char* kEvent = "conference";
constexpr const char* kAccept = "application/conference-info+xml";
constexpr const char* kExpires = "3600";
constexpr const char* kAcceptContact = "*;+g.oma.sip-im;explicit";

// The map only points at the records: Create enters them and Destroy removes and deletes them.
// Being a local static, it is built at its first use.
std::map<T_Qor_UInt32, T_Qor_ConferenceRecord*>& Records() {
  static std::map<T_Qor_UInt32, T_Qor_ConferenceRecord*> records;
  return records;
}
T_Qor_UInt32 g_uiLastId = 0;

// The number travels in the pointer's bits and must never be dereferenced; Find turns it back.
T_Qor_UserData NumberOf(const T_Qor_ConferenceRecord* p) {
  return reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(p->uiId));
}

// Looked up at each use instead of being kept in the record. The result is null when there is no
// service manager.
T_Qor_HEventManager EventManager() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hEvents = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    Qor_ServiceManagerGetEventManager(hManager, &hEvents);
  return static_cast<T_Qor_HEventManager>(hEvents);
}

// A name is needed only for an extra header. Both strings live just for this call and are
// destroyed whether or not it succeeds.
T_Qor_Status SetParam(T_Qor_HEventManager hEvents, T_Qor_HEventSubscription hSubscription,
                      T_Qor_Int32 eParam, const std::string& value, const char* pName = nullptr) {
  T_Qor_HString hValue = nullptr, hName = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(value.c_str(), &hValue);
  if (Qor_IsSuccess(status) && pName != nullptr) status = Qor_StringCreateFromAscii(pName, &hName);
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerSetSubscriptionParam(hEvents, hSubscription, eParam, hName, hValue);
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hName);
  return status;
}

void StopListening(T_Qor_ConferenceRecord* p) {
  T_Qor_HEventManager hEvents = EventManager();
  if (hEvents != nullptr && p->usListenerId != 0)
    Qor_EventManagerRemoveListener(hEvents, p->usListenerId);
  // Zero means no listener, so Unsubscribe can call this first and Forget can call it again
  // without removing anything twice.
  p->usListenerId = 0;
}

// Lets the subscription go: no further callback reaches the conference.
void Forget(T_Qor_ConferenceRecord* p) {
  StopListening(p);
  T_Qor_HEventManager hEvents = EventManager();
  if (hEvents != nullptr && p->hSubscription != nullptr)
    Qor_EventManagerReleaseSubscription(hEvents, p->hSubscription);
  // The callbacks compare their handle with this field, so clearing it makes them ignore what
  // still arrives for the old subscription.
  p->hSubscription = nullptr;
}

T_Qor_Status StartSubscription(T_Qor_ConferenceRecord* p, T_Qor_HEventManager hEvents);

// Runs on the timer worker, after the subscription that ended has let go.
void OnRenewDue(T_Qor_UserData pNumber, T_Qor_Status) {
  ServiceLock lock;
  // The lookup comes after the lock, since Destroy removes and deletes the record under the same
  // mutex.
  T_Qor_ConferenceRecord* p = Find(pNumber);
  T_Qor_HEventManager hEvents = EventManager();
  // A subscription made while the timer was pending is kept, as starting another would overwrite
  // its handle.
  if (p == nullptr || p->hSubscription != nullptr || hEvents == nullptr) return;
  const T_Qor_Status status = StartSubscription(p, hEvents);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnSubscribe, status);
}

// Refresh and renewal share one timer. Stopping it first lets the newer request replace a pending
// one, so a renewal takes the place of a refresh for the subscription that has ended.
T_Qor_Status Later(T_Qor_ConferenceRecord* p, T_Qor_TimerCallback fpDue) {
  T_Qor_Status status = e_Qor_Status_Success;
  if (p->hRefreshTimer == nullptr) status = Qor_TimerCreate(&p->hRefreshTimer);
  if (Qor_IsSuccess(status)) Qor_TimerStop(p->hRefreshTimer);
  if (Qor_IsSuccess(status)) status = Qor_TimerStart(p->hRefreshTimer, fpDue, NumberOf(p), 0);
  return status;
}

void OnChange(T_Qor_HEventSubscription hSubscription, T_Qor_UserData pNumber, T_Qor_Status) {
  T_Qor_ConferenceRecord* p = Find(pNumber);
  // The number may still be live while the handle belongs to a subscription that has since been
  // replaced; such a call must not drop the new one.
  if (p == nullptr || p->hSubscription != hSubscription) return;
  Forget(p);
  // Ended or failed: the session goes on without a subscription, unless
  // the focus only deactivated it or let it time out, which asks for a
  // fresh one (RFC 6665); its first document is a full state, counted anew.
  const bool renew = p->bRenew != 0 && (p->owner.m_fpTaking == nullptr ||
                                        p->owner.m_fpTaking(p->owner.m_pUser) != 0);
  p->bRenew = 0;
  if (!renew) return;
  p->bRenewed = 1;
  // Without this a fresh count would look old: after version 7, a document numbered 1 would be
  // ignored. The participants stay, so the first full state tells the owner only the differences.
  p->uiVersion = 0;
  p->bAwaitingFull = 0;
  const T_Qor_Status status = Later(p, OnRenewDue);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnSubscribe, status);
}

// Only failures come here (and 10 when a NOTIFY overtook the 2xx).
void OnResult(T_Qor_HEventSubscription hSubscription, T_Qor_UserData pNumber, T_Qor_Status status) {
  T_Qor_ConferenceRecord* p = Find(pNumber);
  if (p == nullptr || p->hSubscription != hSubscription || Qor_IsSuccess(status)) return;
  Qor_ErrorReportCleanup(kModule, __LINE__, fnSubscribe, status);
  // A failed subscription is not tried again from here; the conference itself stays registered and
  // can be subscribed anew.
  Forget(p);
}

void OnNotify(T_Qor_HEventSubscription, const T_Qor_EventBody*, T_Qor_UserData, T_Qor_Status*);

void OnRefreshDue(T_Qor_UserData pNumber, T_Qor_Status) {
  ServiceLock lock;
  T_Qor_ConferenceRecord* p = Find(pNumber);
  // Unsubscribing does not stop the timer, so it may fire when there is nothing left to refresh.
  if (p == nullptr || p->hSubscription == nullptr) return;
  const T_Qor_Status status = Qor_EventManagerResubscribe(EventManager(), p->hSubscription, nullptr,
                                                          nullptr, OnNotify, NumberOf(p));
  // One already on its way brings the full state as well.
  if (Qor_IsFailure(status) && status != e_Qor_Status_ResubscribeInProgress)
    Qor_ErrorReportCleanup(kModule, __LINE__, fnSubscribe, status);
}

// The refreshing SUBSCRIBE goes from the timer worker, after the NOTIFY
// that showed the gap has had its answer.
T_Qor_Status Refresh(T_Qor_ConferenceRecord* p) { return Later(p, OnRefreshDue); }

// Whether the NOTIFY ends the subscription; *pbRenew when its reason lets
// us subscribe again at once ("deactivated" or "timeout").
bool Terminated(T_Qor_HEventManager hEvents, T_Qor_HEventSubscription hSubscription,
                bool* pbRenew) {
  T_Qor_HString hName = nullptr, hValue = nullptr;
  // If the header cannot be read, the state stays Other and the text empty, so the NOTIFY neither
  // ends the subscription nor asks for a renewal.
  T_Qor_Int32 eState = e_Qor_ConferenceSubscriptionState_Other;
  std::string value;
  if (Qor_IsSuccess(Qor_StringCreateFromAscii("Subscription-State", &hName)) &&
      Qor_IsSuccess(Qor_EventManagerGetHeader(hEvents, hSubscription, hName, &hValue))) {
    value = TextOf(hValue);
    Qor_ConferenceParseSubscriptionState(hValue, &eState);
  }
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hValue);
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Lower case and no spaces let one search fit the variants: "Terminated; Reason=Timeout" becomes
  // "terminated;reason=timeout".
  value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
  *pbRenew = value.find(";reason=deactivated") != std::string::npos ||
             value.find(";reason=timeout") != std::string::npos;
  return eState == e_Qor_ConferenceSubscriptionState_Terminated;
}

// The NOTIFY's body as a conference-info document.
T_Qor_Status Read(T_Qor_HEventManager hEvents, const T_Qor_EventBody* pBody,
                  T_Qor_ConferenceInfo* pInfo) {
  // Starting from None means that a type which cannot be determined is refused like a wrong one.
  T_Qor_Int32 eType = e_Qor_EventBody_None;
  T_Qor_EventText* pText = nullptr;
  Qor_EventManagerGetBodyType(hEvents, pBody, &eType);
  if (eType != e_Qor_EventBody_ConferenceInfo) return e_Qor_Status_InvalidParameter;
  T_Qor_Status status = Qor_EventManagerGetEventBody(hEvents, pBody, &pText);
  if (Qor_IsSuccess(status) && pText->uiLength == 0) status = e_Qor_Status_IllegalArgument;
  if (Qor_IsSuccess(status)) {
    const std::string text = TextOf(pText->hText);
    // The parser reads straight from text, so text has to last until it returns; the lists in
    // pInfo hold strings of their own.
    status = Qor_ConferenceInfoParse(text.data(), static_cast<T_Qor_UInt32>(text.size()), pInfo);
  }
  Qor_EventManagerFreeEventText(&pText);
  return status;
}

// The order matters: the owner may refuse first, then an ending is handled without reading its
// body, and only then is a document applied. For an ending just bRenew is set here; OnChange lets
// the subscription go and acts on it.
T_Qor_Status Take(T_Qor_ConferenceRecord* p, T_Qor_HEventManager hEvents,
                  const T_Qor_EventBody* pBody) {
  if (p->owner.m_fpTaking != nullptr && p->owner.m_fpTaking(p->owner.m_pUser) == 0)
    return e_Qor_Status_IllegalState;
  bool renew = false;
  if (Terminated(hEvents, p->hSubscription, &renew)) {
    // Once, until a document is taken again: a focus that deactivates every
    // subscription is not asked for ever.
    p->bRenew = renew && p->bRenewed == 0 ? 1 : 0;
    return e_Qor_Status_Success;
  }
  // A NOTIFY without a body is accepted and changes nothing.
  if (pBody == nullptr) return e_Qor_Status_Success;
  // Zeroed so that freeing it below also works when Read fails before the parser has touched it.
  T_Qor_ConferenceInfo info{};
  T_Qor_Status status = Read(hEvents, pBody, &info);
  // Any document that parses allows another renewal later, even one whose version is then ignored.
  if (Qor_IsSuccess(status)) p->bRenewed = 0;
  T_Qor_Bool bRefresh = 0;
  // The end of the conference drops the subscription, and the users listed in that document are
  // not applied.
  if (Qor_IsSuccess(status) && info.m_bConferenceEnded != 0)
    Qor_ConferenceUnsubscribe(p);
  else if (Qor_IsSuccess(status))
    status = Qor_ConferenceApply(p, &info, &bRefresh);
  // If the refresh cannot be scheduled, that failure becomes the answer to the NOTIFY, although
  // the gap is already recorded.
  if (Qor_IsSuccess(status) && bRefresh != 0) status = Refresh(p);
  Qor_ConferenceInfoFree(&info);
  return status;
}

void OnNotify(T_Qor_HEventSubscription hSubscription, const T_Qor_EventBody* pBody,
              T_Qor_UserData pNumber, T_Qor_Status* pCode) {
  T_Qor_ConferenceRecord* p = Find(pNumber);
  T_Qor_HEventManager hEvents = EventManager();
  // The answer stands unless number and handle both match a live conference, so a late NOTIFY is
  // refused and logged.
  T_Qor_Status status = e_Qor_Status_InvalidSession;
  if (p != nullptr && hEvents != nullptr && p->hSubscription == hSubscription)
    status = Take(p, hEvents, pBody);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnNotify, status);
  // Every kind of success is reported as the one plain success code.
  if (pCode != nullptr) *pCode = Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success} : status;
}

T_Qor_Status StartSubscription(T_Qor_ConferenceRecord* p, T_Qor_HEventManager hEvents) {
  // The handle is stored in the record before the SUBSCRIBE goes out, so a NOTIFY that arrives
  // early already matches it.
  T_Qor_Status status = Qor_EventManagerCreateSubscription(hEvents, &p->hSubscription);
  const std::string focus = TextOf(p->hFocusUri), local = TextOf(p->hLocalUri);
  struct Param {
    T_Qor_Int32 eParam;
    std::string value;
    const char* pName;
  };
  // The local URI serves twice, as the local address and as the preferred identity. The order of
  // the entries is the order in which they are set.
  const Param params[] = {
      {e_Qor_EventParam_TargetUri, focus, nullptr},
      {e_Qor_EventParam_LocalUri, local, nullptr},
      {e_Qor_EventParam_PreferredIdentity, local, nullptr},
      {e_Qor_EventParam_Event, kEvent, nullptr},
      {e_Qor_EventParam_Accept, kAccept, nullptr},
      {e_Qor_EventParam_Expires, kExpires, nullptr},
      {e_Qor_EventParam_ExtraHeader, kAcceptContact, "Accept-Contact"},
  };
  // The status is tested on each round, so after the first failure the remaining parameters and
  // the steps below are skipped.
  for (const Param& param : params)
    if (Qor_IsSuccess(status))
      status = SetParam(hEvents, p->hSubscription, param.eParam, param.value, param.pName);
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerSubscribe(hEvents, p->hSubscription, nullptr, OnResult, OnNotify,
                                       NumberOf(p));
  // A 2xx before any NOTIFY brings no result: the listener hears the end.
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerAddSubscriptionListener(hEvents, p->hSubscription, OnChange,
                                                     NumberOf(p), &p->usListenerId);
  // Whichever step failed, this releases what was made and leaves the record unsubscribed.
  if (Qor_IsFailure(status)) Forget(p);
  return status;
}

}  // namespace

T_Qor_Mutex ServiceMutex() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    Qor_ServiceManagerGetMutex(hManager, &hMutex);
  return hMutex;
}

ServiceLock::ServiceLock() : m_hMutex(ServiceMutex()) {
  // A mutex that could not be locked is forgotten, so the destructor does not unlock what it never
  // held.
  if (m_hMutex != nullptr && Qor_IsFailure(Qor_MutexLock(m_hMutex))) m_hMutex = nullptr;
}

ServiceLock::~ServiceLock() {
  if (m_hMutex != nullptr) Qor_MutexUnlock(m_hMutex);
}

// Uses find because indexing the map would enter a null record for an unknown number.
T_Qor_ConferenceRecord* Find(T_Qor_UserData pNumber) {
  const auto it = Records().find(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pNumber)));
  return it != Records().end() ? it->second : nullptr;
}

}  // namespace qor_conference

using namespace qor_conference;

T_Qor_Status Qor_ConferenceParseSubscriptionState(T_Qor_HString hText, T_Qor_Int32* peState) {
  if (hText == nullptr || peState == nullptr)
    return QOR_CATCH(kModule, fnNotify, e_Qor_Status_InvalidHandle);
  std::string value = TextOf(hText);
  // Only the part before the first semicolon counts: " Active ;expires=600" is cut to " Active ",
  // then trimmed and lowered to "active". Without a semicolon the whole text is kept, and blank
  // text ends as Other.
  value = value.substr(0, value.find(';'));
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t") - first + 1);
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *peState = value == "active"       ? e_Qor_ConferenceSubscriptionState_Active
             : value == "pending"    ? e_Qor_ConferenceSubscriptionState_Pending
             : value == "terminated" ? e_Qor_ConferenceSubscriptionState_Terminated
                                     : e_Qor_ConferenceSubscriptionState_Other;
  return e_Qor_Status_Success;
}

// The owner's callbacks are copied, but its user pointer is passed back to them as it is, so it
// must stay valid until the conference is destroyed.
T_Qor_Status Qor_ConferenceCreate(const T_Qor_ConferenceOwner* pOwner, T_Qor_Conference* phConference) {
  if (pOwner == nullptr || phConference == nullptr)
    return QOR_CATCH(kModule, fnSubscribe, e_Qor_Status_NullPointer);
  ServiceLock lock;
  // Zeroed, so it starts with no subscription, no timer and version 0.
  auto* p = new T_Qor_ConferenceRecord{};
  p->owner = *pOwner;
  // Incremented before use, so the first conference gets 1. The lock covers both this counter and
  // the map.
  p->uiId = ++g_uiLastId;
  Records()[p->uiId] = p;
  *phConference = p;
  return e_Qor_Status_Success;
}

void Qor_ConferenceDestroy(T_Qor_Conference* phConference) {
  if (phConference == nullptr || *phConference == nullptr) return;
  ServiceLock lock;
  T_Qor_ConferenceRecord* p = *phConference;
  // Must come while the record is whole, since ending the subscription uses its handle and
  // listener.
  Qor_ConferenceUnsubscribe(p);
  // Leaves the registry before the memory goes, so a callback that comes later finds null instead
  // of a deleted record.
  Records().erase(p->uiId);
  Qor_TimerDestroy(&p->hRefreshTimer);
  Qor_StringDestroy(&p->hFocusUri);
  Qor_StringDestroy(&p->hLocalUri);
  delete p;
  *phConference = nullptr;
}

// Replaces a subscription that is still running. The missing event manager is reported before
// that, so this failure leaves the old one in place.
T_Qor_Status Qor_ConferenceSubscribe(T_Qor_Conference h, T_Qor_HString hFocusUri,
                                     T_Qor_HString hLocalUri) {
  if (h == nullptr || hFocusUri == nullptr || hLocalUri == nullptr)
    return QOR_CATCH(kModule, fnSubscribe, e_Qor_Status_NullPointer);
  ServiceLock lock;
  T_Qor_HEventManager hEvents = EventManager();
  if (hEvents == nullptr) return QOR_FAIL(kModule, fnSubscribe, e_Qor_Status_InvalidHandle);
  Qor_ConferenceUnsubscribe(h);
  Qor_StringDestroy(&h->hFocusUri);
  Qor_StringDestroy(&h->hLocalUri);
  // The record keeps its own copies because a renewal reads both URIs again, long after the
  // caller's strings may be gone.
  T_Qor_Status status = Qor_StringCreateCopy(hFocusUri, &h->hFocusUri);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hLocalUri, &h->hLocalUri);
  if (Qor_IsSuccess(status)) status = StartSubscription(h, hEvents);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnSubscribe, status);
}

T_Qor_Status Qor_ConferenceUnsubscribe(T_Qor_Conference h) {
  if (h == nullptr) return QOR_CATCH(kModule, fnSubscribe, e_Qor_Status_NullPointer);
  ServiceLock lock;
  T_Qor_HEventManager hEvents = EventManager();
  // Having nothing to end counts as success, so Destroy and Subscribe can call this without asking
  // first.
  if (h->hSubscription == nullptr || hEvents == nullptr) return e_Qor_Status_Success;
  // Our own end is no news to us: the listener goes first. Ending may fail
  // (a subscription the network already ended); it is let go all the same.
  StopListening(h);
  const T_Qor_Status status =
      Qor_EventManagerUnsubscribe(hEvents, h->hSubscription, nullptr, nullptr, nullptr);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnSubscribe, status);
  Forget(h);
  return e_Qor_Status_Success;
}

// Tells whether a subscription is held, which is so from its creation until Forget; it does not
// tell whether the focus has accepted it.
T_Qor_Status Qor_ConferenceIsSubscribed(T_Qor_Conference h, T_Qor_Bool* pbSubscribed) {
  if (h == nullptr || pbSubscribed == nullptr)
    return QOR_CATCH(kModule, fnSubscribe, e_Qor_Status_NullPointer);
  ServiceLock lock;
  *pbSubscribed = h->hSubscription != nullptr ? 1 : 0;
  return e_Qor_Status_Success;
}
