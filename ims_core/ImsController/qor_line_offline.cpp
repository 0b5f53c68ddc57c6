// Going offline: the messaging provider stops, every registered identity is
// deregistered through the RegProvider, the SIP and then the RTP adapter
// stop, the bearer is released and the line is Offline. The same chain runs
// when the network deregisters the last identity, when a registration fails
// for good, and for the take-down of a destroy, which ends Disabled.
#include "qor_memory.h"
#include "qor_service_manager_private.h"

namespace {

constexpr T_Qor_UInt32 kLineDeregistrationMs = 200;
constexpr T_Qor_UInt32 kTakeDownMs = 1;
constexpr T_Qor_UInt32 kDeregisterAfterMs = 2000;

bool LineHasRegistered(T_Qor_Line hLine) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hLine->hPuids, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i)
    if (Qor_ServiceManagerPuidAt(hLine, i)->state == 0) return true;
  return false;
}

T_Qor_Line CurrentLine(T_Qor_ServiceManager hThis) {
  T_Qor_Line hLine = nullptr;
  Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine, true);
  return hLine;
}

void StartTimer(T_Qor_Timer* phTimer, T_Qor_TimerCallback fn, T_Qor_UserData user,
                T_Qor_UInt32 ms) {
  if (*phTimer == nullptr && Qor_IsFailure(Qor_TimerCreate(phTimer))) return;
  Qor_TimerStop(*phTimer);
  Qor_TimerStart(*phTimer, fn, user, ms);
}

// The end of one line's stop: the bearer, or the line-down step at once
// when there is none to release or its release cannot start.
void ReleaseOrLineDown(T_Qor_ServiceManager hThis) {
  T_Qor_Line hLine = CurrentLine(hThis);
  T_Qor_Status status =
      hLine == nullptr ? T_Qor_Status{e_Qor_Status_NotFound}
                       : Qor_ServiceManagerReleaseLineBearer(
                             hThis, static_cast<T_Qor_UInt32>(hLine->linkType), hThis->currentLine);
  if (Qor_IsSuccess(status)) return;
  // A failed line-down step is reported; the process goes on with the line as it is.
  status = Qor_ServiceManagerOnLineDown(hThis);
  if (Qor_IsFailure(status)) SM_FAIL(e_Qor_SmFn_Offline, status);
  if (hThis->takeDownSeen == 1) Qor_ServiceManagerOnTakeDownDone(hThis, e_Qor_Status_Success);
}

void OnRtpAdapterStopped(T_Qor_UserData user) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  hThis->flags &= ~e_Qor_ServiceManagerFlag_RtpAdapterBusy;
  hThis->hRtpAdapter = nullptr;
  ReleaseOrLineDown(hThis);
}

void OnSipAdapterStopped(T_Qor_UserData user) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  hThis->flags &=
      ~(e_Qor_ServiceManagerFlag_SipAdapterBusy | e_Qor_ServiceManagerFlag_SipAdapterStopping);
  hThis->hSipAdapter = nullptr;
  Qor_ServiceManagerForgetBoundSipPort(hThis);
  Qor_ServiceManagerStopRtpAdapter(hThis);
}

void StopSipAdapter(T_Qor_ServiceManager hThis) {
  // A take-down asked again while the stack is stopping (a loss notice in
  // the middle of a sign-out) rides on the stop under way: a second stop of
  // the same stack would shut down an instance that is already going.
  if ((hThis->flags & e_Qor_ServiceManagerFlag_SipAdapterStopping) != 0) return;
  hThis->flags |= e_Qor_ServiceManagerFlag_SipAdapterBusy |
                  e_Qor_ServiceManagerFlag_RtpAdapterBusy |
                  e_Qor_ServiceManagerFlag_SipAdapterStopping;
  Qor_ServiceManagerDestroySipManagers(hThis);
  const auto stop = Qor_ServiceManagerNeighbours().pfnSipAdapterStop;
  if (stop == nullptr) {
    Qor_ServiceManagerTraceAbsent("SipAdapter");
    OnSipAdapterStopped(hThis);
    return;
  }
  T_Qor_ComponentHandle hAdapter = hThis->hSipAdapter;
  stop(&hAdapter, OnSipAdapterStopped, hThis);
}

void OnLineDeregistrationTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  Qor_ServiceManagerCompleteLineDeregistration(hThis);
}

void OnAllLinesStep(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  Qor_ServiceManagerDeregisterLines(hThis);
}

void OnPuidDeregistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_Status status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || hPuid == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  T_Qor_UInt8 line = 0;
  T_Qor_Int32 index = -1, state = 0;
  T_Qor_Line hLine = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerFindLinePuid(hThis, hPuid, &line, &index, &state)) ||
      Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, line, &hLine, true)) || index < 0)
    return;
  --hLine->pending;
  Qor_ServiceManagerPuidAt(hLine, static_cast<T_Qor_UInt32>(index))->state = 1;
  hThis->completions[e_Qor_CompletionSlot_LineDeregistration].status = status;
  if (!LineHasRegistered(hLine)) {
    Qor_ServiceManagerSetLineStatus(hThis, line, e_Qor_LineStatus_NotRegistered);
    Qor_ServiceManagerOnLineRegistrationLost(hThis, line);
  }
  // The end of this line's registration may have begun the deregistration
  // of another line: that one is under way and completes by its own results.
  if (hLine->pending > 0 || hThis->currentLine != line) return;
  hThis->idle = 1;
  if (hThis->deregistrationState == 3) {
    // One identity on request: its own completion.
    hThis->deregistrationState = 5;
    hThis->completions[e_Qor_CompletionSlot_PuidDeregistration].status = status;
    Qor_ServiceManagerCompletePuidDeregistration(hThis, 1);
    return;
  }
  if (hThis->deregistrationState == 1) hThis->deregistrationState = 5;
  Qor_ServiceManagerCompleteLineDeregistration(hThis);
}

// The deregistration of one identity of the current line; graceful unless
// the bearer of its link is gone.
T_Qor_Status DeregisterPuid(T_Qor_ServiceManager hThis, T_Qor_Line hLine, T_Qor_PuidEntry* pEntry) {
  Qor_ServiceManagerUnwatchPuid(hThis, pEntry);
  const T_Qor_UInt32 lost = hLine->linkType == e_Qor_LinkType_WiFi
                                ? e_Qor_ServiceManagerFlag_WifiLost
                                : e_Qor_ServiceManagerFlag_CellularLost;
  const T_Qor_Bool graceful = (hThis->flags & lost) == 0 ? 1 : 0;
  const auto dereg = Qor_ServiceManagerNeighbours().pfnDeregisterPUID;
  if (dereg == nullptr) {
    Qor_ServiceManagerTraceAbsent("RegProvider");
    return e_Qor_Status_NotImplemented;
  }
  return dereg(hThis->hRegProvider, pEntry->hPuid, OnPuidDeregistered, hThis, graceful);
}

void TakeDownByState(T_Qor_ServiceManager hThis) {
  switch (hThis->lineState) {
    case e_Qor_LineState_Disabled:
      StartTimer(&hThis->hTakeDownTimer, Qor_ServiceManagerOnTakeDownTimer, hThis, kTakeDownMs);
      return;
    case e_Qor_LineState_Registering:
    case e_Qor_LineState_Offline: {
      // The line's stop completes through the disable and the 1 ms timer.
      if (hThis->lineState == e_Qor_LineState_Registering) {
        Qor_ServiceManagerGoOffline(hThis);
        if (hThis->lineState != e_Qor_LineState_Offline) return;  // the chain ends in Offline
      }
      const T_Qor_Completion kept = hThis->completions[e_Qor_CompletionSlot_Request];
      hThis->completions[e_Qor_CompletionSlot_Request] = {nullptr, nullptr, e_Qor_Status_Success};
      Qor_ServiceManagerDisable(hThis);
      hThis->completions[e_Qor_CompletionSlot_Request] = kept;
      StartTimer(&hThis->hTakeDownTimer, Qor_ServiceManagerOnTakeDownTimer, hThis, kTakeDownMs);
      return;
    }
    case e_Qor_LineState_Online:
      StartTimer(&hThis->hDeregisterTimer, Qor_ServiceManagerOnDeregisterTimer, hThis,
                 kDeregisterAfterMs);
      return;
    default: return;  // the procedure under way ends in Offline and disables
  }
}

