// The bearer manager's asynchronous half: the link component's answers to
// its requests, the deferred delivery of results that are ready at once,
// and the bearers whose PDP context went away.
#include <algorithm>

#include "qor_bearer_private.h"

// Applies the link component's answers to the media and bearers of a session, and calls the
// session's result function once nothing is pending. Handlers look the manager up again under its
// mutex, change state there, and call out only after the guard is gone. HandleResult does this for
// activation and modification through Process. OnDelivery does it for results that were ready at
// once, carried by a delivery record that stays on the manager's list until its timer fires or the
// manager drops it. Release answers and lost contexts both end in FreeBearer.
struct T_Qor_QosDelivery {
  T_Qor_Timer hTimer;
  T_Qor_QosSession hSession;
  std::vector<T_Qor_QosMediaResult> results;
};

namespace {

constexpr T_Qor_UInt32 kEventDeactivated = e_Qor_LinkContextEvent_Deactivated;
constexpr T_Qor_UInt32 kDeliveryDelayMs = 20;

// What a result handler decided under the lock, to be done without it.
struct Report {
  // Stays null in OnDelivery when the session was forgotten meanwhile, and then nothing is called.
  T_Qor_QosResultFunction fn = nullptr;
  T_Qor_UserData user = nullptr;
  std::vector<T_Qor_QosMediaResult> results;
  T_Qor_Status status = e_Qor_Status_Success;
};

// Every media entry of every session bound to the bearer lets go of it.
void UnbindEverywhere(T_Qor_BearerManager hManager, T_Qor_Bearer* pBearer) {
  // Every session is walked, not just the owner's, because bearers without a token can be shared
  // and any pointer left behind would dangle after the delete.
  for (T_Qor_QosSession hSession : hManager->sessions) {
    for (T_Qor_QosMedia* pMedia : hSession->media) {
      if (pMedia == nullptr || pMedia->pBearer != pBearer) continue;
      pMedia->pBearer = nullptr;
      pMedia->bReady = 0;
      // The count is unsigned, so lowering it from 0 would wrap round instead of staying at none.
      if (pBearer->ucRefCount > 0) --pBearer->ucRefCount;
    }
  }
}

// Removes the references held by the class lists, the media entries and pPrimary before deleting.
// The caller must hold the manager's lock and must not touch the bearer afterwards.
void FreeBearer(T_Qor_BearerManager hManager, T_Qor_Bearer* pBearer) {
  Qor_QosUnlistBearer(&hManager->lists, pBearer);
  UnbindEverywhere(hManager, pBearer);
  if (hManager->lists.pPrimary == pBearer) hManager->lists.pPrimary = nullptr;
  delete pBearer;
}

// Searches the class lists only. The primary entry is not looked at, so Qor_QosContextEvent tests
// it separately and Qor_QosReleaseResult ignores a context id that only the primary has.
T_Qor_Bearer* ListedBearer(T_Qor_BearerManager hManager, T_Qor_UInt16 contextId) {
  for (auto* pList :
       {&hManager->lists.conversational, &hManager->lists.streaming, &hManager->lists.other}) {
    for (T_Qor_Bearer* pBearer : *pList) {
      if (pBearer->usContextId == contextId) return pBearer;
    }
  }
  return nullptr;
}

T_Qor_LinkComponent ComponentOf(T_Qor_QosSession hSession) {
  T_Qor_LinkComponent hComponent = nullptr;
  Qor_QosLinkOps().pfnGetComponent(hSession->eLinkType, &hComponent);
  return hComponent;
}

// Asks again for a media whose bearer's request was refused on another's behalf.
void Retry(T_Qor_QosSession hSession, T_Qor_QosMedia* pMedia, T_Qor_UInt16 active) {
  T_Qor_Bearer* pBearer = pMedia->pBearer;
  T_Qor_BearerManager hManager = hSession->hManager;
  ++pBearer->ucPendingRequests;
  Qor_QosRequestRecord request;
  if (Qor_IsFailure(request.FillFromMedia(hSession->hSdp, *pMedia, hSession->hAuthToken))) return;
  const T_Qor_Bearer* pPrimary = hManager->lists.pPrimary;
  // On the active context the request asks for what the primary requested instead of this media's
  // profile; flow id and packet filter remain the media's own.
  if (pBearer->usContextId == active && pPrimary != nullptr)
    request.Profile() = Qor_QosParamsOf(pPrimary->Requested);
  const T_Qor_BearerLinkOps& ops = Qor_QosLinkOps();
  const T_Qor_LinkComponent hComponent = ComponentOf(hSession);
  // A bearer still activating has no context to modify, so a secondary one is requested again
  // under the active context. In any other state the existing context is modified, which needs the
  // profile alone.
  if (pBearer->eState == e_Qor_BearerStateActivating) {
    ops.pfnActivateSecondary(hComponent, Qor_QosActivationResult, Qor_QosSerialOf(hSession), active,
                             request.Get(), &pBearer->usContextId);
  } else {
    ops.pfnModify(hComponent, Qor_QosModificationResult, Qor_QosSerialOf(hSession),
                  pBearer->usContextId, &request.Profile());
  }
}

// Keeps a refusal from being retried once per media. If media 0 and 1 share a bearer, index 0
// finds nothing earlier and retries, while index 1 finds media 0 and does not.
bool SharesEarlier(T_Qor_QosSession hSession, size_t index) {
  const T_Qor_Bearer* pBearer = hSession->media[index]->pBearer;
  for (size_t i = 0; i < index; ++i) {
    if (hSession->media[i] != nullptr && hSession->media[i]->pBearer == pBearer) return true;
  }
  return false;
}

// Secondary contexts are off for good; media not yet carried go to the
// primary context and the reservation runs again.
void FallBackToPrimary(T_Qor_QosSession hSession) {
  T_Qor_BearerManager hManager = hSession->hManager;
  hSession->bSecondaryEnabled = 0;
  bool dropped = false;
  for (T_Qor_QosMedia* pMedia : hSession->media) {
    // Media already granted keep their bearers; only the unsettled ones move.
    if (pMedia == nullptr || pMedia->bReady == 1) continue;
    T_Qor_Bearer* pBearer = pMedia->pBearer;
    if (pBearer == nullptr) {  // its refused bearer is gone already
      dropped = true;
      continue;
    }
    if (pBearer->eState == e_Qor_BearerStateActive) continue;
    Qor_QosUnlistBearer(&hManager->lists, pBearer);
    pMedia->pBearer = nullptr;
    if (pBearer->ucRefCount > 0) --pBearer->ucRefCount;
    // Only a secondary context without remaining references is deleted. The primary entry has kind
    // 0 and must survive, as the media are about to be put on it.
    if (pBearer->eKind == 1 && pBearer->ucRefCount == 0) FreeBearer(hManager, pBearer);
    dropped = true;
  }
  // Nothing was taken off a bearer, so there is nothing to reserve again.
  if (!dropped) return;
  hSession->bBusy = 0;
  Qor_QosReserveLocked(hSession);
}

// One answer of the link component for the session, under the lock. False
// when the session's results are settled without any (its own request failed).
bool Process(T_Qor_QosSession hSession, T_Qor_Status status, T_Qor_UInt16 cause,
             T_Qor_UInt16 contextId, const T_Qor_QosParams* pGranted,
             std::vector<T_Qor_QosMediaResult>* pResults) {
  T_Qor_BearerManager hManager = hSession->hManager;
  T_Qor_UInt16 active = 0;
  Qor_QosLinkOps().pfnGetActiveContext(ComponentOf(hSession), &active);
  bool withResults = true;
  // Answers are matched by context id alone, so one answer covers all media of this session whose
  // bearer has that id.
  for (size_t i = 0; i < hSession->media.size(); ++i) {
    T_Qor_QosMedia* pMedia = hSession->media[i];
    if (pMedia == nullptr || pMedia->pBearer == nullptr ||
        pMedia->pBearer->usContextId != contextId)
      continue;
    T_Qor_Bearer* pBearer = pMedia->pBearer;
    if (status == e_Qor_Status_Success) {
      // Counted per media, and only for one that was not ready. With usPending at 2 and two
      // unready media on this context, a single answer brings it to 0; a media that was ready
      // before does not count again.
      if (pMedia->bReady == 0 && hSession->usPending != 0) --hSession->usPending;
      pMedia->bReady = 1;
      pBearer->ucPendingRequests = 0;
      if (pBearer == hManager->lists.pPrimary) {
        pBearer->eState = e_Qor_BearerStatePrimaryGranted;
      } else {
        pBearer->eState = pBearer->eState == e_Qor_BearerStateActivating
                              ? e_Qor_BearerStateActive
                              : e_Qor_BearerStateModified;
      }
      // When the answer brings no parameters the bearer keeps its earlier granted profile, and the
      // results report that one.
      if (pGranted != nullptr) pBearer->Granted = Qor_QosProfileOfParams(*pGranted);
      pBearer->usContextId = contextId;
    } else if (pBearer->ucPendingRequests == 1) {
      // The single outstanding request was refused, so this media is settled without a reservation
      // and no longer counts as pending.
      pMedia->bReady = 0;
      if (hSession->usPending != 0) --hSession->usPending;
      if (hSession->fpResult != nullptr) {
        // Leaves pResults empty, which HandleResult reports as a failure.
        withResults = false;
        if (pBearer == hManager->lists.pPrimary &&
            pBearer->eState == e_Qor_BearerStatePrimaryPending) {
          // With the primary context itself refused there is nothing to fall back to, so the rest
          // of the loop and the fallback below are skipped. The call also unbinds any other media
          // from it.
          FreeBearer(hManager, pBearer);
          return false;
        }
        // A refused activation leaves no context behind; a context whose
        // modification was refused stays listed, so it is still released.
        if (pBearer->eState == e_Qor_BearerStateActivating) FreeBearer(hManager, pBearer);
      }
    } else {
      pMedia->bReady = 0;
      // usPending is not lowered for a retried media, so the session goes on waiting for the new
      // answer.
      if (!SharesEarlier(hSession, i)) Retry(hSession, pMedia, active);
    }
  }
  // Other answers are still awaited; the one that brings the count to 0 settles the session.
  if (hSession->usPending != 0) return false;
  // Results are built for cause 0 only. Any other cause leaves them empty and, if the primary may
  // carry QoS, sends the unsettled media there.
  if (cause == 0) {
    hSession->bBusy = 0;
    if (withResults) *pResults = Qor_QosBuildResults(hSession, false);
    return withResults;
  }
  if (hSession->bPrimaryQosEnabled == 1) FallBackToPrimary(hSession);
  return false;
}

void HandleResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 cause,
                  T_Qor_UInt16 contextId, uintptr_t extra, bool activation) {
  Report report;
  T_Qor_QosSession hSession = nullptr;
  {
    Qor_MutexGuard guard(Qor_QosManagerMutex());
    T_Qor_BearerManager hManager = Qor_QosManagerInstance();
    if (hManager == nullptr) return;
    // The user data is the session's serial, not its address, so an answer that arrives after the
    // session has gone ends here without following a stale pointer.
    hSession = Qor_QosSessionOfSerial(hManager, reinterpret_cast<uintptr_t>(user));
    if (hSession == nullptr) return;
    // The returned flag is not needed, since an empty result list says the same. The extra
    // argument carries the address of the granted parameters, and 0 becomes a null pointer.
    Process(hSession, status, cause, contextId, reinterpret_cast<const T_Qor_QosParams*>(extra),
            &report.results);
    // Tested after Process, because a fallback may just have started a new reservation whose
    // answers must come in before the session is told anything.
    if (hSession->fpResult == nullptr || hSession->usPending != 0) return;
    if ((activation && status == e_Qor_Status_Success) || !activation) {
      report.status = report.results.empty() ? e_Qor_Status_UnknownFailure : e_Qor_Status_Success;
    } else if (hSession->bPrimaryQosEnabled != 1) {
      report.results.clear();
      report.status = e_Qor_Status_UnknownFailure;
    } else {
      // A refused activation with the primary allowed is not reported here. fpResult stays set, so
      // an answer to the fallback reservation can still use it.
      return;
    }
    report.fn = hSession->fpResult;
    report.user = hSession->pUserData;
    // Cleared under the lock after being copied, so a later answer cannot report the same request
    // twice.
    hSession->fpResult = nullptr;
  }
  // Outside the lock: the session layer takes the ServiceManager's mutex.
  report.fn(hSession, report.user, report.results.empty() ? nullptr : report.results.data(),
            static_cast<T_Qor_UInt8>(report.results.size()), report.status);
}

