// What a service does with media the session already has: change them
// (sent in a re-INVITE by the update step), read their descriptions, group
// them, give them SDP attributes; and bodies for the session's next request.
#include "qor_call_info.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_media.h"

namespace {

// Five entry points validate their arguments, take the session's lock through MediaLock and then
// work on the call info beneath the session. Changing media and adding bodies also run inside an
// MS operation, which is ended before Qor_MSSessionUpdate is called with the lock still held.
// Groups and SDP attributes are only stored, with no update from here. m_aucMediaActions is the
// shared record of pending media changes: a modification marks its entries there, and the failure
// path turns marks that are still set into service events and clears them.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 {
  fnModifyMedia = 200,
  fnGetDescriptions = 201,
  fnAddGroup = 202,
  fnSdpAttribute = 203,
  fnAddBodies = 204,
  fnFailActions = 205,
};

// Holds the session's lock for one media operation: 12 for a session gone
// or without its session layer, 14 on a line not fully usable when asked.
class MediaLock {
 public:
  // The line check comes first, so a session with an unusable line and no call info reports the
  // illegal state. With bUsableLine false the line status is ignored.
  MediaLock(T_Qor_MSSession hSession, bool bUsableLine) : m_hThis(hSession) {
    m_status = Qor_MSSessionLock(hSession);
    if (Qor_IsFailure(m_status)) return;
    m_bLocked = true;
    if (bUsableLine && hSession->m_iLineStatus != 0)
      m_status = e_Qor_Status_IllegalState;
    else if (hSession->m_hCallInfo == nullptr)
      m_status = e_Qor_Status_InvalidHandle;
  }
  ~MediaLock() {
    if (m_bLocked) Qor_MSSessionUnlock(m_hThis);
  }
  // A copy would release the same lock a second time in its destructor.
  MediaLock(const MediaLock&) = delete;
  MediaLock& operator=(const MediaLock&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_MSSession m_hThis;
  T_Qor_Status m_status;
  // Kept apart from m_status because a check can fail after the lock was taken, and the destructor
  // must still release it then.
  bool m_bLocked = false;
};

}  // namespace

T_Qor_Status Qor_MSSessionModifyMedia(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                      const T_Qor_MediaDescription* const* ppDescriptions,
                                      const T_Qor_UInt8* pucIndexes) {
  if (uiCount == 0) return QOR_FAIL(kModule, fnModifyMedia, e_Qor_Status_IllegalArgument);
  if (ppDescriptions == nullptr || pucIndexes == nullptr) {
    return QOR_FAIL(kModule, fnModifyMedia, e_Qor_Status_NullPointer);
  }
  MediaLock lock(hSession, true);
  T_Qor_Status status = lock.Status();
  if (Qor_IsSuccess(status)) {
    status = Qor_MSOperationBegin(&hSession->m_stOperation, e_Qor_MSOperationMediaChange);
  }
  // Leaves before Qor_MSOperationEnd, so an operation that did not begin is not ended.
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnModifyMedia, status);
  // Runs from the last entry to the first and stops at the first failure: with three entries the
  // order is 2, 1, 0, and a failure at 1 leaves 0 untouched.
  for (T_Qor_UInt32 i = uiCount; i-- > 0 && Qor_IsSuccess(status);) {
    T_Qor_MediaEntry* pEntry = nullptr;
    status = ppDescriptions[i] != nullptr
                 ? Qor_SessionManagerGetMediaAt(hSession->m_hCallInfo, pucIndexes[i], &pEntry)
                 : T_Qor_Status{e_Qor_Status_NullPointer};
    if (Qor_IsSuccess(status))
      status = Qor_SessionManagerApplyMediaDescription(pEntry, ppDescriptions[i]);
    // Marked only once the lookup and the change have both succeeded, so a rejected index is never
    // used to write to the array.
    if (Qor_IsSuccess(status))
      hSession->m_aucMediaActions[pucIndexes[i]] = e_Qor_MSMediaActionModify;
  }
  Qor_MSOperationEnd(&hSession->m_stOperation);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionUpdate(hSession);
  // Failures from the loop or the update reach the caller as UnknownFailure, while those of the
  // lock and of the operation's start are passed on as they are.
  return Qor_IsSuccess(status) ? status
                               : QOR_FAIL(kModule, fnModifyMedia, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_MSSessionGetMediaDescriptions(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                               const T_Qor_UInt8* pucIndexes,
                                               T_Qor_MediaDescription** ppDescriptions) {
  // An empty request may come without indexes, but the output array is required even then.
  if (ppDescriptions == nullptr || (uiCount != 0 && pucIndexes == nullptr)) {
    return QOR_FAIL(kModule, fnGetDescriptions, e_Qor_Status_NullPointer);
  }
  // Cleared before anything can fail, because the cleanup below walks the whole array. If entry 1
  // of three fails, entry 2 holds a description to free and entry 0 is still null.
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) ppDescriptions[i] = nullptr;
  MediaLock lock(hSession, false);
  T_Qor_Status status = lock.Status();
  for (T_Qor_UInt32 i = uiCount; i-- > 0 && Qor_IsSuccess(status);) {
    T_Qor_MediaEntry* pEntry = nullptr;
    status = Qor_SessionManagerGetMediaAt(hSession->m_hCallInfo, pucIndexes[i], &pEntry);
    if (Qor_IsSuccess(status))
      status = Qor_SessionManagerGetMediaDescription(pEntry, &ppDescriptions[i]);
  }
  // On success the descriptions stay with the caller; they are freed here only when the call
  // fails, so no partial result is handed out.
  if (Qor_IsSuccess(status)) return status;
  for (T_Qor_UInt32 i = 0; i < uiCount; i++)
    Qor_SessionManagerFreeMediaDescription(&ppDescriptions[i]);
  return QOR_FAIL(kModule, fnGetDescriptions, status);
}

