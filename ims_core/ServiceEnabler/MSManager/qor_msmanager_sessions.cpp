// The manager's list of live sessions: the unique ids the sessions go by.
#include "qor_msmanager_private.h"

using namespace qor_msmanager;

// Puts session handles on the manager's linked list and works from the ids that list assigns.
// Adding hands the new id back through puiId, removing takes that id and returns the handle, and
// two queries answer whether a given handle is listed and whether the list holds any. Add and
// remove hold a ManagerLock until they return, and give up with the lock's status if it was not
// taken. A failed list call is passed on with its own status.
T_Qor_Status Qor_MSManagerAddSession(T_Qor_MSManager hMSManager, T_Qor_MSSession hSession,
                                     T_Qor_UInt32* puiId) {
  // Checked before the manager handle so that the id can be zeroed first: a caller refused for any
  // later reason finds 0 there, not an old id.
  if (puiId == nullptr) return QOR_FAIL(kModule, fnAddSession, e_Qor_Status_NullPointer);
  *puiId = 0;
  if (hMSManager == nullptr) return QOR_FAIL(kModule, fnAddSession, e_Qor_Status_InvalidHandle);
  ManagerLock lock;
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kModule, fnAddSession, lock.Status());
  // The list writes to a local, so a failed add leaves the caller's 0 in place.
  T_Qor_UInt32 id = 0;
  const T_Qor_Status status = Qor_LinkedListAdd(hMSManager->m_hSessionList, hSession, &id);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAddSession, status);
  *puiId = id;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSManagerRemoveSession(T_Qor_MSManager hMSManager, T_Qor_UInt32 uiId,
                                        T_Qor_MSSession* phSession) {
  if (hMSManager == nullptr) return QOR_FAIL(kModule, fnRemoveSession, e_Qor_Status_InvalidHandle);
  if (phSession == nullptr) return QOR_FAIL(kModule, fnRemoveSession, e_Qor_Status_NullPointer);
  ManagerLock lock;
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kModule, fnRemoveSession, lock.Status());
  // Starts from the caller's own value: if the list reports success without finding the id and
  // leaves pSession untouched, the caller gets back what it passed in.
  void* pSession = *phSession;
  const T_Qor_Status status = Qor_LinkedListRemove(hMSManager->m_hSessionList, &pSession, uiId);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRemoveSession, status);
  *phSession = static_cast<T_Qor_MSSession>(pSession);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSManagerHasSession(T_Qor_MSManager hMSManager, T_Qor_MSSession hSession,
                                     T_Qor_Bool* pbFound) {
  if (hMSManager == nullptr) return QOR_CATCH(kModule, fnHasSession, e_Qor_Status_InvalidHandle);
  if (pbFound == nullptr) return QOR_FAIL(kModule, fnHasSession, e_Qor_Status_NullPointer);
  // Still -1 after a successful lookup means the handle is not listed, which is answered as 0 and
  // not as an error. A null handle is answered as 0 whatever the lookup gave.
  T_Qor_Int32 id = -1;
  const T_Qor_Status status = Qor_LinkedListGetId(hMSManager->m_hSessionList, hSession, &id);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnHasSession, status);
  *pbFound = hSession != nullptr && id != -1 ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSManagerHasSessions(T_Qor_MSManager hMSManager, T_Qor_Bool* pbAny) {
  if (hMSManager == nullptr) return QOR_CATCH(kModule, fnHasSessions, e_Qor_Status_InvalidHandle);
  if (pbAny == nullptr) return QOR_FAIL(kModule, fnHasSessions, e_Qor_Status_NullPointer);
  T_Qor_UInt32 count = 0;
  const T_Qor_Status status = Qor_LinkedListGetCount(hMSManager->m_hSessionList, &count);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnHasSessions, status);
  *pbAny = count != 0 ? 1 : 0;
  return e_Qor_Status_Success;
}
