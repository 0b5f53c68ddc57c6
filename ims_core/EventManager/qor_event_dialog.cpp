// The dialog event package: the user's other devices watching the line's
// INVITE dialogs. An accepted SUBSCRIBE for "dialog" becomes a watcher that
// gets a full document at once and a document for every later change of a
// session's dialog state. Only the line's own identities may watch, and
// only as the network asserts them: the From is whatever the sender
// wrote, and an asserted identity reaches here only from the line's proxy
// (the SIP adapter takes it off anyone else's request). The dialog ids are
// the package's own counters.
#include <algorithm>
#include <memory>

#include "qor_event_dialog_private.h"
#include "qor_event_manager_private.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_session_manager.h"
#include "qor_call_info.h"
#include "qor_sip_uri.h"

// One accepted subscription. AcceptWatcher builds it, the package's list owns it, and FreeWatcher
// is the way out of that list.
struct T_Qor_DialogWatcher {
  T_Qor_HEventSubscription hSubscription = nullptr;
  T_Qor_DialogEventPackage* pPackage = nullptr;
  // The expiry asked for, not the one granted: ApplyExpiry puts the maximum here when the request
  // named none.
  T_Qor_UInt32 uiExpires = 0;
  // Set when the granted expiry is 0: the watcher gets one document and is then freed.
  bool bFetch = false;
  T_Qor_HSession hSession = nullptr;  // the filter's session; null: all
  T_Qor_Int32 eState = 0;             // Subscription-State of the next NOTIFY
  T_Qor_Int32 eReason = 0;
  // Goes into each document and rises only after a NOTIFY was sent, so a failed send does not use
  // up a number.
  T_Qor_UInt32 uiVersion = 1;
  // 0 means no listener is registered. It is reset after removal so that FreeWatcher does not
  // remove the same listener twice.
  T_Qor_UInt16 usListenerId = 0;
};

struct T_Qor_DialogEventPackage {
  // Borrowed from the event manager, so the package's callbacks and the manager share one lock.
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_UInt16 usHandlerId = 0;
  T_Qor_UInt16 usDialogListenerId = 0;
  T_Qor_HEventManager hEventManager = nullptr;
  std::vector<std::unique_ptr<T_Qor_DialogWatcher>> watchers;
  // Dialog ids: a counter per session seen, so a document never shows an address.
  std::vector<std::pair<T_Qor_HSession, T_Qor_UInt32>> dialogIds;
  // Only ever counts up, so an id is not given to a second session.
  T_Qor_UInt32 uiNextDialogId = 1;
};

namespace {

std::vector<T_Qor_DialogEventPackage*> g_packages;  // live packages, for late timers

// Compares the pointer value without following it, so it can be asked about a package that was
// already deleted.
bool Live(T_Qor_DialogEventPackage* pPackage) {
  return std::find(g_packages.begin(), g_packages.end(), pPackage) != g_packages.end();
}

// The result is borrowed from the list. It stays valid when the list grows, since the list holds
// pointers, but not after FreeWatcher.
T_Qor_DialogWatcher* WatcherOf(T_Qor_DialogEventPackage* pPackage,
                               T_Qor_HEventSubscription hSubscription) {
  for (auto& watcher : pPackage->watchers)
    if (watcher->hSubscription == hSubscription) return watcher.get();
  return nullptr;
}

bool Alive(T_Qor_HSession hSession) {
  return Qor_IsSuccess(Qor_SessionManagerIsSessionAlive(hSession));
}

T_Qor_UInt32 DialogIdOf(T_Qor_DialogEventPackage* pPackage, T_Qor_HSession hSession) {
  // Sessions gone leave: a new session at the same address gets a new id.
  auto& ids = pPackage->dialogIds;
  // The clean-up must come before the search, or a new session at a reused address would match the
  // old entry.
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [](const auto& entry) { return !Alive(entry.first); }),
            ids.end());
  for (const auto& [hKnown, uiId] : ids)
    if (hKnown == hSession) return uiId;
  // Example: the first two sessions get 1 and 2. If the first ends and another starts, that one
  // gets 3.
  pPackage->dialogIds.emplace_back(hSession, pPackage->uiNextDialogId);
  return pPackage->uiNextDialogId++;
}

void ForgetDialogId(T_Qor_DialogEventPackage* pPackage, T_Qor_HSession hSession) {
  auto& ids = pPackage->dialogIds;
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [hSession](const auto& entry) { return entry.first == hSession; }),
            ids.end());
}

