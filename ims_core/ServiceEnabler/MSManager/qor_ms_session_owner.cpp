// The owner's say on the services an incoming INVITE offers: shown when
// the INVITE rings, withdrawn when it ends first, accepted (200) or
// rejected with the owner's status.
#include <vector>

#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 {
  fnNotify = 120,
  fnNotifyCancel = 121,
  fnAccept = 122,
  fnReject = 123,
  fnAnswerChange = 124
};
constexpr T_Qor_UInt16 kDeclined = 603;
constexpr T_Qor_UInt16 kChangeAdded = 2;  // the change report's mark of a new medium

T_Qor_UInt32 Entries(T_Qor_MSSession hThis, T_Qor_MSIncomingService* pEntries) {
  T_Qor_UInt32 count = 0;
  for (T_Qor_UInt32 i = hThis->m_uiPendingCount; i-- > 0;) {
    T_Qor_MSSessionStateMachine hService = hThis->m_ahPendingServices[i];
    pEntries[count].eKind = hService->m_eKind;
    pEntries[count].hService = hService;
    pEntries[count].bAccepted = 0;
    pEntries[count].bNewSession = hThis->m_eState != e_Qor_MSSessionStateConnected ? 1 : 0;
    count++;
  }
  return count;
}

// Services that left the session meanwhile are no longer offered.
void DropGone(T_Qor_MSSession hThis) {
  T_Qor_UInt32 kept = 0;
  for (T_Qor_UInt32 i = 0; i < hThis->m_uiPendingCount; i++) {
    T_Qor_Bool alive = 0;
    Qor_MSSessionHasService(hThis, hThis->m_ahPendingServices[i], &alive);
    if (alive != 0) hThis->m_ahPendingServices[kept++] = hThis->m_ahPendingServices[i];
  }
  hThis->m_uiPendingCount = kept;
}

// Takes a service out of the pending ones; false when it was not pending.
bool TakePending(T_Qor_MSSession hThis, T_Qor_MSSessionStateMachine hService) {
  for (T_Qor_UInt32 i = 0; i < hThis->m_uiPendingCount; i++) {
    if (hThis->m_ahPendingServices[i] != hService) continue;
    hThis->m_ahPendingServices[i] = hThis->m_ahPendingServices[--hThis->m_uiPendingCount];
    return true;
  }
  return false;
}

void EndPending(T_Qor_MSSession hThis) {
  while (hThis->m_uiPendingCount > 0) {
    T_Qor_MSSessionStateMachine hService = hThis->m_ahPendingServices[--hThis->m_uiPendingCount];
    Qor_MSSessionStateMachineEnd(&hService, hThis, e_Qor_MSEndReasonNotAccepted, 0, nullptr);
  }
}

// The accepted entries of this session's pending services; the others
// and those the owner did not name end as not accepted.
T_Qor_Status TakeAccepted(T_Qor_MSSession hThis, const T_Qor_MSIncomingService* pEntries,
                          T_Qor_UInt32 uiCount, T_Qor_UInt32* puiAccepted) {
  for (T_Qor_UInt32 i = uiCount; i-- > 0;) {
    T_Qor_MSSessionStateMachine hService = pEntries[i].hService;
    T_Qor_Bool ours = 0;
    if (hService == nullptr || Qor_IsFailure(Qor_MSSessionHasService(hThis, hService, &ours)) ||
        ours == 0) {
      continue;  // another session's
    }
    if (!TakePending(hThis, hService)) return e_Qor_Status_NotFound;
    if (pEntries[i].bAccepted == 1) {
      (*puiAccepted)++;
    } else {
      Qor_MSSessionStateMachineEnd(&hService, hThis, e_Qor_MSEndReasonNotAccepted, 0, nullptr);
    }
  }
  EndPending(hThis);
  return e_Qor_Status_Success;
}