T_Qor_Status Qor_MSSessionAddMediaGroup(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                        const T_Qor_UInt8* pucIndexes, T_Qor_UInt32 eSemantics,
                                        T_Qor_UInt8* pucGroupId) {
  // Checked before the count is narrowed to eight bits below, where 256 would turn into 0.
  if (uiCount > kQorMSMaxMedia) return QOR_FAIL(kModule, fnAddGroup, e_Qor_Status_IllegalArgument);
  MediaLock lock(hSession, false);
  T_Qor_Status status = lock.Status();
  if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerAddMediaGroup(hSession->m_hCallInfo, eSemantics, pucIndexes,
                                             static_cast<T_Qor_UInt8>(uiCount), pucGroupId);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddGroup, status);
}

T_Qor_Status Qor_MSSessionSetSdpAttribute(T_Qor_MSSession hSession, T_Qor_UInt8 ucMediaIndex,
                                          T_Qor_HString hName, T_Qor_HString hValue) {
  MediaLock lock(hSession, true);
  T_Qor_Status status = lock.Status();
  T_Qor_MediaEntry* pEntry = nullptr;
  // kQorMSFreeSlot as the index means no single medium: the attribute then goes to the session
  // level of the SDP, otherwise to the medium found at that index.
  if (Qor_IsSuccess(status) && ucMediaIndex == kQorMSFreeSlot) {
    status = Qor_SessionManagerAddSessionAttribute(hSession->m_hCallInfo, hName, hValue);
  } else if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerGetMediaAt(hSession->m_hCallInfo, ucMediaIndex, &pEntry);
    if (Qor_IsSuccess(status)) status = Qor_SessionManagerAddMediaAttribute(pEntry, hName, hValue);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnSdpAttribute, status);
}

T_Qor_Status Qor_MSSessionAddBodies(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                    const T_Qor_HSipBody* phBodies) {
  if (phBodies == nullptr) return QOR_FAIL(kModule, fnAddBodies, e_Qor_Status_NullPointer);
  MediaLock lock(hSession, false);
  T_Qor_Status status = lock.Status();
  const T_Qor_UInt32 eState = hSession->m_eState;
  // The range test relies on the order of the state enumerators; a state inserted between Starting
  // and Connected would be let in.
  if (Qor_IsSuccess(status) &&
      (eState < e_Qor_MSSessionStateStarting || eState > e_Qor_MSSessionStateConnected)) {
    status = e_Qor_Status_IllegalState;
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_MSOperationBegin(&hSession->m_stOperation, e_Qor_MSOperationMediaAdd);
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAddBodies, status);
  for (T_Qor_UInt32 i = uiCount; i-- > 0 && Qor_IsSuccess(status);) {
    // A null body ends the loop, and the update is then skipped. A count of zero adds nothing but
    // still runs the update.
    status = phBodies[i] == nullptr ? T_Qor_Status{e_Qor_Status_InvalidHandle}
                                    : Qor_SessionManagerAddBody(hSession->m_hCallInfo, phBodies[i]);
  }
  Qor_MSOperationEnd(&hSession->m_stOperation);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionUpdate(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddBodies, status);
}

// Takes no lock and begins no operation itself, unlike the functions above.
T_Qor_Status Qor_MSSessionFailMediaActions(T_Qor_MSSession hThis) {
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = kQorMSMaxMedia; i-- > 0 && Qor_IsSuccess(status);) {
    const T_Qor_UInt8 action = hThis->m_aucMediaActions[i];
    if (action == e_Qor_MSMediaActionNone) continue;
    // Cleared before the event is queued, so one mark gives at most one event. With medium 2
    // offered and medium 0 modified, MediaRemoved is queued for 2, then OwnChangeFailed for 0.
    hThis->m_aucMediaActions[i] = e_Qor_MSMediaActionNone;
    status = Qor_MSSessionQueueEvent(hThis, static_cast<T_Qor_UInt8>(i),
                                     action == e_Qor_MSMediaActionOffered
                                         ? e_Qor_MSServiceEventMediaRemoved
                                         : e_Qor_MSServiceEventOwnChangeFailed,
                                     nullptr);
  }
  // The events are run only after the whole array has been walked, so services are told once no
  // old mark is left.
  if (Qor_IsSuccess(status)) status = Qor_MSSessionRunServiceEvents(hThis);
  if (Qor_IsSuccess(status)) return status;
  // After a queueing failure the media not yet reached still carry marks; they are dropped without
  // an event.
  for (T_Qor_UInt8& action : hThis->m_aucMediaActions) action = e_Qor_MSMediaActionNone;
  return QOR_FAIL(kModule, fnFailActions, status);
}