// The state starts at 0 because the result of the call is not checked; 0 is what comes back if
// nothing was written.
T_Qor_Int32 DialogStateOf(T_Qor_HSession hSession) {
  T_Qor_HString hLocal = nullptr, hRemote = nullptr, hCallId = nullptr;
  T_Qor_Int32 eState = 0;
  Qor_SessionManagerGetDialogInfo(hSession, &hLocal, &hRemote, &hCallId, &eState);
  return eState;
}

std::vector<T_Qor_HSession> LiveSessions() {
  std::vector<T_Qor_HSession> sessions;
  T_Qor_UInt32 uiCount = 0;
  if (Qor_IsFailure(Qor_SessionManagerGetSessionCount(&uiCount))) return sessions;
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    T_Qor_HSession hSession = nullptr;
    // An index that no longer yields a session is skipped, so the list may be shorter than the
    // count.
    if (Qor_IsSuccess(Qor_SessionManagerGetSessionAt(i, &hSession)) && hSession != nullptr)
      sessions.push_back(hSession);
  }
  return sessions;
}

std::vector<std::string> OwnIdentities() {
  std::vector<std::string> own;
  T_Qor_ServiceManager hService = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hService))) return own;
  // Lines are walked upward from 0, eight at most, and the first one without an identity list ends
  // the walk.
  for (T_Qor_UInt8 ucLine = 0; ucLine < 8; ++ucLine) {
    T_Qor_Vector hPuids = nullptr;
    T_Qor_UInt32 uiCount = 0;
    if (Qor_IsFailure(Qor_ServiceManagerGetLinePuidList(hService, ucLine, &hPuids)) ||
        hPuids == nullptr)
      break;
    Qor_VectorGetSize(hPuids, &uiCount);
    for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
      T_Qor_VectorItem pItem = nullptr;
      std::string text;
      // An entry that is missing or cannot be turned into text is left out, and the others still
      // count.
      if (Qor_IsSuccess(Qor_VectorGetItemAt(hPuids, i, &pItem)) && pItem != nullptr &&
          Qor_IsSuccess(Qor_EventManagerToText(static_cast<T_Qor_PuidEntry*>(pItem)->hPuid, &text)))
        own.push_back(text);
    }
  }
  return own;
}

// The watcher is who the network asserts; a request no proxy vouched for names nobody.
bool Authorised(T_Qor_HEventSubscription hSubscription) {
  const OptText& who = hSubscription->assertedIdentity;
  // Without an asserted identity the answer is no before the line's own identities are even
  // collected.
  return who.has_value() && Qor_DialogEventWatcherAllowed(*who, OwnIdentities());
}

bool Agrees(const T_Qor_DialogFilter& filter, T_Qor_HSession hSession) {
  T_Qor_HString hLocal = nullptr, hRemote = nullptr, hCallId = nullptr;
  T_Qor_Int32 eState = 0;
  if (Qor_IsFailure(Qor_SessionManagerGetDialogInfo(hSession, &hLocal, &hRemote, &hCallId, &eState)))
    return false;
  // The filter's from tag is held against the session's local tag and its to tag against the
  // remote one. A filter with call id "a", from tag "x" and no to tag fits a session with call id
  // "a" and local tag "x", whatever its remote tag.
  std::string local, remote, callId;
  Qor_EventManagerToText(hLocal, &local);
  Qor_EventManagerToText(hRemote, &remote);
  Qor_EventManagerToText(hCallId, &callId);
  // Every tag the filter gives must be the session's.
  return callId == filter.sCallId && (filter.sFromTag.empty() || filter.sFromTag == local) &&
         (filter.sToTag.empty() || filter.sToTag == remote);
}

// The session a dialog filter names: null for all, 11 when none agrees.
T_Qor_Status SelectSession(const T_Qor_DialogFilter& filter, T_Qor_HSession* phSession) {
  *phSession = nullptr;
  // One session is singled out only by a call id together with at least one tag. A call id alone
  // leaves the handle null, and the watcher follows all sessions.
  if (filter.sCallId.empty() || (filter.sFromTag.empty() && filter.sToTag.empty()))
    return e_Qor_Status_Success;
  for (T_Qor_HSession hSession : LiveSessions())
    if (Agrees(filter, hSession)) {
      *phSession = hSession;
      return e_Qor_Status_Success;
    }
  // A complete filter that fits no live session must fail: returning null with success would widen
  // the watch to all sessions. AcceptWatcher turns this into a 400.
  return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
}

