// The manager's life: made by the online procedure, listening to the line's
// status at the ServiceManager, gone when the line goes.
#include "qor_memory.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "qor_mutex.h"

using namespace qor_msmanager;

namespace {

// Names the manager that Current and SessionById work on. Create fills it only while it is null,
// and Destroy clears it only for the manager it names, so a second manager neither replaces the
// first nor clears it when it goes.
T_Qor_MSManager g_hCurrent;  // read and written under the ServiceManager mutex

// Registers hThis itself as the listener's user data, so the record must outlive the registration.
// The id written to m_usListenerId is what StopListening later hands back.
T_Qor_Status Listen(T_Qor_MSManager hThis) {
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hServiceManager);
  if (Qor_IsFailure(status)) return status;
  // Zeroed first, so every slot other than the line status stays null.
  T_Qor_ServiceManagerListener listener = {};
  listener.pfnLineStatus = Qor_MSManagerOnLineStatus;
  return Qor_ServiceManagerAddListener(hServiceManager, &listener, hThis, &hThis->m_usListenerId);
}

// Can be called again: id 0 means nothing is registered and counts as success.
T_Qor_Status StopListening(T_Qor_MSManager hThis) {
  if (hThis->m_usListenerId == 0) return e_Qor_Status_Success;
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hServiceManager);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerRemoveListener(hServiceManager, hThis->m_usListenerId);
  // Cleared only once the removal worked; after a failure the id is still there for another try.
  if (Qor_IsSuccess(status)) hThis->m_usListenerId = 0;
  return status;
}

// Every session ends its services and goes; the manager does not wait for
// the session layer to finish their dialogs.
void StopSessions(T_Qor_MSManager hThis) {
  Qor_MSForEachListed<T_Qor_MSSession>(hThis->m_hSessionList, [&](T_Qor_MSSession hSession) {
    const T_Qor_Status status = Qor_MSSessionStop(hSession, hThis);
    // A session that fails to stop is reported and the walk goes on, so one failure does not keep
    // the others running.
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDestroy, status);
  });
}

// The list goes first because its handle lives in the record.
void Free(T_Qor_MSManager* phThis) {
  Qor_LinkedListDestroy(&(*phThis)->m_hSessionList);
  Qor_Free(phThis);
}

}  // namespace

T_Qor_Status Qor_MSManagerCreate(T_Qor_MSManager* phMSManager) {
  if (phMSManager == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  T_Qor_MSManager hThis = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*hThis), &hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  status = Qor_LinkedListCreate(&hThis->m_hSessionList);
  if (Qor_IsSuccess(status)) status = Listen(hThis);
  if (Qor_IsSuccess(status)) status = ListenIncoming(hThis);
  if (Qor_IsFailure(status)) {
    // If ListenIncoming failed, the line-status listener from Listen still points at hThis and
    // must go before the record is freed.
    StopListening(hThis);
    Free(&hThis);
    return QOR_FAIL(kModule, fnCreate, status);
  }
  hThis->m_eState = e_Qor_MSManagerStateRunning;
  ManagerLock lock;
  if (g_hCurrent == nullptr) g_hCurrent = hThis;
  *phMSManager = hThis;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSManagerDestroy(T_Qor_MSManager* phMSManager) {
  if (phMSManager == nullptr || *phMSManager == nullptr) {
    return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_InvalidHandle);
  }
  // A listener left behind would call into freed memory on the next line change.
  T_Qor_Status status = StopListening(*phMSManager);
  if (Qor_IsSuccess(status)) status = StopListeningIncoming(*phMSManager);
  // Nothing has been torn down yet: the handle stays valid with its sessions untouched, and a
  // repeated destroy passes StopListening at once if that part had succeeded.
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDestroy, status);
  ManagerLock lock;
  StopSessions(*phMSManager);
  // The forwarding table hangs off the record, so it is released while the record still exists.
  FreeForwarding(*phMSManager);
  // Compared before Free, which takes the handle's value away.
  if (g_hCurrent == *phMSManager) g_hCurrent = nullptr;
  Free(phMSManager);
  return e_Qor_Status_Success;
}

