// A session record's life: made idle in the manager's list, read under its
// lock, and destroyed with everything it holds.
#include <cstdint>

#include "qor_memory.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

// Manages a multimedia session record from creation to release, with its getters in between. A
// record gets its service list and mutex first and then joins the manager's list, which gives it
// the unique id that callbacks can carry in place of a pointer. Reads go through one template that
// takes the session lock, copies a value out and unlocks. Destruction either runs at once or, when
// an outer caller still holds the lock, is left to the last unlock; the teardown itself must be
// entered with one lock level held and gives that level up.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 {
  fnCreateRecord = 10,
  fnDestroy = 11,
  fnGetState = 12,
  fnGetUniqueId = 13,
  fnGetLineIndex = 14,
  fnCheckSession = 15,
  fnRestoreSavedState = 16,
};
// A manager at or below this state is stopping: its sessions are torn down.
constexpr T_Qor_UInt32 kManagerStopped = 2;

// A contact that fails to release is only reported and the loop goes on, so one bad reference does
// not keep the others. It needs the contact provider handle still in the record.
void ReleaseContacts(T_Qor_MSSession hThis) {
  T_Qor_Contact* contacts[] = {&hThis->m_hRemoteContact, &hThis->m_hLocalContact,
                               &hThis->m_hCallerContact};
  for (T_Qor_Contact* phContact : contacts) {
    if (*phContact == nullptr) continue;
    const T_Qor_Status status =
        Qor_ContactProviderReleaseContact(hThis->m_hContactProvider, phContact);
    if (Qor_IsFailure(status)) QOR_FAIL(kModule, fnDestroy, status);
  }
}

// Empties the record without freeing it. The mutex is left alone because teardown still has to
// unlock it.
void FreeFields(T_Qor_MSSession hThis) {
  ReleaseContacts(hThis);
  T_Qor_HSipUri* uris[] = {&hThis->m_hRemoteUri,       &hThis->m_hRequestUri,
                           &hThis->m_hLocalUri,        &hThis->m_hPreferredTelUri,
                           &hThis->m_hPreferredSipUri, &hThis->m_hPeerTelUri,
                           &hThis->m_hPeerSipUri};
  for (T_Qor_HSipUri* phUri : uris) Qor_SipUriDestroy(phUri);
  Qor_MSHeadersFree(&hThis->m_stHeaders);
  Qor_MSManagerReleaseForwarding(&hThis->m_stForwarding);
  Qor_StringDestroy(&hThis->m_hFinalReason);
  Qor_LinkedListDestroy(&hThis->m_hServices);
}

// Reads one value of a live session under its lock.
template <typename T, typename Read>
T_Qor_Status ReadLocked(T_Qor_MSSession hSession, T* pOut, T_Qor_UInt16 fn, Read read) {
  if (pOut == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_NullPointer);
  const T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fn, status);
  *pOut = read(hSession);
  Qor_MSSessionUnlock(hSession);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_MSSessionCreateRecord(T_Qor_MSManager hMSManager, T_Qor_Bool bIncoming,
                                       T_Qor_MSSession* phSession) {
  if (phSession == nullptr) return QOR_FAIL(kModule, fnCreateRecord, e_Qor_Status_NullPointer);
  *phSession = nullptr;
  T_Qor_MSSession hThis = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*hThis), &hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreateRecord, status);
  hThis->m_bIncoming = bIncoming;
  Qor_MSSlotsClear(&hThis->m_stSlots);
  status = Qor_LinkedListCreate(&hThis->m_hServices);
  // The record keeps a handle to the service manager's mutex and does not destroy it, which is why
  // teardown can still unlock it after the record is freed.
  if (Qor_IsSuccess(status)) status = qor_msmanager::ServiceManagerMutex(&hThis->m_hMutex);
  if (Qor_IsSuccess(status)) {
    // Joining the list comes last: a record that fails earlier was never listed, so the cleanup
    // below has only the service list and the memory to undo.
    status = Qor_MSManagerAddSession(hMSManager, hThis, &hThis->m_uiUniqueId);
  }
  if (Qor_IsFailure(status)) {
    Qor_LinkedListDestroy(&hThis->m_hServices);
    Qor_Free(&hThis);
    return QOR_FAIL(kModule, fnCreateRecord, status);
  }
  *phSession = hThis;
  return e_Qor_Status_Success;
}

// The caller's handle is cleared only once the lock is taken, so after a failed call it is still
// set. After that it is null even when the destruction is deferred.
T_Qor_Status Qor_MSSessionDestroy(T_Qor_MSSession* phSession, T_Qor_MSManager hMSManager) {
  if (phSession == nullptr) return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_NullPointer);
  T_Qor_MSSession hThis = *phSession;
  if (hThis == nullptr || hMSManager == nullptr) {
    return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_InvalidHandle);
  }
  const T_Qor_Status status = Qor_MSSessionLock(hThis);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDestroy, status);
  *phSession = nullptr;
  // The count includes the lock taken just above. A caller already holding it once makes it 2, so
  // the record is only flagged; a count of 1 means nobody else up the stack needs it.
  if (hThis->m_iLockCount > 1) {
    // A caller up the stack holds the lock and will unlock this record:
    // freeing it now would leave that unlock on freed memory. The last
    // unlock destroys it instead.
    hThis->m_bDestroyOnUnlock = 1;
    Qor_MSSessionUnlock(hThis);
    return e_Qor_Status_Success;
  }
  return Qor_MSSessionTearDown(hThis, hMSManager);
}