// A line that goes while others stay up: out of the SIP adapter, its bearer
// released (unless a registered line shares its access network), its status set.
T_Qor_Status SetLineAside(T_Qor_ServiceManager hThis, T_Qor_UInt8 line, T_Qor_Int32 lineStatus) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine, true);
  if (Qor_IsFailure(status)) return status;
  const auto remove = Qor_ServiceManagerNeighbours().pfnSipAdapterRemoveLine;
  if (remove != nullptr && hThis->hSipAdapter != nullptr) {
    status = remove(hThis->hSipAdapter, line);
    if (Qor_IsFailure(status))
      Qor_ErrorReportCleanup(e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_Offline, status);
  }
  Qor_ServiceManagerReleaseLineBearer(hThis, static_cast<T_Qor_UInt32>(hLine->linkType), line);
  return Qor_ServiceManagerSetLineStatus(hThis, line, lineStatus);
}

}  // namespace

void Qor_ServiceManagerStopRtpAdapter(T_Qor_ServiceManager hThis) {
  if (Qor_ServiceManagerAwaitRtpStart(hThis)) return;
  const auto stop = Qor_ServiceManagerNeighbours().pfnRtpAdapterStop;
  if (stop == nullptr || hThis->hRtpAdapter == nullptr) {
    if (stop == nullptr) Qor_ServiceManagerTraceAbsent("RtpAdapter");
    hThis->hRtpAdapter = nullptr;
    OnRtpAdapterStopped(hThis);
    return;
  }
  stop(&hThis->hRtpAdapter, OnRtpAdapterStopped, hThis);
}

void Qor_ServiceManagerDestroySipManagers(T_Qor_ServiceManager hThis) {
  const T_Qor_ServiceManagerNeighbours& n = Qor_ServiceManagerNeighbours();
  if (hThis->hMSManager != nullptr && n.pfnMSManagerDestroy != nullptr)
    n.pfnMSManagerDestroy(&hThis->hMSManager);
  if (hThis->hSessionManager != nullptr && n.pfnSessionManagerDestroy != nullptr)
    n.pfnSessionManagerDestroy(&hThis->hSessionManager);
  if (hThis->hEventManager != nullptr && n.pfnEventManagerDestroy != nullptr)
    n.pfnEventManagerDestroy(&hThis->hEventManager);
}

void Qor_ServiceManagerOnDeregisterTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->cause != e_Qor_LineCause_UserOffline) Qor_ServiceManagerGoOffline(hThis);
}

T_Qor_Status Qor_ServiceManagerSwitchToOffline(T_Qor_ServiceManager hManager,
                                               T_Qor_RequestCompletion fn, T_Qor_UserData user) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Offline);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  if (hManager->lineState == e_Qor_LineState_Offline && hManager->retryDueMs != 0)
    return Qor_ServiceManagerStopSigningIn(hManager, fn, user);
  if (hManager->lineState != e_Qor_LineState_Registering &&
      hManager->lineState != e_Qor_LineState_Online)
    return e_Qor_Status_IllegalState;
  if (hManager->idle == 0) return e_Qor_Status_NotAllowedOnLine;
  // An online request still open is answered by this one's end.
  Qor_ServiceManagerSetRequestStatus(hManager, e_Qor_Status_UnknownFailure);
  Qor_ServiceManagerFire(hManager, 1);
  hManager->completions[e_Qor_CompletionSlot_Request] = {fn, user, e_Qor_Status_Success};
  hManager->flags = (hManager->flags | e_Qor_ServiceManagerFlag_UserOffline) &
                    ~e_Qor_ServiceManagerFlag_UserOnline;
  T_Qor_Bool ignored = 0;
  Qor_ServiceManagerCheckAutomaticSignIn(hManager, &ignored);
  hManager->stateStatus = e_Qor_Status_Success;
  hManager->cause = e_Qor_LineCause_UserOffline;
  return Qor_ServiceManagerGoOffline(hManager);
}