T_Qor_Status SendNotify(T_Qor_DialogWatcher* pWatcher, T_Qor_HSession hSession, bool bFull,
                        T_Qor_Int32 eDialogState) {
  T_Qor_DialogEventPackage* pPackage = pWatcher->pPackage;
  T_Qor_HEventSubscription hSubscription = pWatcher->hSubscription;
  // The watcher's own session wins over the argument, so callers may pass null and a filtered
  // watcher still sees only its session. For an unfiltered watcher, null means a document listing
  // all live sessions, and a handle means just that one.
  if (pWatcher->hSession != nullptr) hSession = pWatcher->hSession;
  std::vector<T_Qor_DialogEntry> dialogs;
  // The watched session may be gone: its document then lists no dialog.
  if (hSession != nullptr) {
    // A non-zero state from the caller is used as it is, since it is the change being reported.
    // With 0 the session is asked.
    if (Alive(hSession))
      dialogs.push_back({DialogIdOf(pPackage, hSession),
                         eDialogState != 0 ? eDialogState : DialogStateOf(hSession)});
  } else {
    for (T_Qor_HSession hLive : LiveSessions())
      dialogs.push_back({DialogIdOf(pPackage, hLive), DialogStateOf(hLive)});
  }
  // The document carries the current version, which is raised only at the end of this function.
  const std::string document = Qor_DialogEventDocument(
      pWatcher->uiVersion, bFull, hSubscription->localUri.value_or(std::string()), dialogs);
  const std::string contentType = "application/dialog-info+xml";
  Qor_EventManagerCoreText type(&contentType), body(&document);
  T_Qor_Status status = Qor_EventManagerSetNotifyBody(hSubscription, type.Get(), body.Get());
  // While the subscription runs, a body that cannot be set stops the NOTIFY. A terminating one
  // goes on regardless, so that the watcher still learns of the end.
  if (Qor_IsFailure(status) && pWatcher->eState != 3) return QOR_EVENT_FAIL(status);
  T_Qor_Int32 iRemaining = 0;
  if (pWatcher->eState != 3) Qor_EventManagerGetRemainingExpiry(hSubscription, &iRemaining);
  // A terminated watcher keeps 0 as its remaining time. The lower bound matters because of the
  // cast: -1 would become 4294967295 as an unsigned value.
  status = Qor_EventManagerSetNotifyState(hSubscription, pWatcher->eState, pWatcher->eReason,
                                          static_cast<T_Qor_UInt32>(std::max(iRemaining, 0)));
  if (Qor_IsSuccess(status)) status = Qor_EventManagerSendNotify(hSubscription, nullptr, nullptr);
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  ++pWatcher->uiVersion;
  return e_Qor_Status_Success;
}

// Takes the watcher out: a watcher not yet terminated gets its terminating
// NOTIFY (noresource) first; its subscription is released.
void FreeWatcher(T_Qor_DialogWatcher* pWatcher) {
  T_Qor_DialogEventPackage* pPackage = pWatcher->pPackage;
  // The listener goes first, so that ending the subscription below does not come back through
  // OnWatcherEnd for a watcher already being freed.
  if (pWatcher->usListenerId != 0)
    Qor_EventManagerRemoveListener(pPackage->hEventManager, pWatcher->usListenerId);
  pWatcher->usListenerId = 0;
  if (pWatcher->eState == 1) {
    pWatcher->eState = 3;
    pWatcher->eReason = 6;
    // The result is ignored on purpose of the clean-up: the watcher is removed whether or not its
    // last NOTIFY could be sent.
    SendNotify(pWatcher, nullptr, true, 0);
  }
  // The release has to follow the NOTIFY, which still needs the subscription.
  Qor_EventManagerReleaseSubscription(pPackage->hEventManager, pWatcher->hSubscription);
  auto& watchers = pPackage->watchers;
  // Erasing the entry destroys the watcher, so callers must not touch their pointer after this
  // function.
  watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                [pWatcher](const auto& w) { return w.get() == pWatcher; }),
                 watchers.end());
}

