// Preconditions and bearer reservation: the two predicates, the requests to
// the bearer manager, and its results for each situation (terminating
// session, remote and local modification, before the INVITE, after an early
// answer, late), and its bearer events.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_session_private.h"
#include "qor_trace.h"

namespace {

// Asks the bearer manager for the bearers a session's SDP needs and carries the session on when
// the answer comes. QorSessionReserve passes the session as user data and one of six handlers as
// the callback, chosen by what the session is waiting to do. Each handler first builds a Result,
// which takes the locks, checks the answer and stores the entries, then calls Complete on success
// or takes its own refusal path. Listener notifications can destroy the session, so a handler must
// return on EndedLifetime before it touches the session again.
enum : T_Qor_UInt16 { kFnReserve = 120, kFnResult = 121 };

// The common steps of every result, under the ServiceManager mutex and the
// session lock: liveness, status, the bearer entries kept, SDP limits,
// local preconditions met. bListen registers the session for bearer events.
struct Result {
  // Checks run from general to specific, and the first failure stays in status. A handler must
  // test alive before anything else, because it is false when the guard could not enter the
  // session.
  Result(T_Qor_QosSession hBearer, T_Qor_UserData pUser, const T_Qor_QosMediaResult* pEntries,
         T_Qor_UInt8 ucCount, T_Qor_Status usStatus)
      : h(static_cast<T_Qor_HSession>(pUser)), guard(h) {
    status = guard.Status();
    if (Qor_IsFailure(status)) return;
    alive = true;
    // Records only the overall answer, so it stays true when a later check fails. With two entries
    // of which one is refused, reserved is true, notGranted is true and status is a failure.
    reserved = Qor_IsSuccess(usStatus);
    if (!reserved) status = usStatus;
    else if (hBearer != h->hCallInfo->hBearer) status = e_Qor_Status_InvalidHandle;
    // The entries are stored before their grants are checked, so after a partial refusal the call
    // info still lists what the bearer manager answered.
    if (Qor_IsSuccess(status)) status = Keep(pEntries, ucCount);
    // One refused entry fails the whole result, and the failed status ends the loop.
    for (T_Qor_UInt8 i = 0; Qor_IsSuccess(status) && i < ucCount; ++i)
      if (!pEntries[i].bReserved) {
        notGranted = true;
        status = e_Qor_Status_NoNetworkResources;
      }
  }
  // Replaces the entries of any earlier reservation. The count goes to zero before the allocation
  // and is set again only once the array is filled, so a failed allocation leaves no count that
  // points at absent entries.
  T_Qor_Status Keep(const T_Qor_QosMediaResult* pEntries, T_Qor_UInt8 ucCount) {
    T_Qor_HCallInfo hInfo = h->hCallInfo;
    Qor_Free(&hInfo->pBearerEntries);
    hInfo->ucBearerEntryCount = 0;
    if (ucCount == 0) return e_Qor_Status_Success;
    T_Qor_Status s = Qor_AllocT(sizeof(T_Qor_CallInfoBearerEntry) * ucCount, &hInfo->pBearerEntries);
    if (Qor_IsFailure(s)) return s;
    // Has room for any ucCount, which is at most 255.
    T_Qor_UInt32 aLimits[256] = {};
    for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
      hInfo->pBearerEntries[i] = {pEntries[i].ucMediaIndex, pEntries[i].usContextId,
                                  pEntries[i].bReserved};
      aLimits[i] = pEntries[i].uiGrantedBandwidth;
    }
    hInfo->ucBearerEntryCount = ucCount;
    T_Qor_UInt8 ucMedia = 0;
    Qor_SdpProvider_GetMediaCount(hInfo->hSdp, &ucMedia);
    // The limits are filled in the order of the entries, not by ucMediaIndex, so they are applied
    // only when there is one entry per media line. Two entries for three media lines leave the SDP
    // limits as they were. A failure here is reported but does not fail the reservation.
    if (ucMedia == ucCount) QorSessionCleanupFailure(Qor_SdpProvider_ApplyBandwidthLimits(hInfo->hSdp, ucCount, aLimits));
    return e_Qor_Status_Success;
  }
  // Registers for bearer events and marks the local preconditions met.
  T_Qor_Status Complete(bool bListen) {
    T_Qor_HCallInfo hInfo = h->hCallInfo;
    T_Qor_Status s = e_Qor_Status_Success;
    // A listener id of zero means not yet registered; the test keeps a later reservation from
    // registering the session twice.
    if (bListen && hInfo->usBearerListenerId == 0) {
      const T_Qor_QosListener listener = {OnBearerLost};
      s = Qor_QosAddListener(hInfo->hBearer, &listener, h, &hInfo->usBearerListenerId);
    }
    // Runs once while the flag is clear. Later reservations skip the SDP update until something
    // resets bLocalQosMet.
    if (!h->bLocalQosMet) {
      for (T_Qor_UInt8 i = 0; i < hInfo->ucBearerEntryCount; ++i)
        Qor_SdpProvider_UpdateLocalPreconditions(hInfo->hSdp, hInfo->pBearerEntries[i].ucMediaIndex, 1);
      h->bLocalQosMet = 1;
    }
    // Set even when the listener could not be added: the returned status speaks only of that
    // registration, and each caller decides whether it matters.
    h->eQosState = e_Qor_SessionQos_Reserved;
    return s;
  }
  static void OnBearerLost(T_Qor_UserData pSession, T_Qor_UInt16 usContextId);
  // Must stay declared before guard, since members are initialised in this order and guard is
  // built from h.
  T_Qor_HSession h;
  // Held as a member so that both locks last as long as the Result, which means for the whole
  // handler.
  QorSessionGuard guard;
  T_Qor_Status status = e_Qor_Status_Success;
  bool alive = false;
  bool reserved = false;
  bool notGranted = false;
};