namespace {

// After the provider: the registered lines are deregistered, or with none
// registered the current line is taken down.
T_Qor_Status DeregisterOrRemove(T_Qor_ServiceManager hThis) {
  if (Qor_ServiceManagerAnyLineRegistered(hThis)) return Qor_ServiceManagerDeregisterLines(hThis);
  return Qor_ServiceManagerRemoveLine(hThis, hThis->currentLine);
}

// The messaging provider's stop result (provider operation 3): the
// provider is idle again and the line's own take-down follows.
void OnProviderStopped(T_Qor_UserData user, T_Qor_Status, T_Qor_Int32 kind) {
  const T_Qor_ServiceManager hThis = static_cast<T_Qor_ServiceManager>(user);
  if (hThis == nullptr || hThis != Qor_ServiceManagerInstance()) {
    SM_FAIL(e_Qor_SmFn_Offline, e_Qor_Status_InvalidHandle);
    return;
  }
  if (kind != e_Qor_ProviderKind_MessagingManager) {
    SM_FAIL(e_Qor_SmFn_Offline, e_Qor_Status_OutOfBounds);
    return;
  }
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->hProvider != nullptr) {
    Qor_ServiceManagerSetServiceState(hThis, kind, 2);
    Qor_ServiceManagerSetProviderState(hThis->hProvider, 2);
  }
  DeregisterOrRemove(hThis);
}

}  // namespace

T_Qor_Status Qor_ServiceManagerGoOffline(T_Qor_ServiceManager hThis) {
  if (hThis->lineState < e_Qor_LineState_Registering ||
      hThis->lineState > e_Qor_LineState_Suspended) {
    if (hThis->lineState != e_Qor_LineState_Emergency) return e_Qor_Status_IllegalState;
  }
  // The messaging provider is the only one; it is stopped without waiting
  // for network signalling when the bearer is gone, and the line follows
  // once it reports its stop (a stop that cannot begin is that report).
  if (hThis->hProvider != nullptr && hThis->hProvider->state == 5) {
    const T_Qor_Bool graceful =
        (hThis->flags & e_Qor_ServiceManagerFlag_BearerUnavailable) == 0 ? 1 : 0;
    Qor_ServiceManagerSetServiceState(hThis, e_Qor_ProviderKind_MessagingManager, 6);
    const T_Qor_Status status = Qor_ServiceProviderCallOperation3(
        hThis->hProvider, OnProviderStopped, hThis, graceful);
    if (Qor_IsFailure(status)) OnProviderStopped(hThis, status, e_Qor_ProviderKind_MessagingManager);
    return e_Qor_Status_Success;
  }
  return DeregisterOrRemove(hThis);
}