void OnFirstNotify(T_Qor_UserData pId, T_Qor_Status) {
  Qor_EventEntry entry(pId);
  Qor_EventManagerDropContext(pId);
  auto* pPackage = static_cast<T_Qor_DialogEventPackage*>(entry.context.pUserData);
  // The package must be known to be live before WatcherOf reads its list, because the timer can
  // fire after the package was destroyed.
  if (entry.hSubscription == nullptr || !Live(pPackage)) return;
  T_Qor_DialogWatcher* pWatcher = WatcherOf(pPackage, entry.hSubscription);
  // The watcher can also have been freed between arming the timer and this call.
  if (pWatcher == nullptr) return;
  SendNotify(pWatcher, nullptr, true, 0);
  // A fetch is over with its one document.
  if (pWatcher->eState == 3) FreeWatcher(pWatcher);
}

// Arms a timer with no delay, so the document is sent from OnFirstNotify and not from within the
// SUBSCRIBE callback. Used for a new watcher and for each accepted refresh.
T_Qor_Status ScheduleFullNotify(T_Qor_DialogWatcher* pWatcher) {
  T_Qor_EventRequestContext context;
  context.hEventManager = pWatcher->pPackage->hEventManager;
  // The context carries the subscription's serial, not its handle, so the callback has to look the
  // subscription up again and can find it gone.
  context.ullSerial = pWatcher->hSubscription->ullSerial;
  context.pUserData = pWatcher->pPackage;
  return Qor_EventManagerArmTimer(context, OnFirstNotify, 0);
}

// The expiry a watcher asked for: 423 with Min-Expires, or granted (capped).
T_Qor_UInt16 ApplyExpiry(T_Qor_DialogWatcher* pWatcher) {
  T_Qor_HEventSubscription hSubscription = pWatcher->hSubscription;
  pWatcher->uiExpires = hSubscription->uiExpires == kQorEventExpiresUnset
                            ? kQor_DialogMaxExpires
                            : hSubscription->uiExpires;
  T_Qor_UInt32 uiGranted = 0;
  const T_Qor_UInt16 usCode = Qor_DialogEventGrantExpiry(pWatcher->uiExpires, &uiGranted);
  // A refusal returns before the state fields are touched, so a running watcher whose refresh is
  // too short keeps its state.
  if (usCode == 423) {
    const std::string name = "Min-Expires", value = std::to_string(kQor_DialogMinExpires);
    Qor_EventManagerCoreText hName(&name), hValue(&value);
    Qor_EventManagerAddHeader(hSubscription, nullptr, hName.Get(), hValue.Get());
    return usCode;
  }
  if (Qor_IsFailure(Qor_EventManagerSetExpires(hSubscription, uiGranted))) return 400;
  // A grant of 600 gives state 1 and reason 0. A grant of 0 gives state 3 and reason 4, and
  // OnFirstNotify then sends one document and frees the watcher. A refresh with 0 ends a running
  // watcher the same way.
  pWatcher->bFetch = uiGranted == 0;
  pWatcher->eState = pWatcher->bFetch ? 3 : 1;
  pWatcher->eReason = pWatcher->bFetch ? 4 : 0;
  return usCode;
}

void OnWatcherEnd(T_Qor_HEventSubscription hSubscription, T_Qor_UserData pUserData,
                  T_Qor_Status) {
  auto* pPackage = static_cast<T_Qor_DialogEventPackage*>(pUserData);
  Qor_EventLock lock(pPackage->hMutex);
  T_Qor_DialogWatcher* pWatcher = WatcherOf(pPackage, hSubscription);
  // A watcher already freed needs no further work.
  if (pWatcher == nullptr) return;
  T_Qor_UInt32 uiCause = 0;
  // With no cause to read, the state is left as it was, so FreeWatcher itself sends the
  // terminating NOTIFY to a watcher still in state 1.
  if (Qor_IsFailure(Qor_EventManagerGetSubscriptionState(hSubscription, &uiCause))) {
    FreeWatcher(pWatcher);
    return;
  }
  // Must be read before the next line overwrites the state.
  const bool bWasTerminated = pWatcher->eState == 3;
  pWatcher->eState = 3;
  // Cause 1 becomes reason 6, causes 2 and 3 become reason 4, and other causes become 0, for which
  // no NOTIFY is sent. State 3 also keeps FreeWatcher from sending one of its own.
  pWatcher->eReason = uiCause == 1 ? 6 : (uiCause == 2 || uiCause == 3) ? 4 : 0;
  if (pWatcher->eReason != 0 && !pWatcher->bFetch && !bWasTerminated) {
    // Removed before sending, so that trouble with this last NOTIFY does not call back into this
    // function.
    Qor_EventManagerRemoveListener(pPackage->hEventManager, pWatcher->usListenerId);
    pWatcher->usListenerId = 0;
    SendNotify(pWatcher, nullptr, true, 0);
  }
  FreeWatcher(pWatcher);
}