void OnDelivery(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_QosDelivery* pDelivery = static_cast<T_Qor_QosDelivery*>(user);
  Report report;
  {
    Qor_MutexGuard guard(Qor_QosManagerMutex());
    T_Qor_BearerManager hManager = Qor_QosManagerInstance();
    if (hManager == nullptr) return;  // the manager's destruction frees the delivery
    auto& deliveries = hManager->deliveries;
    auto it = std::find(deliveries.begin(), deliveries.end(), pDelivery);
    if (it == deliveries.end()) return;  // dropped by the manager's destruction, which frees it
    // Once off the list the delivery belongs to this callback alone, which is why it can be
    // deleted at the end without the lock.
    deliveries.erase(it);
    Qor_TimerDestroy(&pDelivery->hTimer);
    if (pDelivery->hSession != nullptr) {
      report.fn = pDelivery->hSession->fpResult;
      report.user = pDelivery->hSession->pUserData;
    }
  }
  if (report.fn != nullptr) {
    report.fn(pDelivery->hSession, report.user,
              pDelivery->results.empty() ? nullptr : pDelivery->results.data(),
              static_cast<T_Qor_UInt8>(pDelivery->results.size()), e_Qor_Status_Success);
  }
  delete pDelivery;
}

}  // namespace

std::vector<T_Qor_QosMediaResult> Qor_QosBuildResults(T_Qor_QosSession hSession,
                                                      bool bRequestedFromBearer) {
  std::vector<T_Qor_QosMediaResult> results;
  for (const T_Qor_QosMedia* pMedia : hSession->media) {
    // Empty slots are skipped, so a result's position need not equal its media's; ucMediaIndex
    // tells which media it is for.
    if (pMedia == nullptr) continue;
    T_Qor_QosMediaResult r = {pMedia->ucMediaIndex,
                              0,
                              0,
                              Qor_QosLargerMax(pMedia->Profile),
                              0,
                              pMedia->Profile.eTrafficClass,
                              e_Qor_QosClassNone};
    // A media without a bearer has nothing granted and no context.
    if (const T_Qor_Bearer* pBearer = pMedia->pBearer) {
      r.usContextId = pBearer->usContextId;
      r.bReserved = pMedia->bReady;
      // The bearer's requested profile can differ from the media's own when several media share
      // the bearer.
      if (bRequestedFromBearer) r.uiRequestedBandwidth = Qor_QosLargerMax(pBearer->Requested);
      r.uiGrantedBandwidth = Qor_QosLargerMax(pBearer->Granted);
      r.eGrantedClass = pBearer->Granted.eTrafficClass;
    }
    results.push_back(r);
  }
  return results;
}

