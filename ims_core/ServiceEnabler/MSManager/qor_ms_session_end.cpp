// Ending a session and the steps it leaves for later: a session is never
// freed inside the call that ends it, since that call may come from the
// session layer's own callback.
#include "qor_memory.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_manager.h"
#include "qor_timer.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnDefer = 50, fnEnd = 51, fnDestroyLater = 52, fnStop = 53 };
constexpr T_Qor_UInt32 kDestroyDelayMs = 1;

bool LetsGoOfTheLayer(T_Qor_MSSession hThis, T_Qor_Int32 eReason) {
  return hThis->m_bIncoming != 0 && hThis->m_eState != e_Qor_MSSessionStateConnected &&
         hThis->m_eState != e_Qor_MSSessionStateTransferring && eReason == e_Qor_MSEndReasonFailed;
}

// One deferred step with its own one-shot timer; it owns itself and goes
// when the step has run. It names its session by id, and nothing of the
// session is read on the timer thread before the step finds it under the
// manager's lock.
struct DeferredStep {
  T_Qor_Timer hTimer;
  T_Qor_UInt32 uiId;
  T_Qor_MSSessionFoundStep fnStep;
  T_Qor_UserData pArgument;
};

void RunDeferred(T_Qor_UserData pUser, T_Qor_Status) {
  auto* pDeferred = static_cast<DeferredStep*>(pUser);
  {
    qor_msmanager::ManagerLock global;
    pDeferred->fnStep(
        Qor_IsSuccess(global.Status()) ? qor_msmanager::SessionById(pDeferred->uiId) : nullptr,
        pDeferred->pArgument);
  }
  Qor_TimerDestroy(&pDeferred->hTimer);
  Qor_Free(&pDeferred);
}

void DestroyFound(T_Qor_MSSession hSession, T_Qor_UserData) {
  if (hSession == nullptr) return;
  const T_Qor_Status status = Qor_MSSessionDestroy(&hSession, qor_msmanager::Current());
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDestroyLater, status);
}

}  // namespace

T_Qor_Status Qor_MSSessionDeferByNumber(T_Qor_UInt32 uiId, T_Qor_MSSessionFoundStep fnStep,
                                        T_Qor_UserData pArgument, T_Qor_UInt32 uiDelayMs) {
  if (fnStep == nullptr) return QOR_FAIL(kModule, fnDefer, e_Qor_Status_NullPointer);
  DeferredStep* pDeferred = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*pDeferred), &pDeferred);
  if (Qor_IsSuccess(status)) {
    *pDeferred = DeferredStep{nullptr, uiId, fnStep, pArgument};
    status = Qor_TimerCreate(&pDeferred->hTimer);
  }
  if (Qor_IsSuccess(status))
    status = Qor_TimerStart(pDeferred->hTimer, RunDeferred, pDeferred, uiDelayMs);
  if (Qor_IsFailure(status) && pDeferred != nullptr) {
    Qor_TimerDestroy(&pDeferred->hTimer);
    Qor_Free(&pDeferred);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnDefer, status);
}

// The session is named by its id, not its address: one destroyed before the
// step runs (its end reported by the session layer) leaves its address to
// the next session made, which must not take its step.
T_Qor_Status Qor_MSSessionDeferById(T_Qor_MSSession hSession, T_Qor_MSSessionFoundStep fnStep,
                                    T_Qor_UserData pArgument, T_Qor_UInt32 uiDelayMs) {
  if (fnStep == nullptr) return QOR_FAIL(kModule, fnDefer, e_Qor_Status_NullPointer);
  const T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDefer, status);
  const T_Qor_UInt32 uiId = hSession->m_uiUniqueId;
  Qor_MSSessionUnlock(hSession);
  return Qor_MSSessionDeferByNumber(uiId, fnStep, pArgument, uiDelayMs);
}

T_Qor_Status Qor_MSSessionDestroyAfter(T_Qor_MSSession hSession, T_Qor_UInt32 uiDelayMs) {
  return Qor_MSSessionDeferById(hSession, DestroyFound, nullptr, uiDelayMs);
}

T_Qor_Status Qor_MSSessionEnd(T_Qor_MSSession hSession, T_Qor_Int32 eReason) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnEnd, status);
  if (LetsGoOfTheLayer(hSession, eReason)) {
    // The session layer still owns the INVITE it could not hand over and ends it.
    if (hSession->m_usListenerId != 0) {
      Qor_SessionManagerRemoveListener(hSession->m_hSession, hSession->m_usListenerId);
      hSession->m_usListenerId = 0;
    }
    Qor_MSSessionRemoveReferHandler(hSession);
    hSession->m_hCallInfo = nullptr;
    hSession->m_hSession = nullptr;
    hSession->m_eState = e_Qor_MSSessionStateTerminated;
  } else if (hSession->m_eState != e_Qor_MSSessionStateTerminated) {
    hSession->m_eState = e_Qor_MSSessionStateTerminating;
  }
  // Each service leaves as it ends; the last one to leave ends the session.
  Qor_MSSessionEndEveryService(hSession, eReason);
  T_Qor_UInt32 left = 0;
  Qor_LinkedListGetCount(hSession->m_hServices, &left);
  if (left == 0) {
    status = Qor_MSSessionDestroyAfter(hSession, kDestroyDelayMs);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnEnd, status);
}

T_Qor_Status Qor_MSSessionStop(T_Qor_MSSession hSession, T_Qor_MSManager hMSManager) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnStop, status);
  if (hSession->m_eState != e_Qor_MSSessionStateTerminated) {
    hSession->m_eState = e_Qor_MSSessionStateTerminating;
  }
  Qor_MSSessionEndEveryService(hSession, e_Qor_MSEndReasonManagerStopped);
  T_Qor_MSSession hDone = hSession;
  Qor_MSSessionDestroy(&hDone, hMSManager);  // freed as this lock is released
  Qor_MSSessionUnlock(hSession);
  return e_Qor_Status_Success;
}
