// A session's lock: the ServiceManager mutex with a nesting count of the
// session's own, taken only while the manager still lists the session, so
// a session the manager has let go is never entered again.
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnLock = 1, fnUnlock = 2, fnIsAlive = 3, fnBeginOp = 4, fnEndOp = 5 };

}  // namespace

T_Qor_Status Qor_MSSessionIsAlive(T_Qor_MSSession hSession, T_Qor_Bool* pbAlive) {
  if (pbAlive == nullptr) return QOR_FAIL(kModule, fnIsAlive, e_Qor_Status_NullPointer);
  *pbAlive = 0;
  if (hSession == nullptr) return QOR_CATCH(kModule, fnIsAlive, e_Qor_Status_InvalidHandle);
  qor_msmanager::ManagerLock global;
  if (Qor_IsFailure(global.Status())) return QOR_FAIL(kModule, fnIsAlive, global.Status());
  return Qor_MSManagerHasSession(qor_msmanager::Current(), hSession, pbAlive);
}

T_Qor_Status Qor_MSSessionLock(T_Qor_MSSession hSession) {
  if (hSession == nullptr) return QOR_CATCH(kModule, fnLock, e_Qor_Status_InvalidHandle);
  qor_msmanager::ManagerLock global;
  if (Qor_IsFailure(global.Status())) return QOR_FAIL(kModule, fnLock, global.Status());
  T_Qor_Bool alive = 0;
  // The record may already be freed: only the manager's list is asked, by address.
  T_Qor_Status status = Qor_MSSessionIsAlive(hSession, &alive);
  if (Qor_IsFailure(status) || alive == 0) {
    return QOR_FAIL(kModule, fnLock, e_Qor_Status_InvalidHandle);
  }
  if (hSession->m_iLockCount == 0) status = Qor_MutexLock(hSession->m_hMutex);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnLock, status);
  hSession->m_iLockCount++;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionUnlock(T_Qor_MSSession hSession) {
  if (hSession == nullptr) return QOR_CATCH(kModule, fnUnlock, e_Qor_Status_InvalidHandle);
  if (hSession->m_iLockCount < 1) {
    hSession->m_iLockCount = 0;
    return e_Qor_Status_Success;
  }
  if (hSession->m_iLockCount == 1 && hSession->m_bDestroyOnUnlock != 0) {
    // A destroy asked for while this lock was held runs now that it is released.
    return Qor_MSSessionTearDown(hSession, qor_msmanager::Current());
  }
  if (--hSession->m_iLockCount > 0) return e_Qor_Status_Success;
  const T_Qor_Status status = Qor_MutexUnlock(hSession->m_hMutex);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnUnlock, status);
}

T_Qor_Status Qor_MSSessionBeginOperation(T_Qor_MSSession hSession, T_Qor_UInt8 eKind) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnBeginOp, status);
  status = Qor_MSOperationBegin(&hSession->m_stOperation, eKind);
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnBeginOp, status);
}

T_Qor_Status Qor_MSSessionEndOperation(T_Qor_MSSession hSession) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnEndOp, status);
  status = Qor_MSOperationEnd(&hSession->m_stOperation);
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnEndOp, status);
}