void Qor_QosDeliverLater(T_Qor_QosSession hSession, std::vector<T_Qor_QosMediaResult> results) {
  T_Qor_QosDelivery* pDelivery = new T_Qor_QosDelivery{nullptr, hSession, std::move(results)};
  // Results known at once still go through a timer, so the session's function does not run inside
  // the requesting call while the lock is held.
  if (Qor_IsFailure(Qor_TimerCreate(&pDelivery->hTimer)) ||
      Qor_IsFailure(Qor_TimerStart(pDelivery->hTimer, OnDelivery, pDelivery, kDeliveryDelayMs))) {
    Qor_TimerDestroy(&pDelivery->hTimer);
    delete pDelivery;
    return;
  }
  // The caller must hold the manager's lock from before the timer starts until this push.
  // OnDelivery takes the same lock, and if it ran in between it would not find the delivery and
  // would leave it undelivered.
  hSession->hManager->deliveries.push_back(pDelivery);
}

// The record stays listed with a null session. Its timer still fires, and OnDelivery then frees it
// without calling anyone.
void Qor_QosForgetDeliveries(T_Qor_BearerManager hManager, T_Qor_QosSession hSession) {
  for (T_Qor_QosDelivery* pDelivery : hManager->deliveries) {
    if (pDelivery->hSession == hSession) pDelivery->hSession = nullptr;
  }
}