namespace qor_msmanager {

T_Qor_MSManager Current() { return g_hCurrent; }

// Turns an id into a session, or null when no manager is current or the id is no longer listed. It
// takes no lock: the caller holds the ServiceManager mutex for the call and while using the
// result.
T_Qor_MSSession SessionById(T_Qor_UInt32 uiId) {
  void* pSession = nullptr;
  if (g_hCurrent == nullptr ||
      Qor_IsFailure(Qor_LinkedListFind(g_hCurrent->m_hSessionList, &pSession, uiId))) {
    return nullptr;
  }
  return static_cast<T_Qor_MSSession>(pSession);
}

// Asks for the mutex on each call and keeps no copy; NotInitialized means there is none at the
// moment.
T_Qor_Status ServiceManagerMutex(T_Qor_Mutex* phMutex) {
  *phMutex = Qor_ServiceManagerCurrentMutex();
  return *phMutex != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                             : T_Qor_Status{e_Qor_Status_NotInitialized};
}

}  // namespace qor_msmanager

T_Qor_Status Qor_MSManagerGetState(T_Qor_MSManager hMSManager, T_Qor_UInt32* peState) {
  if (hMSManager == nullptr) return QOR_CATCH(kModule, fnGetState, e_Qor_Status_InvalidHandle);
  if (peState == nullptr) return QOR_FAIL(kModule, fnGetState, e_Qor_Status_NullPointer);
  *peState = hMSManager->m_eState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSManagerSetIncomingServiceCallbacks(T_Qor_MSManager hMSManager,
                                                      T_Qor_MSIncomingServiceFn fpNotify,
                                                      T_Qor_MSIncomingServiceFn fpNotifyCancel,
                                                      T_Qor_UserData pUserData) {
  if (hMSManager == nullptr) return QOR_FAIL(kModule, fnSetCallbacks, e_Qor_Status_InvalidHandle);
  // Both are required, so null cannot be used to unregister; pUserData is not checked and may be
  // null.
  if (fpNotify == nullptr || fpNotifyCancel == nullptr) {
    return QOR_FAIL(kModule, fnSetCallbacks, e_Qor_Status_NullPointer);
  }
  // The SIP thread reads them under the lock as each INVITE arrives.
  const T_Qor_Status status = Qor_MSManagerLock();
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSetCallbacks, status);
  // All three change under one lock, so an arriving INVITE cannot pair a new callback with the old
  // user data.
  hMSManager->m_fpIncomingServiceNotify = fpNotify;
  hMSManager->m_fpIncomingServiceNotifyCancel = fpNotifyCancel;
  hMSManager->m_fpIncomingServiceNotifyUserData = pUserData;
  Qor_MSManagerUnlock();
  return e_Qor_Status_Success;
}

// On failure nothing is held, so only a successful call is paired with Qor_MSManagerUnlock.
T_Qor_Status Qor_MSManagerLock(void) {
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_Status status = ServiceManagerMutex(&hMutex);
  if (Qor_IsSuccess(status)) status = Qor_MutexLock(hMutex);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnLock, status);
  return e_Qor_Status_Success;
}

void Qor_MSManagerUnlock(void) {
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_Status status = ServiceManagerMutex(&hMutex);
  // A missing mutex counts as a failed release too, so an unlock after the ServiceManager's mutex
  // is gone also ends the process.
  if (Qor_IsSuccess(status)) status = Qor_MutexUnlock(hMutex);
  if (Qor_IsFailure(status)) {
    // Every later entry of the core would wait on a mutex nobody frees.
    QOR_FAIL(kModule, fnUnlock, status);
    Qor_Exit(1);
  }
}