T_Qor_Status Qor_ServiceManagerDeregisterLines(T_Qor_ServiceManager hThis) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hThis->hLines, &count);
  for (T_Qor_UInt32 i = count; i-- > 0;) {
    T_Qor_Line hLine = nullptr;
    if (Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, static_cast<T_Qor_UInt8>(i), &hLine, true)) ||
        hLine->status != e_Qor_LineStatus_Registered)
      continue;
    hThis->deregistrationState = 2;
    Qor_ServiceManagerDeregisterLine(hThis, static_cast<T_Qor_UInt8>(i), OnAllLinesStep, hThis);
    return Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Deregistering);
  }
  hThis->deregistrationState = 5;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerDeregisterLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                              T_Qor_RequestCompletion fn, T_Qor_UserData user) {
  if (hThis->deregistrationState != 2) {
    if (hThis->idle == 0) return e_Qor_Status_NotAllowedOnLine;
    hThis->deregistrationState = 1;
  }
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine, true);
  hThis->completions[e_Qor_CompletionSlot_LineDeregistration] = {fn, user, e_Qor_Status_Success};
  if (Qor_IsFailure(status)) {
    if (hThis->deregistrationState == 1) hThis->deregistrationState = 5;
    hThis->completions[e_Qor_CompletionSlot_LineDeregistration].status =
        e_Qor_Status_UnknownFailure;
    return Qor_ServiceManagerCompleteLineDeregistration(hThis);
  }
  hThis->currentLine = line;
  hLine->pending = 0;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hLine->hPuids, &count);
  // Count the started ones first: a result may come inside the call.
  T_Qor_UInt32 registered = 0;
  for (T_Qor_UInt32 i = 0; i < count; ++i)
    registered += Qor_ServiceManagerPuidAt(hLine, i)->state == 0 ? 1 : 0;
  hLine->pending = static_cast<T_Qor_Int32>(registered);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_PuidEntry* pEntry = Qor_ServiceManagerPuidAt(hLine, i);
    if (pEntry->state != 0) continue;
    if (Qor_IsSuccess(DeregisterPuid(hThis, hLine, pEntry))) {
      hThis->idle = 0;
      continue;
    }
    // Not started: the identity counts as deregistered without signalling.
    OnPuidDeregistered(hThis, pEntry->hPuid, e_Qor_Status_Success);
  }
  if (registered == 0) {
    if (hThis->deregistrationState == 1) hThis->deregistrationState = 5;
    StartTimer(&hThis->hLineDeregTimer, OnLineDeregistrationTimer, hThis, kLineDeregistrationMs);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerDeregisterPuid(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                             T_Qor_RequestCompletion fn, T_Qor_UserData user) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Offline);
  if (Qor_IsFailure(status)) return status;
  if (hPuid == nullptr) return SM_FAIL(e_Qor_SmFn_Offline, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(hManager->hMutex);
  if (hManager->lineState == e_Qor_LineState_Disabled) return e_Qor_Status_IllegalState;
  const auto validate = Qor_ServiceManagerNeighbours().pfnSipUriValidateString;
  if (validate != nullptr && Qor_IsFailure(validate(hPuid))) return e_Qor_Status_InvalidUri;
  T_Qor_UInt8 line = 0;
  T_Qor_Int32 index = -1, state = 0;
  T_Qor_Line hLine = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerFindLinePuid(hManager, hPuid, &line, &index, &state)) ||
      Qor_IsFailure(Qor_ServiceManagerLineAt(hManager, line, &hLine, true)) || index < 0)
    return e_Qor_Status_NotAllowedOnLine;
  T_Qor_PuidEntry* pEntry = Qor_ServiceManagerPuidAt(hLine, static_cast<T_Qor_UInt32>(index));
  // Another deregistration under way, a disable or a lost bearer refuses it;
  // so does an identity that is not registered.
  if (hManager->deregistrationState != 5 || hManager->idle == 0 ||
      (hManager->flags &
       (e_Qor_ServiceManagerFlag_DisablePending | e_Qor_ServiceManagerFlag_CellularLost)) != 0)
    return e_Qor_Status_UnknownFailure;
  if (pEntry->state != 0) return e_Qor_Status_IllegalState;
  hManager->currentLine = line;
  hManager->deregistrationState = 3;
  hManager->completions[e_Qor_CompletionSlot_PuidDeregistration] = {fn, user,
                                                                    e_Qor_Status_Success};
  hLine->pending = 1;
  status = DeregisterPuid(hManager, hLine, pEntry);
  if (Qor_IsSuccess(status)) {
    hManager->idle = 0;
    return status;
  }
  // Not started: the identity stays registered and the caller hears at once.
  hLine->pending = 0;
  Qor_ServiceManagerWatchPuid(hManager, pEntry);
  hManager->deregistrationState = 5;
  hManager->completions[e_Qor_CompletionSlot_PuidDeregistration].status = status;
  Qor_ServiceManagerCompletePuidDeregistration(hManager, 1);
  return e_Qor_Status_Success;
}