void Qor_QosDropDeliveries(T_Qor_BearerManager hManager) {
  std::vector<T_Qor_QosDelivery*> dropped;
  {
    Qor_MutexGuard guard(hManager->hMutex);
    // Emptied under the lock but destroyed without it. Destroying a timer waits for a running
    // callback, which itself needs this mutex, so holding it would deadlock. That callback then
    // finds its delivery gone from the list and returns without deleting it.
    dropped.swap(hManager->deliveries);
  }
  for (T_Qor_QosDelivery* pDelivery : dropped) {
    Qor_TimerDestroy(&pDelivery->hTimer);  // waits for a callback that is running
    delete pDelivery;
  }
}

void Qor_QosActivationResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 cause,
                             T_Qor_UInt16 contextId, uintptr_t extra) {
  HandleResult(user, status, cause, contextId, extra, true);
}

void Qor_QosModificationResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 cause,
                               T_Qor_UInt16 contextId, uintptr_t extra) {
  // Passing false means a refused modification is reported even when bPrimaryQosEnabled is set,
  // unlike a refused activation.
  HandleResult(user, status, cause, contextId, extra, false);
}

void Qor_QosReleaseResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16,
                          T_Qor_UInt16 contextId, uintptr_t) {
  Qor_MutexGuard guard(Qor_QosManagerMutex());
  T_Qor_BearerManager hManager = static_cast<T_Qor_BearerManager>(user);
  // Here the user data is the manager's address, which is compared with the current instance
  // before anything is read through it.
  if (hManager == nullptr || hManager != Qor_QosManagerInstance()) return;
  T_Qor_Bearer* pBearer = ListedBearer(hManager, contextId);
  if (pBearer == nullptr) return;
  pBearer->eState =
      status == e_Qor_Status_Success ? e_Qor_BearerStateReleased : e_Qor_BearerStateIdle;
  // The entry goes whether the release succeeded or not, so a refused release also takes it off
  // the lists and away from its media.
  FreeBearer(hManager, pBearer);
}