// A new watcher: the answer code, and the watcher listed once it is 200.
T_Qor_UInt16 AcceptWatcher(T_Qor_DialogEventPackage* pPackage,
                           T_Qor_HEventSubscription hSubscription) {
  // Identity is checked ahead of the filter, so a watcher turned away gets 403 whether or not the
  // dialog it named exists.
  if (!Authorised(hSubscription)) return 403;
  // Until it is moved into the list, this pointer owns the watcher, and each early return discards
  // it.
  auto watcher = std::make_unique<T_Qor_DialogWatcher>();
  watcher->hSubscription = hSubscription;
  watcher->pPackage = pPackage;
  const T_Qor_DialogFilter filter =
      Qor_DialogEventReadFilter(hSubscription->eventPackage.value_or(std::string()));
  if (Qor_IsFailure(SelectSession(filter, &watcher->hSession))) return 400;
  const T_Qor_UInt16 usCode = ApplyExpiry(watcher.get());
  if (usCode != 200) return usCode;
  if (Qor_IsFailure(Qor_EventManagerAddSubscriptionListener(
          pPackage->hEventManager, hSubscription, OnWatcherEnd, pPackage, &watcher->usListenerId)))
    return 400;
  // The listener must be undone here, because its watcher is about to be discarded.
  if (Qor_IsFailure(ScheduleFullNotify(watcher.get()))) {
    Qor_EventManagerRemoveListener(pPackage->hEventManager, watcher->usListenerId);
    return 400;
  }
  // Listed only after every step that can fail, so the list holds no half-accepted watcher.
  pPackage->watchers.push_back(std::move(watcher));
  return 200;
}

void OnSubscribe(T_Qor_HEventSubscription hSubscription, T_Qor_Int32 eKind, T_Qor_Bool bInitial,
                 T_Qor_UserData pUserData, T_Qor_UInt16* pusStatusCode) {
  auto* pPackage = static_cast<T_Qor_DialogEventPackage*>(pUserData);
  Qor_EventLock lock(pPackage->hMutex);
  *pusStatusCode = 0;
  // Other kinds are not handled here and leave the code at 0.
  if (eKind != 1) return;
  if (bInitial) {
    *pusStatusCode = AcceptWatcher(pPackage, hSubscription);
    return;
  }
  // A refresh keeps the session chosen by the first SUBSCRIBE, as the filter is not read again.
  // Only the expiry is applied anew.
  T_Qor_DialogWatcher* pWatcher = WatcherOf(pPackage, hSubscription);
  if (pWatcher == nullptr) {
    *pusStatusCode = 400;
    return;
  }
  *pusStatusCode = ApplyExpiry(pWatcher);
  // An accepted refresh is answered with a fresh full document too.
  if (*pusStatusCode == 200 && Qor_IsFailure(ScheduleFullNotify(pWatcher))) *pusStatusCode = 400;
}

// Only the request's value is examined. The header name and the registered "dialog" text are
// ignored, and Qor_DialogEventIsDialogEvent decides the match.
T_Qor_Status CompareEvent(T_Qor_HString, T_Qor_HString, T_Qor_HString hRequestValue,
                          T_Qor_Bool* pbMatch) {
  std::string value;
  const T_Qor_Status status = Qor_EventManagerToText(hRequestValue, &value);
  if (Qor_IsFailure(status)) return status;
  *pbMatch = Qor_DialogEventIsDialogEvent(value) ? 1 : 0;
  return e_Qor_Status_Success;
}

void OnDialogState(T_Qor_UserData pUserData, T_Qor_HSession hSession, T_Qor_Int32 eDialogState,
                   T_Qor_Int32) {
  auto* pPackage = static_cast<T_Qor_DialogEventPackage*>(pUserData);
  Qor_EventLock lock(pPackage->hMutex);
  for (auto& watcher : pPackage->watchers) {
    // A watcher in state 3 is at its end, for example a fetch still waiting for its one document,
    // and gets no change reports.
    if (watcher->eState != 1) continue;
    const bool bAll = watcher->hSession == nullptr;
    if (!bAll && watcher->hSession != hSession) continue;
    // A watcher of all sessions gets a partial document with just the changed dialog. One with a
    // filter gets a full document, as its single session is all it follows.
    if (Qor_IsFailure(SendNotify(watcher.get(), hSession, !bAll, eDialogState))) break;
  }
  // The id is dropped after the loop, so documents about the termination can still use the one the
  // watchers know.
  if (eDialogState == e_Qor_SessionDialog_Terminated) ForgetDialogId(pPackage, hSession);
}

