// The services of a session: its list of state machines, which service
// serves which medium, the events a session owes its services, and the
// end of a session whose last service left.
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_media.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 {
  fnAddService = 60,
  fnRemoveService = 61,
  fnHasService = 62,
  fnServiceCount = 63,
  fnMoveSlots = 64,
  fnMakeDue = 65,
  fnRunEvents = 66,
  fnEndEvery = 67,
  fnMedium = 68,
  fnRemovals = 69,
};
// A session that never started has no session layer to hang up: it goes
// by itself a little later, outside the service's call that left it.
constexpr T_Qor_UInt32 kDestroyEmptyDelayMs = 10;

// Every medium the service served is taken out of the next offer.
void LeaveMedia(T_Qor_MSSession hThis, T_Qor_MSSessionStateMachine hMachine) {
  const bool began =
      Qor_IsSuccess(Qor_MSOperationBegin(&hThis->m_stOperation, e_Qor_MSOperationGeneral));
  for (T_Qor_UInt32 i = 0; i < kQorMSMaxMedia; i++) {
    if (hThis->m_ahMediaServices[i] != hMachine) continue;
    hThis->m_ahMediaServices[i] = nullptr;
    hThis->m_aucMediaActions[i] = e_Qor_MSMediaActionRemove;
  }
  if (began) Qor_MSOperationEnd(&hThis->m_stOperation);
}

// The last service left: hang up a session that started, else let it go.
void EndEmpty(T_Qor_MSSession hThis) {
  const T_Qor_UInt32 eWas = hThis->m_eState;
  T_Qor_Status status = e_Qor_Status_UnknownFailure;
  if (eWas != e_Qor_MSSessionStateTerminated) {
    hThis->m_eState = e_Qor_MSSessionStateTerminating;
    if (eWas != e_Qor_MSSessionStateIdle && hThis->m_hSession != nullptr) {
      Qor_MSSessionStopTone(hThis);
      status = Qor_SessionManagerDisconnect(hThis->m_hSession);
    }
  }
  // A disconnected session ends with the session layer's terminated event.
  if (Qor_IsSuccess(status)) return;
  status = Qor_MSSessionDestroyAfter(hThis, kDestroyEmptyDelayMs);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnRemoveService, status);
}

}  // namespace

T_Qor_Status Qor_MSSessionAddService(T_Qor_MSSession hSession, T_Qor_MSSessionStateMachine hMachine,
                                     T_Qor_UInt32* puiId) {
  if (puiId == nullptr) return QOR_FAIL(kModule, fnAddService, e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAddService, status);
  // A service's id names its session too: the session's id above 16 bits.
  *puiId = hSession->m_uiUniqueId << 16;
  status = Qor_LinkedListAddWithBase(hSession->m_hServices, hMachine, puiId);
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddService, status);
}

T_Qor_Status Qor_MSSessionRemoveService(T_Qor_MSSession hSession, T_Qor_UInt32 uiId,
                                        T_Qor_MSSessionStateMachine hMachine) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRemoveService, status);
  void* pListed = nullptr;
  status = Qor_LinkedListFind(hSession->m_hServices, &pListed, uiId);
  if (Qor_IsSuccess(status) && pListed != hMachine) status = e_Qor_Status_NotFound;
  if (Qor_IsSuccess(status)) {
    if (hSession->m_eState != e_Qor_MSSessionStateTerminated) LeaveMedia(hSession, hMachine);
    status = Qor_LinkedListRemove(hSession->m_hServices, &pListed, uiId);
  }
  T_Qor_UInt32 left = 0;
  if (Qor_IsSuccess(status)) status = Qor_LinkedListGetCount(hSession->m_hServices, &left);
  if (Qor_IsSuccess(status) && left == 0) {
    EndEmpty(hSession);
  } else if (Qor_IsSuccess(status) && hSession->m_eState != e_Qor_MSSessionStateTerminated &&
             hSession->m_eState != e_Qor_MSSessionStateTerminating) {
    status = Qor_MSSessionUpdate(hSession);  // the removals go out
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnRemoveService, status);
}

