// The eleven provider operations through which the ServiceManager drives
// the controller, the identity jobs of a start, later registrations,
// suspend and resume, going offline and disabling.
#include <algorithm>

#include "qor_im_controller_private.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_string.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnOperation = 60,
  fnStart,
  fnJob,
  fnOffline,
  fnResume,
};

constexpr T_Qor_UInt32 kMessagingService = 4;  // the RegProvider's service of messaging PUIDs
constexpr T_Qor_UInt32 kRegistrationFlag = 16;
using S = e_Qor_MessagingState;

// A state the table does not lead to: the fallback of a failed operation.
// Page mode takes received messages from now on, and messages queued while
// the controller was not Online go now; one that cannot go stays queued
// for the next time and does not fail the operation.
void PageModeOnline(T_Qor_MessagingController h) {
  if (h->m_eState != S::e_Qor_MessagingState_Online || QorImcPageMode().m_fpOnline == nullptr)
    return;
  const T_Qor_Status status = QorImcPageMode().m_fpOnline(h);
  if (Qor_IsFailure(status)) QOR_FAIL(kImcModule, fnOperation, status);
}

void ForceState(T_Qor_MessagingController h, T_Qor_Int32 eState) {
  if (h->m_eState == eState) return;
  h->m_eState = eState;
  QorImcNotifyState(h, eState);
}

T_Qor_Status StartTimer(T_Qor_MessagingController h, T_Qor_TimerCallback fn) {
  Qor_TimerDestroy(&h->m_hTimer);
  T_Qor_Status status = Qor_TimerCreate(&h->m_hTimer);
  if (Qor_IsSuccess(status)) status = Qor_TimerStart(h->m_hTimer, fn, nullptr, 0);
  return status;
}

void RunJob(T_Qor_UserData user, T_Qor_Status) {
  QorImcGuard guard;
  T_Qor_MessagingController h = guard.Controller();
  if (h == nullptr) return;
  // The job is still due only while an identity of this controller holds it.
  for (T_Qor_ImIdentity p : h->m_vIdentities) {
    if (p->m_pJob != user) continue;
    const T_Qor_ImIdentityJobFn fn = p->m_pJob->m_fpCallback;
    Qor_ImIdentityJobDestroy(&p->m_pJob);
    fn(h, p);
    return;
  }
}

T_Qor_Status PostJob(T_Qor_ImIdentity p, T_Qor_ImIdentityJobFn fn) {
  T_Qor_ImIdentityJob* pJob = nullptr;
  T_Qor_Status status = Qor_ImIdentityJobCreate(p, fn, &pJob);
  if (Qor_IsSuccess(status)) status = Qor_TimerStart(pJob->m_hTimer, RunJob, pJob, 0);
  return Qor_IsFailure(status) ? QOR_FAIL(kImcModule, fnJob, status) : status;
}

// Ended sessions' MSRP sessions still finishing their sends belong to the
// manager too: they close first, while it still holds them.
void DestroyMsrpManager(T_Qor_MessagingController h) {
  Qor_ImIdentityCloseLingeringSessions();
  Qor_MsrpManagerDestroy(&h->m_hMsrpManager);
}

void DestroyIdentities(T_Qor_MessagingController h) {
  while (!h->m_vIdentities.empty()) {
    T_Qor_ImIdentity p = h->m_vIdentities.back();
    h->m_vIdentities.pop_back();
    Qor_ImIdentityDestroy(&p);
  }
}

void ReleaseIdentities(T_Qor_MessagingController h) {
  while (!h->m_vIdentities.empty()) {
    T_Qor_ImIdentity p = h->m_vIdentities.back();
    Qor_ImIdentityUnsubscribeDeregistration(p);
    if (h->m_bCloseAtOnce == 0) p->m_bSetupRequested = 0;
    Qor_ImIdentityEndSessions(p);
    h->m_vIdentities.pop_back();
    Qor_ImIdentityDestroy(&p);
  }
  DestroyMsrpManager(h);
}