// Raises one slot 8 event for each media line carried by the lost context. If entries for media 0
// and 1 both have context 5, losing 5 gives two events, with uiValue 0 and then 1. The loop reads
// the call info again after each event, so it must stop once the session has gone.
void Result::OnBearerLost(T_Qor_UserData pSession, T_Qor_UInt16 usContextId) {
  auto h = static_cast<T_Qor_HSession>(pSession);
  QorSessionGuard guard(h);
  if (Qor_IsFailure(guard.Status())) return;
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  for (T_Qor_UInt8 i = 0; i < hInfo->ucBearerEntryCount; ++i) {
    if (hInfo->pBearerEntries[i].usBearerValue != usContextId) continue;
    T_Qor_SessionEvent event{};
    event.iSlot = 8;
    event.uiValue = hInfo->pBearerEntries[i].ucMediaIndex;
    if (QorSessionNotify(&h, &event) == e_Qor_Status_EndedLifetime) return;
  }
}

// 580 is SIP's Precondition Failure. iKind selects which pending request of the peer is answered.
T_Qor_Status Refuse580(T_Qor_HSession h, T_Qor_Int32 iKind) {
  return Qor_SessionManagerSendFinalResponse(h, iKind, 580, 0);
}

bool Ending(T_Qor_HSession h) {
  return h->eState == e_Qor_SessionState_Disconnecting || h->eState == e_Qor_SessionState_Disconnected;
}

}  // namespace