T_Qor_Status Qor_MSSessionHasService(T_Qor_MSSession hSession, T_Qor_MSSessionStateMachine hMachine,
                                     T_Qor_Bool* pbFound) {
  if (pbFound == nullptr) return QOR_FAIL(kModule, fnHasService, e_Qor_Status_NullPointer);
  *pbFound = 0;
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnHasService, status);
  T_Qor_Int32 id = -1;
  status = Qor_LinkedListGetId(hSession->m_hServices, hMachine, &id);
  *pbFound = hMachine != nullptr && id != -1 ? 1 : 0;
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnHasService, status);
}

T_Qor_Status Qor_MSSessionGetServiceCount(T_Qor_MSSession hSession, T_Qor_UInt32* puiCount) {
  if (puiCount == nullptr) return QOR_FAIL(kModule, fnServiceCount, e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnServiceCount, status);
  status = Qor_LinkedListGetCount(hSession->m_hServices, puiCount);
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnServiceCount, status);
}

T_Qor_Status Qor_MSSessionMoveSlots(T_Qor_MSSession hSession, T_Qor_MSSlotMap* pSlots) {
  if (pSlots == nullptr) return QOR_FAIL(kModule, fnMoveSlots, e_Qor_Status_NullPointer);
  const T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnMoveSlots, status);
  *pSlots = hSession->m_stSlots;
  Qor_MSSlotsClear(&hSession->m_stSlots);
  Qor_MSSessionUnlock(hSession);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionMakeDue(T_Qor_MSSession hThis, T_Qor_MSSessionStateMachine hMachine) {
  for (T_Qor_UInt32 i = 0; i < hThis->m_uiDueCount; i++) {
    if (hThis->m_ahDueServices[i] == hMachine) return e_Qor_Status_Success;
  }
  if (hThis->m_uiDueCount == kQorMSMaxDue)
    return QOR_FAIL(kModule, fnMakeDue, e_Qor_Status_OutOfBounds);
  hThis->m_ahDueServices[hThis->m_uiDueCount++] = hMachine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionQueueEvent(T_Qor_MSSession hThis, T_Qor_UInt8 ucMediaIndex,
                                     T_Qor_Int32 eEvent, T_Qor_UserData pData) {
  T_Qor_MSSessionStateMachine hMachine = hThis->m_ahMediaServices[ucMediaIndex];
  if (hMachine == nullptr) return e_Qor_Status_Success;
  const T_Qor_Status status = Qor_MSSessionMakeDue(hThis, hMachine);
  return Qor_IsSuccess(status)
             ? Qor_MSSessionStateMachineQueueEvent(hMachine, pData, eEvent, ucMediaIndex)
             : status;
}

void Qor_MSSessionReadFinalResponse(T_Qor_MSSession hThis) {
  T_Qor_UInt16 usStatus = 0;
  T_Qor_HString hReason = nullptr;
  if (hThis->m_hCallInfo == nullptr ||
      Qor_IsFailure(Qor_SessionManagerGetFinalResponse(hThis->m_hCallInfo, &usStatus, &hReason))) {
    return;  // none yet: what the session has stays
  }
  if (usStatus != 0) hThis->m_usFinalStatus = usStatus;
  if (hReason != nullptr) {
    Qor_StringDestroy(&hThis->m_hFinalReason);
    hThis->m_hFinalReason = hReason;
  }
}

T_Qor_Status Qor_MSSessionRunServiceEvents(T_Qor_MSSession hThis) {
  Qor_MSSessionReadFinalResponse(hThis);
  T_Qor_Status status = e_Qor_Status_Success;
  while (hThis->m_uiDueCount > 0 && Qor_IsSuccess(status)) {
    T_Qor_MSSessionStateMachine hMachine = hThis->m_ahDueServices[--hThis->m_uiDueCount];
    T_Qor_Bool handled = 0;
    T_Qor_Bool still = 0;
    // A service that left during an earlier delivery has no events to take.
    status = Qor_MSSessionHasService(hThis, hMachine, &still);
    if (Qor_IsSuccess(status) && still == 0) status = e_Qor_Status_InvalidHandle;
    if (Qor_IsSuccess(status)) {
      status = Qor_MSSessionStateMachineDeliverEventsOf(hMachine, hThis, hThis->m_usFinalStatus,
                                                        hThis->m_hFinalReason, hThis->m_eState,
                                                        &handled);
    }
  }
  hThis->m_uiDueCount = 0;
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnRunEvents, status);
}