// Consumes the caller's lock level and frees the record whatever it returns, so hThis must not be
// used afterwards, even on a failure status.
T_Qor_Status Qor_MSSessionTearDown(T_Qor_MSSession hThis, T_Qor_MSManager hMSManager) {
  T_Qor_Status result = e_Qor_Status_Success;
  T_Qor_UInt32 managerState = 0;
  Qor_MSManagerGetState(hMSManager, &managerState);
  // A stopping manager changes only the status returned; the steps below still run. The state
  // starts at 0, so one that could not be read counts as stopped too.
  if (managerState <= kManagerStopped) {
    result = QOR_FAIL(kModule, fnDestroy, e_Qor_Status_IllegalState);
  }
  Qor_MSSessionStopTone(hThis);
  Qor_MSSessionStopRinging(hThis);
  Qor_MSSessionReportTransferEnd(hThis);
  Qor_MSSessionStopWatching(hThis, true);
  Qor_MSSessionClose(hThis);
  hThis->m_eState = e_Qor_MSSessionStateTerminated;
  // The removal gets the address of a copy, so hThis stays usable for the steps that follow
  // whatever is written there.
  T_Qor_MSSession hTaken = hThis;
  const T_Qor_Status status = Qor_MSManagerRemoveSession(hMSManager, hThis->m_uiUniqueId, &hTaken);
  if (Qor_IsFailure(status)) QOR_FAIL(kModule, fnDestroy, status);
  Qor_MSSessionUnwatchRegistration(hThis);
  FreeFields(hThis);
  // The one lock level left is the caller's: released once the record is gone.
  const T_Qor_Mutex hMutex = hThis->m_hMutex;
  Qor_Free(&hThis);
  Qor_MutexUnlock(hMutex);
  return result;
}

T_Qor_Status Qor_MSSessionGetState(T_Qor_MSSession hSession, T_Qor_UInt32* peState) {
  return ReadLocked(hSession, peState, fnGetState, [](T_Qor_MSSession h) { return h->m_eState; });
}

// Reads the id without locking, so the session must be non-null and alive. The result is a number
// in pointer form, id 7 becoming pointer value 7, and must never be dereferenced. Unlike a
// record's address, it does not dangle once the session is destroyed.
T_Qor_UserData Qor_MSSessionIdAsUserData(T_Qor_MSSession hSession) {
  return reinterpret_cast<T_Qor_UserData>(static_cast<std::uintptr_t>(hSession->m_uiUniqueId));
}

T_Qor_UInt32 Qor_MSSessionIdOf(T_Qor_UserData pUserData) {
  return static_cast<T_Qor_UInt32>(reinterpret_cast<std::uintptr_t>(pUserData));
}

T_Qor_Status Qor_MSSessionGetUniqueId(T_Qor_MSSession hSession, T_Qor_UInt32* puiId) {
  return ReadLocked(hSession, puiId, fnGetUniqueId,
                    [](T_Qor_MSSession h) { return h->m_uiUniqueId; });
}

T_Qor_Status Qor_MSSessionGetLineIndex(T_Qor_MSSession hSession, T_Qor_UInt8* pucLine) {
  return ReadLocked(hSession, pucLine, fnGetLineIndex,
                    [](T_Qor_MSSession h) { return h->m_ucLineIndex; });
}

// Compares a copy after the lock is released, so the answer holds for the moment of the read.
T_Qor_Status Qor_MSSessionCheckSession(T_Qor_MSSession hSession, T_Qor_HSession hLayerSession) {
  T_Qor_HSession hOwn = nullptr;
  const T_Qor_Status status =
      ReadLocked(hSession, &hOwn, fnCheckSession, [](T_Qor_MSSession h) { return h->m_hSession; });
  if (Qor_IsFailure(status)) return status;
  // A null session-layer session is nobody's: never a match.
  if (hOwn == nullptr || hOwn != hLayerSession) {
    return QOR_FAIL(kModule, fnCheckSession, e_Qor_Status_BadSessionType);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionRestoreSavedState(T_Qor_MSSession hSession) {
  const T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRestoreSavedState, status);
  // Idle doubles as the mark for nothing saved. Restoring resets it, so a second call leaves the
  // state alone and still succeeds.
  if (hSession->m_eSavedState != e_Qor_MSSessionStateIdle) {
    hSession->m_eState = hSession->m_eSavedState;
    hSession->m_eSavedState = e_Qor_MSSessionStateIdle;
  }
  Qor_MSSessionUnlock(hSession);
  return e_Qor_Status_Success;
}