void OnStartAbortTimer(T_Qor_UserData, T_Qor_Status) {
  QorImcGuard guard;
  T_Qor_MessagingController h = guard.Controller();
  if (h == nullptr) return;
  DestroyMsrpManager(h);
  DestroyIdentities(h);
  Qor_TimerDestroy(&h->m_hTimer);
  T_Qor_Status status = e_Qor_Status_Success;
  if (h->m_eState == S::e_Qor_MessagingState_Offline)
    status = QOR_FAIL(kImcModule, fnStart, e_Qor_Status_UnknownFailure);
  QorImcCompleteOperation(h, status);
}

void UnsubscribeRegistration(T_Qor_MessagingController h) {
  T_Qor_RegProvider hReg = nullptr;
  if (h->m_usRegListenerId != 0 && Qor_IsSuccess(QorImcRegProvider(&hReg)))
    Qor_RegProviderUnSubscribeIMSServiceRegistrationEvent(hReg, h->m_usRegListenerId);
  h->m_usRegListenerId = 0;
}

void OnIdentityJob(T_Qor_MessagingController h, T_Qor_ImIdentity p);

// The set-up jobs still due, counted on the identities that hold them
// rather than tallied: a job goes unrun with its identity (a sign-out
// before it ran) or when a newer job of the identity replaces it, and a
// tally would then hold every later start short of Online.
T_Qor_UInt32 SetUpsDue(T_Qor_MessagingController h) {
  return static_cast<T_Qor_UInt32>(
      std::count_if(h->m_vIdentities.begin(), h->m_vIdentities.end(), [](T_Qor_ImIdentity p) {
        return p->m_pJob != nullptr && p->m_pJob->m_fpCallback == OnIdentityJob;
      }));
}

// Every start completes once: when no identity carried a messaging tag the
// last identity job decides, Online when any identity got ready. (The job
// running is no longer its identity's: RunJob took it.)
void OnIdentityJob(T_Qor_MessagingController h, T_Qor_ImIdentity p) {
  const T_Qor_Status status = Qor_ImIdentitySubscribeDeregistration(p);
  if (Qor_IsSuccess(status)) {
    p->m_iState = 1;
    h->m_bIdentityReady = 1;
    // Waiting messages are news, not a condition of messaging: a failed
    // subscription is traced and the identity still serves.
    QorImcSubscribeSummary(p);
  }
  if (SetUpsDue(h) != 0 || h->m_eState != S::e_Qor_MessagingState_OfflineToOnline ||
      h->m_bStartCompleted == 1)
    return;
  if (h->m_bIdentityReady == 1) {
    h->m_bStartCompleted = 1;
    QorImcCompleteOperation(h, e_Qor_Status_Success);
    return;
  }
  ForceState(h, S::e_Qor_MessagingState_Offline);
  UnsubscribeRegistration(h);
  StartTimer(h, OnStartAbortTimer);
}

T_Qor_Status RequestSetUp(T_Qor_ImIdentity p) {
  if (p->m_bSetupRequested == 1) return e_Qor_Status_Success;
  const T_Qor_Status status = PostJob(p, OnIdentityJob);
  if (Qor_IsFailure(status)) return status;
  p->m_bSetupRequested = 1;
  return status;
}

// A further identity registered for messaging while the controller runs.
void OnRegistration(T_Qor_UserData user, T_Qor_HString hPuid) {
  QorImcGuard guard;
  T_Qor_MessagingController h = guard.Controller();
  if (h == nullptr || h != user) return;
  T_Qor_ImIdentity p = nullptr;
  if (Qor_IsFailure(Qor_ImIdentityFindByUri(h->m_vIdentities, hPuid, &p))) {
    if (Qor_IsFailure(Qor_ImIdentityCreate(h, hPuid, &p))) return;
    h->m_vIdentities.push_back(p);
  }
  RequestSetUp(p);
}

void SubscribeRegistration(T_Qor_MessagingController h) {
  T_Qor_RegProvider hReg = nullptr;
  if (h->m_usRegListenerId == 0 && Qor_IsSuccess(QorImcRegProvider(&hReg)))
    Qor_RegProviderSubscribeIMSServiceRegistrationEvent(hReg, kRegistrationFlag, OnRegistration, h,
                                                        &h->m_usRegListenerId);
}