// The result starts as met and one unmet line clears it, so an SDP without active media counts as
// met. When the media count cannot be read, *pbMet is still 1, so callers must check the status
// first.
T_Qor_Status Qor_SessionManagerArePreconditionsMet(T_Qor_SdpContext hSdp, T_Qor_Bool bLocal,
                                                   T_Qor_Bool* pbMet) {
  *pbMet = 1;
  T_Qor_UInt8 ucCount = 0;
  const T_Qor_Status status = bLocal ? Qor_SdpProvider_GetMediaCount(hSdp, &ucCount)
                                     : Qor_SdpProvider_GetRemoteMediaCount(hSdp, &ucCount);
  if (Qor_IsFailure(status)) return status;
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    T_Qor_UInt16 usPort = 0;
    if (bLocal) Qor_SdpProvider_GetMediaPort(hSdp, i, &usPort);
    else Qor_SdpProvider_GetRemoteMediaPort(hSdp, i, &usPort);
    // Port 0 marks a refused or disabled media line in SDP, which needs no resources and must not
    // hold up the session.
    if (usPort == 0) continue;
    T_Qor_Bool bMet = 1;
    const T_Qor_Status s = bLocal ? Qor_SdpProvider_ArePreconditionsMet(hSdp, i, &bMet)
                                  : Qor_SdpProvider_AreRemotePreconditionsMet(hSdp, i, &bMet);
    if (Qor_StatusCode(s) == e_Qor_Status_NotFound) bMet = 1;  // no precondition lines
    if (!bMet) {
      *pbMet = 0;
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_Success;
}

// A single line with a non-zero reservation direction makes the media usable: directions 0, 0, 2
// give *pbNone = 0, while an SDP with no lines gives 1. The status is success in every case, so
// the answer is only in *pbNone.
T_Qor_Status Qor_SessionManagerHasNoUsableMedia(T_Qor_Bool* pbNone, T_Qor_SdpContext hSdp) {
  *pbNone = 1;
  T_Qor_UInt8 ucCount = 0;
  Qor_SdpProvider_GetMediaCount(hSdp, &ucCount);
  for (T_Qor_UInt8 i = 0; i < ucCount && *pbNone; ++i) {
    T_Qor_UInt32 eDirection = 0;
    Qor_SdpProvider_GetReservationDirection(hSdp, i, &eDirection);
    if (eDirection != 0) *pbNone = 0;
  }
  return e_Qor_Status_Success;
}

bool QorSessionAnswerUnusable(T_Qor_HSession h) {
  T_Qor_Bool bNone = 0;
  Qor_SessionManagerHasNoUsableMedia(&bNone, h->hCallInfo->hSdp);
  return bNone != 0;
}

T_Qor_Status QorSessionReserve(T_Qor_HSession h, T_Qor_QosResultFunction fnResult, T_Qor_Bool bUpdate) {
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  if (hInfo->hBearer == nullptr) return QOR_SESSION_FAIL(kFnReserve, e_Qor_Status_InvalidHandle);
  // Both fields are set before the request, so a result delivered from inside the call would not
  // have its Reserved state overwritten here. They are rolled back if the request itself fails, as
  // no result is then awaited.
  h->bQosHeld = 1;
  h->eQosState = e_Qor_SessionQos_Requested;
  const T_Qor_Status status =
      bUpdate ? Qor_QosUpdateResources(hInfo->hBearer, hInfo->hSdp, fnResult, h->hMediaAuthorization, h)
              : Qor_QosReserveResources(hInfo->hBearer, hInfo->hSdp, fnResult, h->hMediaAuthorization, h);
  if (Qor_IsFailure(status)) {
    h->bQosHeld = 0;
    h->eQosState = e_Qor_SessionQos_None;
    return QOR_SESSION_FAIL(kFnReserve, status);
  }
  return status;
}

void Qor_SessionManagerOnIncomingReservation(T_Qor_QosSession hBearer, T_Qor_UserData pUser,
                                             const T_Qor_QosMediaResult* pEntries,
                                             T_Qor_UInt8 ucCount, T_Qor_Status usStatus) {
  Result r(hBearer, pUser, pEntries, ucCount, usStatus);
  if (!r.alive) return;
  T_Qor_HSession h = r.h;
  // An answer that arrives while the session is ending is turned into a failure, so it cannot
  // bring the session back to ringing or accepted.
  if (Qor_IsSuccess(r.status) && Ending(h)) r.status = e_Qor_Status_IllegalState;
  if (Qor_IsSuccess(r.status)) QorSessionCleanupFailure(r.Complete(true));
  if (Qor_IsFailure(r.status)) {
    QOR_SESSION_FAIL(kFnResult, r.status);
    QorSessionCleanupFailure(Refuse580(h, e_Qor_SipCallRequest_Invite));
    QorSessionEnd(&h, e_Qor_SessionEnd_None);
    return;
  }
  // In Rel6 mode with the peer's side still unmet, slot 4 is held back and bResourcesNotify is
  // left as the reminder. The other modes report at once.
  if (h->eMode != e_Qor_SessionMode_Rel6 || h->bRemoteQosMet) {
    if (QorSessionNotifySlot(&h, 4) == e_Qor_Status_EndedLifetime) return;
  } else {
    h->bResourcesNotify = 1;
  }
  if (h->eState == e_Qor_SessionState_Connected) {
    QorSessionNotifySlot(&h, 7);
  } else if (!h->bRemoteQosMet || h->bUpdateAfterPrack) {
    QorSessionSetState(h, e_Qor_SessionState_Proceeding);
  } else if (h->hCallInfo->bAutoAnswer) {
    // The state moves to LocalAccepted only if the 200 went out.
    if (Qor_IsSuccess(Qor_SessionManagerSendInviteOk(h)))
      QorSessionSetState(h, e_Qor_SessionState_LocalAccepted);
  } else {
    // With an offer still pending, slot 6 is skipped but the ringing response is still sent.
    if (!h->bOfferPending && QorSessionNotifySlot(&h, 6) == e_Qor_Status_EndedLifetime) return;
    QorSessionCleanupFailure(Qor_SessionManagerSendRinging(h));
  }
}

void Qor_SessionManagerOnModifyReservation(T_Qor_QosSession hBearer, T_Qor_UserData pUser,
                                           const T_Qor_QosMediaResult* pEntries,
                                           T_Qor_UInt8 ucCount, T_Qor_Status usStatus) {
  Result r(hBearer, pUser, pEntries, ucCount, usStatus);
  if (!r.alive) return;
  T_Qor_HSession h = r.h;
  if (Qor_IsSuccess(r.status) && Ending(h)) r.status = e_Qor_Status_InvalidHandle;
  if (Qor_IsFailure(r.status)) {
    QOR_SESSION_FAIL(kFnResult, r.status);
    // The refusal has to answer the request that brought the change, either a re-INVITE or an
    // UPDATE.
    QorSessionCleanupFailure(Refuse580(h, h->bRemoteModifyByInvite ? e_Qor_SipCallRequest_Invite
                                                                    : e_Qor_SipCallRequest_Update));
    // A refused re-INVITE is still followed by the peer's ACK, so only the answered flag is set.
    // An UPDATE has no ACK, and the session returns to Connected at once.
    if (h->bRemoteModifyByInvite) h->bModifyAnswered = 1;
    else QorSessionSetState(h, e_Qor_SessionState_Connected);
    QorSessionRestoreAgreed(h);
    return;
  }
  // With bListen false, Complete cannot fail, so its status is not read.
  r.Complete(false);
  if (QorSessionNotifySlot(&h, 4) == e_Qor_Status_EndedLifetime) return;
  // The offered modification goes to the owner now.
  QorSessionNotifyOffered(&h, 0);
}

void Qor_SessionManagerOnInviteReservation(T_Qor_QosSession hBearer, T_Qor_UserData pUser,
                                           const T_Qor_QosMediaResult* pEntries,
                                           T_Qor_UInt8 ucCount, T_Qor_Status usStatus) {
  Result r(hBearer, pUser, pEntries, ucCount, usStatus);
  if (!r.alive) return;
  T_Qor_HSession h = r.h;
  // Unlike the incoming case, a failed listener registration stops the set-up here, before any
  // INVITE has been sent.
  if (Qor_IsSuccess(r.status)) r.status = r.Complete(true);
  T_Qor_HSipMessage hMessage = nullptr;
  if (Qor_IsSuccess(r.status)) r.status = Qor_SipCallGetOutgoingMessage(h->hSipCall, &hMessage);
  if (Qor_IsSuccess(r.status))
    r.status = Qor_SessionManagerDecorateMessage(h, hMessage, 1, 1, e_Qor_SipCallRequest_Invite);
  // Attached after Complete, so the offer carries the updated preconditions and bandwidth limits,
  // and after the decoration, which is called with bFreeBodies set.
  if (Qor_IsSuccess(r.status)) r.status = Qor_SessionManagerAttachLocalSdp(h, hMessage);
  if (Qor_IsSuccess(r.status)) {
    h->bPreconditions = 0;
    h->bLocalQosMet = 1;
    r.status = Qor_SipCallSendRequest(h->hSipCall, e_Qor_SipCallRequest_Invite);
  }
  if (Qor_IsFailure(r.status)) {
    QOR_SESSION_FAIL(kFnResult, r.status);
    // Covers bearers granted in part, and bearers granted in full when a later step such as
    // sending the INVITE failed.
    if (r.reserved) QorSessionReleaseBearers(h);
    h->bQosHeld = 0;
    QorSessionEnd(&h, e_Qor_SessionEnd_NoBearer);
    return;
  }
  h->bOfferPending = 1;
  QorSessionSetState(h, e_Qor_SessionState_Connecting);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Trying);
  if (QorSessionNotifySlot(&h, 15) == e_Qor_Status_EndedLifetime) return;
  // Written only after the notification has shown that the session still lives.
  h->bResourcesNotify = 1;
}