T_Qor_Status RegisterHandler(T_Qor_DialogEventPackage* pPackage) {
  // A non-zero id means the handler is already registered, and a second registration would
  // overwrite the id needed to remove the first.
  if (pPackage->usHandlerId != 0) return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  T_Qor_HEventCriteria hCriteria = nullptr;
  const std::string event = "Event", dialog = "dialog";
  Qor_EventManagerCoreText hEvent(&event), hDialog(&dialog);
  const std::string names[] = {"Accept", "Expires", "Event"};
  Qor_EventManagerCoreText hAccept(&names[0]), hExpires(&names[1]), hEventName(&names[2]);
  const T_Qor_HString ahNames[] = {hAccept.Get(), hExpires.Get(), hEventName.Get()};
  T_Qor_Status status = Qor_EventManagerCriteriaCreate(&hCriteria);
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerCriteriaAddHeader(hCriteria, hEvent.Get(), hDialog.Get(), CompareEvent);
  // The count 3 must match the length of ahNames.
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerAddHandler(pPackage->hEventManager, OnSubscribe, hCriteria, 1, ahNames,
                                        3, pPackage, &pPackage->usHandlerId);
  Qor_EventManagerCriteriaFree(&hCriteria);
  return status;
}

}  // namespace

T_Qor_Status Qor_DialogEventPackageCreate(T_Qor_HEventManager hEventManager,
                                          T_Qor_DialogEventPackage** ppPackage) {
  if (ppPackage == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_NullPointer);
  *ppPackage = nullptr;
  if (hEventManager == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  auto* pPackage = new T_Qor_DialogEventPackage{};
  pPackage->hMutex = hEventManager->hMutex;
  pPackage->hEventManager = hEventManager;
  Qor_EventLock lock(pPackage->hMutex);
  // Listed before the handler is registered, so a timer armed by the first SUBSCRIBE finds the
  // package live.
  g_packages.push_back(pPackage);
  T_Qor_Status status = RegisterHandler(pPackage);
  // Without a session manager there are no dialogs to follow: watchers
  // are still served, with documents that list no dialog.
  T_Qor_HSessionManager hSessions = nullptr;
  if (Qor_IsSuccess(status) && Qor_IsSuccess(Qor_SessionManagerGetInstance(&hSessions)))
    status = Qor_SessionManagerAddDialogListener(OnDialogState, pPackage,
                                                 &pPackage->usDialogListenerId);
  // Destroy copes with a half-built package because ids still at 0 are skipped. It takes the same
  // mutex while this function holds it, so the lock has to allow re-entry by the same thread.
  if (Qor_IsFailure(status)) {
    Qor_DialogEventPackageDestroy(&pPackage);
    return QOR_EVENT_FAIL(status);
  }
  *ppPackage = pPackage;
  return e_Qor_Status_Success;
}

void Qor_DialogEventPackageDestroy(T_Qor_DialogEventPackage** ppPackage) {
  if (ppPackage == nullptr || *ppPackage == nullptr) return;
  T_Qor_DialogEventPackage* pPackage = *ppPackage;
  Qor_EventLock lock(pPackage->hMutex);
  // The handler and the dialog listener go before the watchers, so no new watcher or change report
  // arrives while the list is emptied.
  if (pPackage->usHandlerId != 0)
    Qor_EventManagerRemoveById(pPackage->hEventManager, pPackage->usHandlerId);
  if (pPackage->usDialogListenerId != 0)
    Qor_SessionManagerRemoveDialogListener(pPackage->usDialogListenerId);
  while (!pPackage->watchers.empty()) FreeWatcher(pPackage->watchers.front().get());
  // FreeWatcher removes its entry, which is what ends the loop above. The package must leave this
  // list before it is deleted, so that a late timer finds it no longer live.
  g_packages.erase(std::remove(g_packages.begin(), g_packages.end(), pPackage), g_packages.end());
  delete pPackage;
  *ppPackage = nullptr;
}