// A context that goes without the manager asking is lost whatever the
// cause: losing coverage releases contexts with cause 0 too.
void Qor_QosContextEvent(T_Qor_UserData user, T_Qor_UInt16 contextId, T_Qor_UInt32 linkType,
                         T_Qor_UInt32 event, T_Qor_UInt16) {
  T_Qor_BearerManager hManager = static_cast<T_Qor_BearerManager>(user);
  if (event != kEventDeactivated || linkType != e_Qor_QosLinkCellular) return;
  std::vector<T_Qor_QosListenerEntry> listeners;
  {
    Qor_MutexGuard guard(Qor_QosManagerMutex());
    if (hManager == nullptr || hManager != Qor_QosManagerInstance()) return;
    T_Qor_Bearer* pBearer = ListedBearer(hManager, contextId);
    if (pBearer == nullptr && hManager->lists.pPrimary != nullptr &&
        hManager->lists.pPrimary->usContextId == contextId) {
      pBearer = hManager->lists.pPrimary;
    }
    // A bearer already being released is not lost: its release answer frees it, and the listeners
    // hear nothing.
    if (pBearer == nullptr || pBearer->eState == e_Qor_BearerStateReleasing) return;
    FreeBearer(hManager, pBearer);
    // Copied so that the calls below can run unlocked while the manager's own list changes.
    listeners = hManager->listeners;
  }
  // Outside the lock: listeners take the ServiceManager's mutex.
  for (const T_Qor_QosListenerEntry& entry : listeners) {
    if (entry.callbacks.fnBearerLost != nullptr)
      entry.callbacks.fnBearerLost(entry.user, contextId);
  }
}