void Qor_SessionManagerOnEarlyReservation(T_Qor_QosSession hBearer, T_Qor_UserData pUser,
                                          const T_Qor_QosMediaResult* pEntries,
                                          T_Qor_UInt8 ucCount, T_Qor_Status usStatus) {
  Result r(hBearer, pUser, pEntries, ucCount, usStatus);
  if (!r.alive) return;
  T_Qor_HSession h = r.h;
  if (Qor_IsSuccess(r.status)) r.status = r.Complete(true);
  if (Qor_IsFailure(r.status)) {
    QOR_SESSION_FAIL(kFnResult, r.status);
    // Once the peer has accepted with a 2xx, CANCEL no longer has any effect; the 2xx must be
    // acknowledged and the dialog ended with BYE. Otherwise the set-up can still be cancelled.
    if (!h->bPreconditions || h->eState == e_Qor_SessionState_RemoteAccepted) {
      QorSessionCleanupFailure(Qor_SessionManagerSendAck(h));
      QorSessionCleanupFailure(Qor_SessionManagerSendBye(h));
    } else {
      QorSessionCancelSetup(h);
    }
    return;
  }
  if (QorSessionNotifySlot(&h, 15) == e_Qor_Status_EndedLifetime) return;
  // When an UPDATE is still to be sent in Rel6 mode, slot 4 is deferred through bResourcesNotify;
  // otherwise it is raised now.
  if (h->eMode == e_Qor_SessionMode_Rel6 && h->bUpdateAfterPrack) h->bResourcesNotify = 1;
  else if (QorSessionNotifySlot(&h, 4) == e_Qor_Status_EndedLifetime) return;
  if (h->bUpdateAfterPrack) {
    QorSessionCleanupFailure(Qor_SessionManagerSendUpdate(h));
    // Cleared even if sending failed, so the UPDATE is tried once.
    h->bUpdateAfterPrack = 0;
    return;
  }
  switch (h->eState) {
    case e_Qor_SessionState_RemoteAccepted:
      // The ACK was held back until the bearers were in place.
      QorSessionCleanupFailure(Qor_SessionManagerSendAck(h));
      return;
    case e_Qor_SessionState_Reserving:
      if (!h->bPreconditions) QorSessionSetState(h, e_Qor_SessionState_Connected);
      if (!h->bPreconditions) QorSessionNotifySlot(&h, 7);
      return;
    default:
      return;
  }
}