T_Qor_Status CreateMsrpManager(T_Qor_MessagingController h) {
  if (h->m_hMsrpManager != nullptr) return e_Qor_Status_Success;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_SocketComponent hSockets = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetSocketProvider(hManager, &hSockets);
  if (Qor_IsSuccess(status)) status = Qor_MsrpManagerCreate(hSockets, 0, &h->m_hMsrpManager);
  if (Qor_IsSuccess(status)) status = Qor_MsrpManagerActivate(h->m_hMsrpManager);
  return status;
}

// An identity whose registration cannot be read is left out; the others go on.
void AddIdentity(T_Qor_MessagingController h, T_Qor_HString hPuid) {
  T_Qor_ImIdentity p = nullptr;
  if (Qor_IsFailure(Qor_ImIdentityCreate(h, hPuid, &p))) return;
  h->m_vIdentities.push_back(p);
  if (h->m_bStartCompleted == 0 && Qor_ImIdentityHasMessagingTag(p)) {
    h->m_bStartCompleted = 1;
    QorImcCompleteOperation(h, e_Qor_Status_Success);
  }
  RequestSetUp(p);
}

T_Qor_Status StartIdentities(T_Qor_MessagingController h) {
  T_Qor_RegProvider hReg = nullptr;
  T_Qor_HString* phPuids = nullptr;
  h->m_uiPuidCount = 0;
  if (Qor_IsSuccess(QorImcRegProvider(&hReg)))
    Qor_RegProviderGetRegPUIDListForService(hReg, kMessagingService, &h->m_uiPuidCount, &phPuids);
  for (T_Qor_UInt32 i = 0; i < h->m_uiPuidCount; ++i) {
    AddIdentity(h, phPuids[i]);
    Qor_StringDestroy(&phPuids[i]);
  }
  Qor_Free(&phPuids);
  if (SetUpsDue(h) == 0 && h->m_bStartCompleted == 0) {
    h->m_bStartCompleted = 1;
    return QorImcCompleteOperation(h, e_Qor_Status_Success);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status StartCore(T_Qor_MessagingController h) {
  h->m_bStartCompleted = 0;
  h->m_bIdentityReady = 0;
  SubscribeRegistration(h);
  T_Qor_Status status = CreateMsrpManager(h);
  if (Qor_IsSuccess(status)) status = StartIdentities(h);
  if (Qor_IsFailure(status)) {
    UnsubscribeRegistration(h);
    ReleaseIdentities(h);
    Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_Offline);
    return QOR_FAIL(kImcModule, fnStart, status);
  }
  return status;
}

// The operations: each finds its controller in the record and holds its lock.
template <typename... Args>
T_Qor_Status Operate(T_Qor_ServiceProvider p,
                     T_Qor_Status (*body)(T_Qor_MessagingController, Args...), Args... args) {
  if (p == nullptr || p->hProvider == nullptr)
    return QOR_CATCH(kImcModule, fnOperation, e_Qor_Status_InvalidHandle);
  auto h = static_cast<T_Qor_MessagingController>(p->hProvider);
  Qor_MutexGuard guard(h->m_hMutex);
  return body(h, args...);
}

void Expect(T_Qor_MessagingController h, T_Qor_ProviderCompletion fn, T_Qor_UserData user,
            T_Qor_Int32 eTarget) {
  h->m_fpDone = fn;
  h->m_pDoneData = user;
  h->m_eTargetState = eTarget;
}

// Nothing of the initialisation waits (page mode's stores are read from
// files at once), so it completes before it returns: the line is Offline as soon as the
// ServiceManager is created, as it is without a messaging provider.
T_Qor_Status Initialise(T_Qor_MessagingController h, T_Qor_ProviderCompletion fn,
                        T_Qor_UserData user) {
  Expect(h, fn, user, S::e_Qor_MessagingState_Offline);
  T_Qor_Status status =
      Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_DisabledToOffline);
  if (Qor_IsSuccess(status)) status = QorImcWatchConfiguration(h);
  if (Qor_IsSuccess(status) && QorImcPageMode().m_fpLoad != nullptr)
    status = QorImcPageMode().m_fpLoad(h);
  if (Qor_IsSuccess(status)) return QorImcCompleteOperation(h, status);
  h->m_fpDone = nullptr;  // the ServiceManager hears the failure from the return
  ForceState(h, S::e_Qor_MessagingState_Disabled);
  return status;
}