void Qor_ServiceManagerOnPuidDeregistrationEvent(T_Qor_UserData user, T_Qor_HString hPuid,
                                                 T_Qor_UInt32, T_Qor_Status status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || hPuid == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  T_Qor_UInt8 line = 0;
  T_Qor_Int32 index = -1, state = 0;
  T_Qor_Line hLine = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerFindLinePuid(hThis, hPuid, &line, &index, &state)) ||
      Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, line, &hLine, true)) || index < 0)
    return;
  T_Qor_PuidEntry* pEntry = Qor_ServiceManagerPuidAt(hLine, static_cast<T_Qor_UInt32>(index));
  // The registration this subscription watched is over.
  Qor_ServiceManagerUnwatchPuid(hThis, pEntry);
  pEntry->state = 1;
  hThis->stateStatus = status;
  if (LineHasRegistered(hLine)) return;
  if (Qor_StatusCode(status) == e_Qor_Status_InitialPuidDeregFailure) {
    pEntry->state = 2;
    return;
  }
  Qor_ServiceManagerSetLineStatus(hThis, line, e_Qor_LineStatus_NotRegistered);
  Qor_ServiceManagerOnLineRegistrationLost(hThis, line);
}

T_Qor_Status Qor_ServiceManagerOnLineRegistrationLost(T_Qor_ServiceManager hThis, T_Qor_UInt8 line) {
  if (!Qor_ServiceManagerAnyLineRegistered(hThis) &&
      (hThis->lineState == e_Qor_LineState_Registering ||
       hThis->lineState == e_Qor_LineState_Online ||
       hThis->lineState == e_Qor_LineState_Deregistering))
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Deregistering);
  T_Qor_Line hLine = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, line, &hLine, true)) || hLine->ietf != 1)
    return Qor_ServiceManagerGoOffline(hThis);
  // An IETF line goes alone while another IETF line stays registered, or
  // while line 0 stays registered with sessions under way.
  if (Qor_ServiceManagerIsIetfLineRegistered(hThis))
    return SetLineAside(hThis, line, e_Qor_LineStatus_Removed);
  T_Qor_Line hFirst = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, 0, &hFirst, true)) ||
      hFirst->status != e_Qor_LineStatus_Registered)
    return Qor_ServiceManagerGoOffline(hThis);
  const auto hasSessions = Qor_ServiceManagerNeighbours().pfnMSManagerHasSessions;
  T_Qor_Bool sessions = 0;
  if (hasSessions != nullptr && hThis->hMSManager != nullptr)
    hasSessions(hThis->hMSManager, &sessions);
  return sessions == 1 ? SetLineAside(hThis, line, e_Qor_LineStatus_NotRegistered)
                       : T_Qor_Status{e_Qor_Status_Success};
}

T_Qor_Status Qor_ServiceManagerRemoveLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line) {
  // Other lines stay up: only this one goes.
  if (Qor_ServiceManagerAnyLineRegistered(hThis))
    return SetLineAside(hThis, line, e_Qor_LineStatus_Removed);
  if (hThis->serviceRegSubsId != 0) {
    Qor_ServiceManagerUnsubscribeServiceRegistration(hThis, hThis->serviceRegSubsId);
    hThis->serviceRegSubsId = 0;
  }
  return Qor_ServiceManagerTakeLineDown(hThis, line);
}