void Qor_SessionManagerOnReinviteReservation(T_Qor_QosSession hBearer, T_Qor_UserData pUser,
                                             const T_Qor_QosMediaResult* pEntries,
                                             T_Qor_UInt8 ucCount, T_Qor_Status usStatus) {
  Result r(hBearer, pUser, pEntries, ucCount, usStatus);
  if (!r.alive) return;
  T_Qor_HSession h = r.h;
  if (Qor_IsSuccess(r.status)) r.status = r.Complete(true);
  if (Qor_IsSuccess(r.status)) {
    h->bPreconditions = 0;
    h->bLocalQosMet = 1;
    r.status = Qor_SessionManagerSendReinvite(h, 1);
  }
  if (Qor_IsFailure(r.status)) {
    QOR_SESSION_FAIL(kFnResult, r.status);
    // The owner gets 16 when a media line was refused and NoNetworkResources for every other
    // failure, including a re-INVITE that could not be sent.
    Qor_SessionManagerOnModifyResult(h, r.notGranted ? 16 : e_Qor_Status_NoNetworkResources);
    return;
  }
  QorSessionSetState(h, e_Qor_SessionState_LocalModifying);
  QorSessionNotifySlot(&h, 15);
}

void Qor_SessionManagerOnResponseReservation(T_Qor_QosSession hBearer, T_Qor_UserData pUser,
                                             const T_Qor_QosMediaResult* pEntries,
                                             T_Qor_UInt8 ucCount, T_Qor_Status usStatus) {
  Result r(hBearer, pUser, pEntries, ucCount, usStatus);
  if (!r.alive) return;
  T_Qor_HSession h = r.h;
  // With preconditions in force the change is still open at the peer, so it is withdrawn with
  // CANCEL before the owner is told. Other failures only report the result.
  if (r.notGranted && h->bPreconditions) {
    QorSessionCleanupFailure(Qor_SipCallSendRequest(h->hSipCall, e_Qor_SipCallRequest_Cancel));
    Qor_SessionManagerOnModifyResult(h, 16);
    return;
  }
  if (Qor_IsFailure(r.status)) {
    Qor_SessionManagerOnModifyResult(h, e_Qor_Status_NoNetworkResources);
    return;
  }
  r.Complete(true);
  if (QorSessionNotifySlot(&h, 4) == e_Qor_Status_EndedLifetime) return;
  // Three ways on, tested in this order: an owed UPDATE goes first, a Connected session gets its
  // ACK and the change is complete, and without preconditions a re-INVITE follows unless bIetfMode
  // is set. If none applies, nothing is sent here.
  if (h->bUpdateAfterPrack) {
    QorSessionCleanupFailure(Qor_SessionManagerSendUpdate(h));
    h->bUpdateAfterPrack = 0;
  } else if (h->eState == e_Qor_SessionState_Connected) {
    QorSessionCleanupFailure(Qor_SessionManagerSendAck(h));
    Qor_SessionManagerOnModifyResult(h, e_Qor_Status_Success);
  } else if (!h->bPreconditions) {
    QorSessionSetState(h, e_Qor_SessionState_LocalModifying);
    if (!h->hCallInfo->bIetfMode) QorSessionCleanupFailure(Qor_SessionManagerSendReinvite(h, 1));
  }
}