T_Qor_Status Start(T_Qor_MessagingController h, T_Qor_ProviderCompletion fn, T_Qor_UserData user) {
  Expect(h, fn, user, S::e_Qor_MessagingState_Online);
  T_Qor_Status status = Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_OfflineToOnline);
  if (Qor_IsSuccess(status)) status = StartCore(h);
  if (Qor_IsFailure(status)) h->m_fpDone = nullptr;
  return status;
}

T_Qor_Status Stop(T_Qor_MessagingController h, T_Qor_ProviderCompletion fn, T_Qor_UserData user,
                  uintptr_t delayClose) {
  Expect(h, fn, user, S::e_Qor_MessagingState_Offline);
  h->m_bCloseAtOnce = delayClose == 0 ? 1 : 0;
  return QorImcGoOffline(h, S::e_Qor_MessagingState_OnlineToOffline,
                         S::e_Qor_MessagingState_Offline);
}

T_Qor_Status StopSuspended(T_Qor_MessagingController h, T_Qor_ProviderCompletion fn,
                           T_Qor_UserData user) {
  Expect(h, fn, user, S::e_Qor_MessagingState_Offline);
  return QorImcGoOffline(h, S::e_Qor_MessagingState_SuspendedToOffline,
                         S::e_Qor_MessagingState_Offline);
}

// Sessions resume after the MSRP manager is active again, so that their
// connections can be reopened; a manager that already runs is no failure.
// Every identity's listening ends go before any connecting end: the two
// ends of a chat within this core may belong to two identities.
void OnResumeJob(T_Qor_MessagingController h, T_Qor_ImIdentity) {
  T_Qor_Int32 state = e_Qor_MsrpManagerState_Created;
  if (h->m_hMsrpManager != nullptr) Qor_MsrpManagerGetState(h->m_hMsrpManager, &state);
  T_Qor_Status status = e_Qor_Status_Success;
  if (state != e_Qor_MsrpManagerState_Running) status = Qor_MsrpManagerActivate(h->m_hMsrpManager);
  if (Qor_IsFailure(status)) {
    QOR_FAIL(kImcModule, fnResume, status);
    ReleaseIdentities(h);
    return;
  }
  for (const bool bConnecting : {false, true})
    for (T_Qor_ImIdentity p : h->m_vIdentities) Qor_ImIdentityResumeSessions(p, bConnecting);
}

T_Qor_Status Resume(T_Qor_MessagingController h) {
  h->m_fpDone = nullptr;
  T_Qor_Status status = Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_Online);
  // One job resumes the sessions of every identity.
  if (Qor_IsSuccess(status) && !h->m_vIdentities.empty())
    status = PostJob(h->m_vIdentities.front(), OnResumeJob);
  if (Qor_IsFailure(status)) ForceState(h, S::e_Qor_MessagingState_Suspended);
  if (Qor_IsSuccess(status)) PageModeOnline(h);
  return status;
}

T_Qor_Status Suspend(T_Qor_MessagingController h) {
  h->m_fpDone = nullptr;
  for (T_Qor_ImIdentity p : h->m_vIdentities) Qor_ImIdentitySuspendSessions(p);
  T_Qor_Status status = e_Qor_Status_Success;
  Qor_ImIdentityCloseLingeringSessions();  // the link they would finish on is gone
  if (h->m_hMsrpManager != nullptr) status = Qor_MsrpManagerSuspend(h->m_hMsrpManager);
  if (Qor_IsSuccess(status))
    status = Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_Suspended);
  if (Qor_IsFailure(status)) ForceState(h, S::e_Qor_MessagingState_Online);
  return status;
}

T_Qor_Status Disable(T_Qor_MessagingController h) {
  h->m_fpDone = nullptr;
  return QorImcDisable(h);
}

T_Qor_Status SetEmergency(T_Qor_MessagingController h) {
  return Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_Emergency);
}