// The session layer ends an INVITE refused here without telling its
// listener: the services end and the session goes as if it had, told the
// refusal as the session's final status when bTold.
T_Qor_Status RefuseInvite(T_Qor_MSSession hThis, T_Qor_UInt16 usStatus, T_Qor_HString hReason,
                          bool bTold) {
  hThis->m_uiPendingCount = 0;
  T_Qor_Status status = Qor_SessionManagerReject(hThis->m_hSession, usStatus, hReason);
  if (Qor_IsFailure(status)) {
    usStatus = kDeclined;
    Qor_SessionManagerDecline(hThis->m_hSession);
  }
  if (bTold) hThis->m_usFinalStatus = usStatus;
  Qor_MSSessionTerminated(hThis, e_Qor_SessionEnd_Local);
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionRefuse(T_Qor_MSSession hThis, T_Qor_UInt16 usStatus,
                                 T_Qor_HString hReason) {
  return RefuseInvite(hThis, usStatus, hReason, true);
}

// The 480 is for the caller: nobody here refused the call, and its
// services end with no refusal to report, as when a caller gives up.
T_Qor_Status Qor_MSSessionRingOut(T_Qor_MSSession hSession) {
  Qor_MSSessionNotifyIncomingServicesCancel(hSession);
  return RefuseInvite(hSession, kQorMSTemporarilyUnavailable, nullptr, false);
}

namespace {

// The ring tone carries the caller's URI, unless the caller hid itself.
void RingFor(T_Qor_MSSession hThis) {
  Qor_MSOwnedText caller;
  if (hThis->m_stHeaders.m_bPrivacy == 0 &&
      (Qor_IsFailure(Qor_StringCreateFromUtf8("", &caller.h)) ||
       Qor_IsFailure(Qor_MSSessionGetAttribute(hThis, e_Qor_MSAttributeRemoteUri, caller.h)))) {
    Qor_StringDestroy(&caller.h);
  }
  Qor_MSSessionPlayTone(hThis, e_Qor_Announcement_RingTone, caller.h);
}

}  // namespace

T_Qor_Status Qor_MSSessionNotifyIncomingServices(T_Qor_MSSession hSession) {
  if (hSession->m_fpIncomingServiceNotify == nullptr) {
    return QOR_FAIL(kModule, fnNotify, e_Qor_Status_NotSubscribed);
  }
  DropGone(hSession);
  if (hSession->m_uiPendingCount > kQorMSMaxOwnerEntries) {
    EndPending(hSession);
    return QOR_FAIL(kModule, fnNotify, e_Qor_Status_NotSupported);
  }
  if (hSession->m_uiPendingCount == 0) return Qor_MSSessionAnswerPending(hSession);
  T_Qor_MSIncomingService aEntries[kQorMSMaxOwnerEntries] = {};
  const T_Qor_UInt32 count = Entries(hSession, aEntries);
  const T_Qor_Contact hShown = hSession->m_stHeaders.m_bPrivacy != 0 ? hSession->m_hCallerContact
                                                                     : hSession->m_hRemoteContact;
  hSession->m_fpIncomingServiceNotify(hSession->m_fpIncomingServiceNotifyUserData, hShown,
                                      hSession->m_hLocalContact, aEntries, count);
  if (count == 1) Qor_MSSessionWatchNoReply(hSession);
  RingFor(hSession);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionNotifyIncomingServicesCancel(T_Qor_MSSession hSession) {
  // A pending service its owner ended already (a messaging controller going
  // offline) is gone: the owner hears no cancel of it.
  DropGone(hSession);
  if (hSession->m_uiPendingCount == 0) return e_Qor_Status_Success;
  if (hSession->m_uiPendingCount > kQorMSMaxOwnerEntries) {
    hSession->m_uiPendingCount = 0;
    return QOR_FAIL(kModule, fnNotifyCancel, e_Qor_Status_NotSupported);
  }
  T_Qor_MSIncomingService aEntries[kQorMSMaxOwnerEntries] = {};
  const T_Qor_UInt32 count = Entries(hSession, aEntries);
  hSession->m_uiPendingCount = 0;
  if (hSession->m_fpIncomingServiceNotifyCancel != nullptr) {
    hSession->m_fpIncomingServiceNotifyCancel(hSession->m_fpIncomingServiceNotifyUserData,
                                              hSession->m_hRemoteContact, hSession->m_hLocalContact,
                                              aEntries, count);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSessionAnswerPending(T_Qor_MSSession hSession) {
  return hSession->m_eState == e_Qor_MSSessionStateConnected
             ? Qor_MSSessionAnswerChange(hSession)
             : Qor_SessionManagerAccept(hSession->m_hSession);
}

namespace {

bool IsTakenAddition(T_Qor_MSSession hThis, const T_Qor_SessionMediaDecision& decision) {
  return decision.usChangeMark == kChangeAdded && decision.bAccept == 1 &&
         hThis->m_ahMediaServices[decision.ucMediaIndex] != nullptr;
}

// The services the owner took for media the peer added have not run yet:
// started now, each writes its side of its medium into our answer (a
// chat its MSRP path and setup role), as the services of a new INVITE do
// before its 200. One that fails to start has left, and its medium is
// refused.
void StartAdded(T_Qor_MSSession hThis) {
  for (T_Qor_UInt8 i = 0; i < hThis->m_ucChangeDecisionCount; i++) {
    const T_Qor_SessionMediaDecision& decision = hThis->m_astChangeDecisions[i];
    if (IsTakenAddition(hThis, decision))
      Qor_MSSessionStateMachineStart(hThis->m_ahMediaServices[decision.ucMediaIndex]);
  }
}

// Our answer took the added media: their services hear them established,
// as those of a new session do when it connects, and nothing of them
// waits for an offer of ours.
T_Qor_Status EstablishAdded(T_Qor_MSSession hThis,
                            const std::vector<T_Qor_SessionMediaDecision*>& decisions) {
  T_Qor_Status status = e_Qor_Status_Success;
  for (const T_Qor_SessionMediaDecision* pDecision : decisions) {
    if (!IsTakenAddition(hThis, *pDecision) || Qor_IsFailure(status)) continue;
    hThis->m_aucMediaActions[pDecision->ucMediaIndex] = e_Qor_MSMediaActionNone;
    status = Qor_MSSessionQueueEvent(hThis, pDecision->ucMediaIndex,
                                     e_Qor_MSServiceEventMediaEstablished, nullptr);
  }
  if (Qor_IsSuccess(status))
    status = Qor_MSOperationBegin(&hThis->m_stOperation, e_Qor_MSOperationGeneral);
  if (Qor_IsFailure(status)) return status;
  status = Qor_MSSessionRunServiceEvents(hThis);
  Qor_MSOperationEnd(&hThis->m_stOperation);
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionAnswerChange(T_Qor_MSSession hSession) {
  // No change waits (an owner's late or second word): nothing to answer.
  if (hSession->m_ucChangeDecisionCount == 0)
    return QOR_FAIL(kModule, fnAnswerChange, e_Qor_Status_IllegalState);
  EndPending(hSession);
  StartAdded(hSession);
  std::vector<T_Qor_SessionMediaDecision*> decisions;
  for (T_Qor_UInt8 i = 0; i < hSession->m_ucChangeDecisionCount; i++) {
    T_Qor_SessionMediaDecision& decision = hSession->m_astChangeDecisions[i];
    const T_Qor_UInt8 index = decision.ucMediaIndex;
    if (decision.usChangeMark == kChangeAdded && hSession->m_ahMediaServices[index] == nullptr) {
      // Refused in the answer itself: no offer of ours removes it again.
      decision.bAccept = 0;
      hSession->m_aucMediaActions[index] = e_Qor_MSMediaActionNone;
    }
    decisions.push_back(&decision);
  }
  hSession->m_ucChangeDecisionCount = 0;
  Qor_MSOperationEnd(&hSession->m_stOperation);
  T_Qor_Status status = Qor_SessionManagerAcceptModification(
      hSession->m_hSession, decisions.data(), static_cast<T_Qor_UInt8>(decisions.size()));
  if (Qor_IsSuccess(status)) status = EstablishAdded(hSession, decisions);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAnswerChange, status);
}

T_Qor_Status Qor_MSSessionAcceptServices(T_Qor_MSSession hSession,
                                         const T_Qor_MSIncomingService* pEntries,
                                         T_Qor_UInt32 uiCount) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAccept, status);
  if (hSession->m_uiPendingCount == 0 && hSession->m_eState != e_Qor_MSSessionStateConnected) {
    // The owner's word on this INVITE was taken already (a repeated
    // accept): answered as it stands, not declined for want of services.
    Qor_MSSessionUnlock(hSession);
    return QOR_FAIL(kModule, fnAccept, e_Qor_Status_IllegalState);
  }
  Qor_MSSessionStopTone(hSession);
  Qor_MSSessionStopRinging(hSession);
  T_Qor_UInt32 accepted = 0;
  if (hSession->m_uiPendingCount > 0) {
    status = TakeAccepted(hSession, pEntries, uiCount, &accepted);
  }
  if (hSession->m_eState == e_Qor_MSSessionStateConnected) {
    // Media the peer added to the call: the owner's word answers the change.
    const T_Qor_Status answered = Qor_MSSessionAnswerChange(hSession);
    Qor_MSSessionUnlock(hSession);
    if (Qor_IsSuccess(status)) status = answered;
    return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAccept, status);
  }
  if (Qor_IsSuccess(status)) {
    // The owner's answer closes the wait; the INVITE is answered.
    Qor_MSOperationEnd(&hSession->m_stOperation);
    status = Qor_MSSessionUpdate(hSession);
    if (Qor_IsSuccess(status) && accepted > 0)
      status = Qor_SessionManagerAccept(hSession->m_hSession);
  }
  if (Qor_IsFailure(status) || accepted == 0) Qor_MSSessionRefuse(hSession, kDeclined, nullptr);
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAccept, status);
}

T_Qor_Status Qor_MSSessionRejectServices(T_Qor_MSSession hSession, T_Qor_UInt16 usStatus,
                                         T_Qor_HString hReason) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnReject, status);
  Qor_MSSessionStopTone(hSession);
  Qor_MSSessionStopRinging(hSession);
  // In a call only the media the peer added are refused; the call goes on.
  if (hSession->m_eState == e_Qor_MSSessionStateConnected) {
    status = Qor_MSSessionAnswerChange(hSession);
  } else if (!Qor_MSSessionForwardOnBusy(hSession, usStatus)) {
    status = Qor_MSSessionRefuse(hSession, usStatus, hReason);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnReject, status);
}