T_Qor_Status Qor_ServiceManagerTakeLineDown(T_Qor_ServiceManager hThis, T_Qor_UInt8 line) {
  hThis->currentLine = line;
  ++hThis->hopLookup;  // a lookup for its sign-in that ends later is not applied
  // Nor a NAT discovery; an RTP adapter start's adapter goes with the line.
  hThis->flags &= ~e_Qor_ServiceManagerFlag_NatDiscovering;
  if ((hThis->flags & e_Qor_ServiceManagerFlag_RtpAdapterStarting) != 0)
    hThis->flags |= e_Qor_ServiceManagerFlag_RtpStopAfterStart;
  if (hThis->hSipAdapter != nullptr) {
    StopSipAdapter(hThis);
  } else if ((hThis->flags & e_Qor_ServiceManagerFlag_SipAdapterBusy) != 0) {
    hThis->flags |= e_Qor_ServiceManagerFlag_StopAfterStart;
  } else {
    // Without adapter or pending start the bearer goes, or the line is down at once.
    ReleaseOrLineDown(hThis);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerOnLineDown(T_Qor_ServiceManager hThis) {
  if ((hThis->flags &
       (e_Qor_ServiceManagerFlag_SipAdapterBusy | e_Qor_ServiceManagerFlag_RtpAdapterBusy)) != 0)
    return e_Qor_Status_Success;
  T_Qor_Status status = Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Offline);
  Qor_ServiceManagerFire(hThis, 0);
  hThis->idle = 1;
  Qor_TimerStop(hThis->hTimer);
  hThis->retryDueMs = 0;
  hThis->lastSignInStatus = hThis->stateStatus;
  const T_Qor_UInt32 flags = hThis->flags;
  if ((flags & e_Qor_ServiceManagerFlag_DisablePending) != 0) {
    hThis->cause = (flags & e_Qor_ServiceManagerFlag_ReenablePending) != 0
                       ? e_Qor_LineCause_Restart
                       : e_Qor_LineCause_Disabled;
    T_Qor_Status disabled = Qor_ServiceManagerDisable(hThis);
    return Qor_IsFailure(disabled) ? disabled : status;
  }
  const T_Qor_UInt32 lost =
      flags & (e_Qor_ServiceManagerFlag_CellularLost | e_Qor_ServiceManagerFlag_WifiLost);
  if (lost != 0) {
    hThis->flags &= ~(lost | e_Qor_ServiceManagerFlag_BearerUnavailable);
    // Coverage is looked for on the lost link first, then on the other one.
    const T_Qor_UInt32 first = (lost & e_Qor_ServiceManagerFlag_WifiLost) != 0 ? 1u : 0u;
    for (T_Qor_UInt32 type : {first, first ^ 1u}) {
      T_Qor_LinkComponent hComponent = nullptr;
      T_Qor_UInt32 coverage = 0;
      if (Qor_IsFailure(Qor_ServiceManagerLinkComponent(type, &hComponent))) continue;
      Qor_LinkComponentGetState(hComponent, &coverage);
      if (coverage == 1) {
        Qor_ServiceManagerOnLinkAvailable(hThis, type, 1);
        break;
      }
      hThis->linkListener.pfnCoverage = Qor_ServiceManagerOnLinkAvailable;
      Qor_ServiceManagerListenOn(hThis, type);
    }
    return status;
  }
  T_Qor_Bool signIn = 0;
  Qor_ServiceManagerCheckAutomaticSignIn(hThis, &signIn);
  if (signIn == 1) Qor_ServiceManagerArmSignInRetry(hThis, hThis->lastSignInStatus);
  hThis->currentLine = 0;
  return status;
}

T_Qor_Status Qor_ServiceManagerTakeDown(T_Qor_ServiceManager hThis, T_Qor_RequestCompletion fn,
                                        T_Qor_UserData user) {
  hThis->rememberedCause = hThis->cause;
  if (hThis->lineState != e_Qor_LineState_Disabled) {
    hThis->flags = (hThis->flags | e_Qor_ServiceManagerFlag_DisablePending) &
                   ~e_Qor_ServiceManagerFlag_ReenablePending;
    Qor_TimerStop(hThis->hTimer);
    hThis->cause = e_Qor_LineCause_Disabled;
    // A request still open completes with 11.
    Qor_ServiceManagerSetRequestStatus(hThis, e_Qor_Status_UnknownFailure);
    Qor_ServiceManagerFire(hThis, 1);
  }
  hThis->completions[e_Qor_CompletionSlot_Request] = {fn, user, e_Qor_Status_Success};
  if (hThis->lineState == e_Qor_LineState_Online && hThis->hProvider != nullptr &&
      hThis->hProvider->state == 5) {
    Qor_ServiceProviderCallOperation3(hThis->hProvider, nullptr, hThis, 1);
    Qor_ServiceManagerSetProviderState(hThis->hProvider, 2);
  }
  TakeDownByState(hThis);
  return e_Qor_Status_Success;
}
