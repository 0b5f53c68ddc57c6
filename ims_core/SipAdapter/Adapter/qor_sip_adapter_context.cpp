// The adapter context's creation and release, and its recursive lock.
#include <new>

#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

// Reports the failure and then calls Qor_Exit, for the case no caller can carry on from.
// Qor_SipAdapterLock ends here when a mutex cannot be taken, so its callers need not test for a
// lock they did not get.
void Qor_SipAdapterFatal(T_Qor_UInt16 usFunction, T_Qor_Status status) {
  QOR_SIPA_FAIL(usFunction, status);
  Qor_Exit(1);
}

// The caller's handle is null from the start and is filled only once the mutex and the timer list
// exist, so a failure never hands out a half-made context.
T_Qor_Status Qor_SipAdapterCreateContext(T_Qor_UInt8 ucLineIndex, T_Qor_HSipAdapter* phSipAdapter) {
  if (phSipAdapter == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Context, e_Qor_Status_NullPointer);
  *phSipAdapter = nullptr;
  // With nothrow, exhausted memory comes back as a null pointer and is returned as a status
  // instead of an exception.
  T_Qor_HSipAdapter hSipAdapter = new (std::nothrow) T_Qor_SipAdapter();
  if (hSipAdapter == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Context, e_Qor_Status_InsufficientMemory);
  hSipAdapter->ucLineIndex = ucLineIndex;
  // Kept in the context so that lock and unlock work on the same manager mutex. It may be null,
  // and then both skip it.
  hSipAdapter->hManagerMutex = Qor_ServiceManagerCurrentMutex();
  T_Qor_Status status = Qor_MutexCreate(&hSipAdapter->hMutex);
  if (Qor_IsSuccess(status)) status = Qor_SipTimerListCreate(hSipAdapter);
  if (Qor_IsFailure(status)) {
    // A partly made context goes through the same teardown as a complete one, so each step there
    // has to cope with members that were not yet created.
    Qor_SipAdapterDestroyContext(&hSipAdapter);
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Context, status);
  }
  *phSipAdapter = hSipAdapter;
  return e_Qor_Status_Success;
}

// A null pointer or an already cleared handle is ignored, so a second call does nothing. The mutex
// is destroyed after the objects it guards, so a teardown step that takes the adapter lock still
// finds it; the memory goes last.
void Qor_SipAdapterDestroyContext(T_Qor_HSipAdapter* phSipAdapter) {
  if (phSipAdapter == nullptr || *phSipAdapter == nullptr) return;
  T_Qor_HSipAdapter hSipAdapter = *phSipAdapter;
  Qor_SipAuthDestroyContext(&hSipAdapter->hAuth);
  Qor_TimerDestroy(&hSipAdapter->hDeferral);
  Qor_SipAdapterClearTransactions(hSipAdapter);
  Qor_SipRegistryDestroyObjects(hSipAdapter);
  Qor_SipRequestFreeListed(hSipAdapter);
  Qor_SipAdapterCloseSecurity(hSipAdapter);
  Qor_SipAdapterClearInterfaces(hSipAdapter);
  Qor_SipTimerListDestroy(hSipAdapter);
  Qor_SipAdapterClearSettings(hSipAdapter);
  Qor_MutexDestroy(&hSipAdapter->hMutex);
  delete hSipAdapter;
  *phSipAdapter = nullptr;
}

// The adapter lock comes after the ServiceManager mutex, always: code under
// the adapter lock asks the ServiceManager for line data, and the SIP
// thread's callbacks take both in that order.
T_Qor_Status Qor_SipAdapterLock(T_Qor_HSipAdapter hSipAdapter) {
  if (hSipAdapter == nullptr)
    return QOR_CATCH(kQorSipAdapterModule, e_Qor_SipAdapterFn_Lock, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = hSipAdapter->hManagerMutex != nullptr
                            ? Qor_MutexLock(hSipAdapter->hManagerMutex)
                            : T_Qor_Status{e_Qor_Status_Success};
  if (Qor_IsSuccess(status)) status = Qor_MutexLock(hSipAdapter->hMutex);
  if (Qor_IsFailure(status)) Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Lock, status);
  // Changed only while the mutex is held. The lock nests: two calls give depth 2 and need two
  // unlocks before another thread gets in.
  ++hSipAdapter->iLockDepth;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterUnlock(T_Qor_HSipAdapter hSipAdapter) {
  if (hSipAdapter == nullptr)
    return QOR_CATCH(kQorSipAdapterModule, e_Qor_SipAdapterFn_Unlock, e_Qor_Status_InvalidHandle);
  if (hSipAdapter->iLockDepth == 0)
    Qor_TraceText(e_Qor_Level_Info, kQorSipAdapterModule, __LINE__, e_Qor_SipAdapterFn_Unlock,
                  "unlock at depth 0");
  else
    --hSipAdapter->iLockDepth;
  // Released in the reverse of the order taken. A failed unlock is reported but does not stop the
  // loop, so the manager mutex is still given back.
  for (T_Qor_Mutex hMutex : {hSipAdapter->hMutex, hSipAdapter->hManagerMutex}) {
    T_Qor_Status status =
        hMutex != nullptr ? Qor_MutexUnlock(hMutex) : T_Qor_Status{e_Qor_Status_Success};
    if (Qor_IsFailure(status))
      Qor_ErrorReportCleanup(kQorSipAdapterModule, __LINE__, e_Qor_SipAdapterFn_Unlock, status);
  }
  return e_Qor_Status_Success;
}