void Qor_MSSessionEndEveryService(T_Qor_MSSession hThis, T_Qor_Int32 eReason) {
  // Each service may leave the list while it ends.
  Qor_MSForEachListed<T_Qor_MSSessionStateMachine>(
      hThis->m_hServices, [&](T_Qor_MSSessionStateMachine hMachine) {
        const T_Qor_Status status = Qor_MSSessionStateMachineEnd(
            &hMachine, hThis, eReason, hThis->m_usFinalStatus, hThis->m_hFinalReason);
        if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEndEvery, status);
      });
}

void Qor_MSSessionEndSome(T_Qor_MSSession hThis, const T_Qor_MSSessionStateMachine* phServices,
                          T_Qor_UInt32 uiCount, T_Qor_Int32 eReason) {
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    T_Qor_MSSessionStateMachine hMachine = phServices[i];
    T_Qor_Bool listed = 0;
    // One that already ended has left the list and may be freed: never touched.
    if (hMachine == nullptr || Qor_IsFailure(Qor_MSSessionHasService(hThis, hMachine, &listed)) ||
        listed == 0) {
      continue;
    }
    const T_Qor_Status status = Qor_MSSessionStateMachineEnd(
        &hMachine, hThis, eReason, hThis->m_usFinalStatus, hThis->m_hFinalReason);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEndEvery, status);
  }
}

bool Qor_MSSessionKindEnabled(T_Qor_MSSession hThis, T_Qor_UInt32 eKind) {
  T_Qor_Bool enabled = 0;
  return Qor_IsSuccess(Qor_MSManagerIsServiceEnabled(qor_msmanager::Current(), hThis->m_ucLineIndex,
                                                     eKind, &enabled)) &&
         enabled != 0;
}

T_Qor_Status Qor_MSSessionGetMedium(T_Qor_MSSession hThis, T_Qor_UInt8 ucMediaIndex,
                                    T_Qor_UInt32* peKind, T_Qor_UInt32* peDirection) {
  T_Qor_MediaEntry* pEntry = nullptr;
  T_Qor_MediaDescription* pDescription = nullptr;
  T_Qor_Status status = Qor_SessionManagerGetMediaAt(hThis->m_hCallInfo, ucMediaIndex, &pEntry);
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerGetMediaDescription(pEntry, &pDescription);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnMedium, status);
  *peKind = pDescription->eKind;
  // The peer's direction where its SDP has the medium; our own for a medium
  // only we offer (an INVITE without SDP). A medium the peer offers that
  // our answer refused (port 0: a transport or codecs we lack, as the SRTP
  // line a phone offers beside its plain one) has none, whatever the peer
  // asked: nothing runs on it.
  const bool bPeers = pDescription->eRemoteDirection != e_Qor_MediaDirection_Disabled ||
                      pDescription->usRemotePort != 0;
  const bool bRefused = pDescription->eLocalDirection == e_Qor_MediaDirection_Disabled;
  *peDirection = bPeers && !bRefused ? pDescription->eRemoteDirection
                                     : pDescription->eLocalDirection;
  Qor_SessionManagerFreeMediaDescription(&pDescription);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionApplyMediaRemovals(T_Qor_MSSession hThis) {
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SessionManagerGetMediaCount(hThis->m_hCallInfo, &count);
  for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(status); i++) {
    if (hThis->m_aucMediaActions[i] != e_Qor_MSMediaActionRemove) continue;
    T_Qor_MediaEntry* pEntry = nullptr;
    status = Qor_SessionManagerGetMediaAt(hThis->m_hCallInfo, static_cast<T_Qor_UInt8>(i), &pEntry);
    // A medium already out of the offer (port 0) stays out.
    if (Qor_IsSuccess(status) && Qor_SessionManagerMayChangeMedia(pEntry) != 0) {
      status = Qor_SessionManagerSetMediaDirection(pEntry, e_Qor_MediaDirection_Disabled);
      // Out already: nothing left for a re-INVITE to do.
      if (Qor_StatusCode(status) == e_Qor_Status_InvalidParameter) {
        hThis->m_aucMediaActions[i] = e_Qor_MSMediaActionNone;
        status = e_Qor_Status_Success;
      }
    }
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnRemovals, status);
}