T_Qor_Status SetOffline(T_Qor_MessagingController h) {
  return Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_Offline);
}

T_Qor_Status EnterEmergency(T_Qor_MessagingController h) {
  Expect(h, nullptr, nullptr, S::e_Qor_MessagingState_Emergency);
  return QorImcGoOffline(h, S::e_Qor_MessagingState_OnlineToEmergency,
                         S::e_Qor_MessagingState_Emergency);
}

T_Qor_Status LeaveEmergency(T_Qor_MessagingController h) {
  Expect(h, nullptr, nullptr, S::e_Qor_MessagingState_Online);
  T_Qor_Status status =
      Qor_MessagingControllerSetState(h, S::e_Qor_MessagingState_EmergencyToOnline);
  return Qor_IsSuccess(status) ? StartCore(h) : status;
}

template <typename... Args>
struct Slot {
  template <T_Qor_Status (*body)(T_Qor_MessagingController, Args...)>
  static T_Qor_Status Call(T_Qor_ServiceProvider p, Args... args) {
    return Operate<Args...>(p, body, args...);
  }
};

}  // namespace

T_Qor_Status QorImcCompleteOperation(T_Qor_MessagingController h, T_Qor_Status status) {
  if (h == nullptr) return QOR_CATCH(kImcModule, fnOperation, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(h->m_hMutex);
  if (Qor_IsSuccess(status)) Qor_MessagingControllerSetState(h, h->m_eTargetState);
  if (Qor_IsSuccess(status)) PageModeOnline(h);
  const T_Qor_ProviderCompletion fn = h->m_fpDone;
  const T_Qor_UserData user = h->m_pDoneData;
  h->m_fpDone = nullptr;
  h->m_pDoneData = nullptr;
  if (fn != nullptr) fn(user, status, h->m_pProvider->kind);
  return e_Qor_Status_Success;
}

// Whatever the state allows, the identities, their sessions and the MSRP
// manager go; a refused change falls back at once instead. Nothing is left
// to wait for, so the operation completes before it returns: a completion
// that came later could meet a line that is signing in again already.
T_Qor_Status QorImcGoOffline(T_Qor_MessagingController h, T_Qor_Int32 eTransit,
                             T_Qor_Int32 eFallback) {
  const T_Qor_Status status = Qor_MessagingControllerSetState(h, eTransit);
  UnsubscribeRegistration(h);
  ReleaseIdentities(h);
  if (Qor_IsSuccess(status)) return QorImcCompleteOperation(h, status);
  h->m_fpDone = nullptr;
  ForceState(h, eFallback);
  return QOR_FAIL(kImcModule, fnOffline, status);
}

T_Qor_Status QorImcDisable(T_Qor_MessagingController h) {
  if (QorImcPageMode().m_fpDisable != nullptr) QorImcPageMode().m_fpDisable(h);
  QorImcUnwatchConfiguration(h);
  DestroyIdentities(h);
  ForceState(h, S::e_Qor_MessagingState_Disabled);
  return e_Qor_Status_Success;
}

void QorImcFillOperations(T_Qor_ProviderOperations* pOps) {
  using Done = T_Qor_ProviderCompletion;
  pOps->pfnInitialise = Slot<Done, T_Qor_UserData>::Call<Initialise>;
  pOps->pfnStart = Slot<Done, T_Qor_UserData>::Call<Start>;
  pOps->pfnStop = Slot<Done, T_Qor_UserData, uintptr_t>::Call<Stop>;
  pOps->pfnResume = Slot<>::Call<Resume>;
  pOps->pfnStopSuspended = Slot<Done, T_Qor_UserData>::Call<StopSuspended>;
  pOps->pfnSuspend = Slot<>::Call<Suspend>;
  pOps->pfnDisable = Slot<>::Call<Disable>;
  pOps->pfnSetEmergency = Slot<>::Call<SetEmergency>;
  pOps->pfnSetOffline = Slot<>::Call<SetOffline>;
  pOps->pfnEnterEmergency = Slot<>::Call<EnterEmergency>;
  pOps->pfnLeaveEmergency = Slot<>::Call<LeaveEmergency>;
}
