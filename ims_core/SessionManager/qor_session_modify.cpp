// Modification of an established session: a local re-INVITE (also the
// session refresh) with its answers, a re-INVITE or UPDATE from the peer
// with the owner's decision about it, and the common end of both.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_session_media.h"
#include "qor_session_private.h"
#include "qor_trace.h"

namespace {

// Renegotiates the media of a running call by offer and answer, keeping the last agreed SDP as a
// saved state to fall back on. Going out, a change passes the state check, waits for an
// outstanding ACK, is resolved and sent, and its responses decide between ACK, reservation and
// failure. Coming in, an offer is compared with the saved state: one that changes nothing is
// answered at once, another waits for resources and the owner's decisions. Both directions work on
// the one SDP context of the call and steer by flags in the session, so saving, parsing, comparing
// and restoring must keep their order.
enum : T_Qor_UInt16 { kFnModify = 90, kFnRemote = 91, kFnDecide = 92, kFnAnswer = 93 };

// Parses into the SDP context the call is using, so a caller that drops the message has to restore
// the saved state. NotFound stands for a message without SDP, which is often legitimate, unlike
// other failures.
T_Qor_Status ParseSdp(T_Qor_HSession h, T_Qor_HSipMessage hMessage, T_Qor_UInt32* peReason) {
  return Qor_SessionManagerParseRemoteSdp(hMessage, h->hCallInfo->hSdp, peReason);
}

// One decision per listed media of the offer, accept preset.
T_Qor_Status StoreDecisions(T_Qor_HSession h, const T_Qor_UInt8* pIndexes,
                            const T_Qor_UInt16* pMarks, T_Qor_UInt8 ucCount) {
  QorSessionFreeDecisions(h);
  if (ucCount == 0) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SessionMediaDecision*) * ucCount, &h->ppMediaDecisions);
  for (T_Qor_UInt8 i = 0; Qor_IsSuccess(status) && i < ucCount; ++i) {
    status = Qor_AllocT(sizeof(T_Qor_SessionMediaDecision), &h->ppMediaDecisions[i]);
    if (Qor_IsSuccess(status)) {
      *h->ppMediaDecisions[i] = {pIndexes[i], pMarks[i], 1};
      // The count grows only after an entry exists. If the third of three allocations fails, it
      // stands at 2 and QorSessionFreeDecisions touches just those two.
      h->ucMediaDecisionCount = static_cast<T_Qor_UInt8>(i + 1);
    }
  }
  return status;
}

// Started with delay 0 by Qor_SessionManagerAnswerModification after an UPDATE is answered with
// resources reserved. An UPDATE has no ACK to wait for, so this timer brings the modification to
// its successful end.
void OnModifyTimer(T_Qor_UserData pSession, T_Qor_Status) {
  auto h = static_cast<T_Qor_HSession>(pSession);
  QorSessionGuard guard(h);
  if (Qor_IsSuccess(guard.Status())) Qor_SessionManagerOnModifyResult(h, e_Qor_Status_Success);
}

// A refused remote modification is told the owner later, from the timer worker.
void OnRefusalReport(T_Qor_UserData pSession, T_Qor_Status) {
  auto h = static_cast<T_Qor_HSession>(pSession);
  QorSessionGuard guard(h);
  if (Qor_IsFailure(guard.Status())) return;
  T_Qor_SessionEvent event{};
  // Slot 10 also carries the results of Qor_SessionManagerOnModifyResult, so the owner sees a
  // refusal as a failed modification, with the same 606 that went to the peer.
  event.iSlot = 10;
  event.usResult = e_Qor_Status_UnknownFailure;
  event.usStatusCode = 606;
  QorSessionNotify(&h, &event);
}

// The session is Connected once the accept delay ran out, but the peer may
// not have acknowledged our 2xx yet, and no INVITE may go before that ACK.
bool AwaitingAck(T_Qor_HSession h) {
  T_Qor_Int32 iCallState = 0;
  // A failed query counts as no ACK outstanding, and the modification then goes ahead at once.
  return Qor_IsSuccess(Qor_SipCallGetState(h->hSipCall, &iCallState)) &&
         iCallState == e_Qor_SipCallState_Answered;
}

// Answers without asking the owner. bModifyPending makes Qor_SessionManagerOnModifyResult skip its
// report, and until it is cleared there a local Qor_SessionManagerModify fails with IllegalState.
T_Qor_Status AnswerAtOnce(T_Qor_HSession h) {
  h->bModifyPending = 1;
  return Qor_SessionManagerAnswerModification(h);
}

}  // namespace

// Entries go before the array through which they are reached. The zeroed count keeps a repeated
// call from walking entries already freed.
void QorSessionFreeDecisions(T_Qor_HSession h) {
  for (T_Qor_UInt8 i = 0; i < h->ucMediaDecisionCount; ++i) Qor_Free(&h->ppMediaDecisions[i]);
  Qor_Free(&h->ppMediaDecisions);
  h->ucMediaDecisionCount = 0;
}

// The event carries a temporary flat copy that is freed as soon as QorSessionNotify returns, so a
// receiver must copy what it wants to keep. If the copy cannot be allocated, the event still goes
// out, with count 0.
T_Qor_Status QorSessionNotifyOffered(T_Qor_HSession* ph, T_Qor_UInt8 bGroupsChanged) {
  T_Qor_HSession h = *ph;
  T_Qor_SessionEvent event{};
  event.iSlot = 9;
  event.bFlag2 = bGroupsChanged;
  event.pDecisions = QorSessionFlatDecisions(h);
  event.ucCount = event.pDecisions != nullptr ? h->ucMediaDecisionCount : 0;
  T_Qor_SessionMediaDecision* pDecisions = event.pDecisions;
  const T_Qor_Status status = QorSessionNotify(ph, &event);
  Qor_Free(&pDecisions);
  return status;
}

// The caller owns the returned array and frees it. Null means either no decisions or a failed
// allocation, so the stored count may only be used beside a non-null result.
T_Qor_SessionMediaDecision* QorSessionFlatDecisions(T_Qor_HSession h) {
  T_Qor_SessionMediaDecision* p = nullptr;
  if (h->ucMediaDecisionCount == 0 ||
      Qor_IsFailure(Qor_AllocT(sizeof *p * h->ucMediaDecisionCount, &p)))
    return nullptr;
  for (T_Qor_UInt8 i = 0; i < h->ucMediaDecisionCount; ++i) p[i] = *h->ppMediaDecisions[i];
  return p;
}

// The SDP is restored first because the media entries are then synced to it; the other way round
// they would still follow the abandoned offer.
void QorSessionRestoreAgreed(T_Qor_HSession h) {
  QorSessionCleanupFailure(Qor_SdpProvider_RestoreState(h->hCallInfo->hSdp));
  QorSessionCleanupFailure(Qor_SessionManagerSyncMediaEntries(h->hCallInfo, 1));
}

void QorSessionReleaseBearers(T_Qor_HSession h) {
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  if (hInfo != nullptr && hInfo->hBearer != nullptr) {
    // The listener is removed first, so this session no longer listens when the resources are
    // released. Id 0 means none is registered, and resetting it keeps a second call from removing
    // it again.
    if (hInfo->usBearerListenerId != 0)
      QorSessionCleanupFailure(Qor_QosRemoveListener(hInfo->hBearer, hInfo->usBearerListenerId));
    hInfo->usBearerListenerId = 0;
    QorSessionCleanupFailure(Qor_QosReleaseResources(hInfo->hBearer));
  }
  h->bQosHeld = 0;
}

// Starts a local modification, allowed only in Connected with no other one pending or queued.
// Success means it was started or queued, not that the peer agreed; the outcome comes later as an
// event.
T_Qor_Status Qor_SessionManagerModify(T_Qor_HSession hSession) {
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return QOR_SESSION_FAIL(kFnModify, guard.Status());
  T_Qor_HSession h = hSession;
  if (h->bModifyPending || h->bModifyAfterAck || h->eState != e_Qor_SessionState_Connected)
    return QOR_SESSION_FAIL(kFnModify, e_Qor_Status_IllegalState);
  // The change goes when the ACK arrives; its outcome is told as any other's.
  if (AwaitingAck(h)) {
    h->bModifyAfterAck = 1;
    return e_Qor_Status_Success;
  }
  return QorSessionResolveThen(h, Qor_SessionManagerSendModification, 0);
}

// The flag is cleared first, so one queued request is sent at most once. The caller of
// Qor_SessionManagerModify has already been given success, so a failure here can only reach the
// owner as a modification result.
void QorSessionModifyAfterAck(T_Qor_HSession h) {
  if (!h->bModifyAfterAck) return;
  h->bModifyAfterAck = 0;
  if (h->eState != e_Qor_SessionState_Connected) return;  // ending: the owner hears that
  if (Qor_IsFailure(QorSessionResolveThen(h, Qor_SessionManagerSendModification, 0)))
    Qor_SessionManagerOnModifyResult(h, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_SessionManagerSendModification(T_Qor_HSession h) {
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  // We make the offer now, though an earlier remote modification may have left the context in the
  // answerer's role.
  T_Qor_Status status = Qor_SdpProvider_SetAnswerer(hSdp, 0);
  if (Qor_IsSuccess(status) && h->eMode != e_Qor_SessionMode_Rel5) {
    status = Qor_SessionManagerCheckBearers(h);
  } else if (Qor_IsSuccess(status)) {
    // In Rel5 mode the bearers are not checked; the QoS state is derived from the local
    // preconditions in the SDP alone.
    Qor_SessionManagerArePreconditionsMet(hSdp, 1, &h->bLocalQosMet);
    if (!h->bLocalQosMet) h->bQosHeld = 0;
    h->eQosState = h->bLocalQosMet ? e_Qor_SessionQos_Reserved : e_Qor_SessionQos_None;
  }
  h->bInitialTransaction = 0;
  if (Qor_IsSuccess(status)) {
    // Only Ietf mode without reserved resources holds the re-INVITE back and reserves first. The
    // other modes send at once, whatever the QoS state, and enter LocalModifying.
    if (h->eMode != e_Qor_SessionMode_Ietf || h->eQosState == e_Qor_SessionQos_Reserved) {
      status = Qor_SessionManagerSendReinvite(h, 1);
      if (Qor_IsSuccess(status)) QorSessionSetState(h, e_Qor_SessionState_LocalModifying);
    } else {
      status = QorSessionReserve(h, Qor_SessionManagerOnReinviteReservation, 1);
    }
  }
  if (Qor_IsFailure(status)) {
    // Undoes the preparation: the flag cleared above is set again and the SDP and media return to
    // what was agreed, so the session can go on unchanged.
    h->bInitialTransaction = 1;
    QorSessionRestoreAgreed(h);
    return QOR_SESSION_FAIL(kFnModify, status);
  }
  return status;
}

// Ends a modification of either direction. The session is Connected again in both outcomes;
// success reports the changed media, while failure first brings back the agreed SDP.
void Qor_SessionManagerOnModifyResult(T_Qor_HSession h, T_Qor_Status iResult) {
  QorSessionSetState(h, e_Qor_SessionState_Connected);
  h->bRemoteModifyByInvite = 0;
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  T_Qor_SessionEvent event{};
  event.iSlot = 10;
  event.usResult = iResult;
  T_Qor_UInt8* pIndexes = nullptr;
  T_Qor_UInt16* pMarks = nullptr;
  T_Qor_SessionMediaDecision* pDecisions = nullptr;
  if (iResult == e_Qor_Status_Success) {
    T_Qor_UInt8 ucCount = 0;
    Qor_SdpProvider_GetMediaCount(hSdp, &ucCount);
    h->ucMediaResolved = ucCount;
    T_Qor_Bool bUnused = 0, bGroups = 0;
    ucCount = 0;
    // Compares with the state saved before this modification, so it has to run before SaveState
    // below makes the new SDP the agreed one. If the decision array cannot be allocated, success
    // is still reported, without the media list.
    Qor_SdpProvider_CompareSavedRemoteMedia(hSdp, &bUnused, &bGroups, &ucCount, &pIndexes, &pMarks);
    if (ucCount != 0 && Qor_IsSuccess(Qor_AllocT(sizeof *pDecisions * ucCount, &pDecisions))) {
      for (T_Qor_UInt8 i = 0; i < ucCount; ++i) pDecisions[i] = {pIndexes[i], pMarks[i], 1};
      event.pDecisions = pDecisions;
      event.ucCount = ucCount;
    }
    event.usStatusCode = 200;
  } else {
    QorSessionRestoreAgreed(h);
    // For result 16 the event keeps status code 0 and no reason; other failures carry those of the
    // final response.
    if (iResult != 16) {
      event.usStatusCode = h->hCallInfo->usFinalStatus;
      event.hReason = h->hCallInfo->hFinalReason;
    }
  }
  const bool bReport = !h->bModifyPending;
  // Cleared before the owner is notified, so that the finished modification does not make a new
  // Qor_SessionManagerModify fail.
  h->bModifyPending = 0;
  T_Qor_HSession hNotified = h;
  T_Qor_Status status = e_Qor_Status_Success;
  if (bReport) status = QorSessionNotify(&hNotified, &event);
  // After EndedLifetime the session and its SDP context must not be touched; the local arrays are
  // freed in either case.
  if (status != e_Qor_Status_EndedLifetime)
    QorSessionCleanupFailure(Qor_SdpProvider_SaveState(hSdp));
  Qor_Free(&pIndexes);
  Qor_Free(&pMarks);
  Qor_Free(&pDecisions);
}

// True while a re-INVITE from the peer still lacks its final response. Reserving counts too,
// because Qor_SessionManagerAnswerModification moves there when local resources are missing.
bool QorSessionReinviteOpen(T_Qor_HSession h) {
  return h->bRemoteModifyByInvite && !h->bInitialTransaction && !h->bModifyAnswered &&
         (h->eState == e_Qor_SessionState_RemoteModifying ||
          h->eState == e_Qor_SessionState_Reserving);
}

T_Qor_Status QorSessionOnModifyResponse(T_Qor_HSession* ph, T_Qor_Int32 iKind,
                                        T_Qor_HSipMessage hResponse) {
  T_Qor_HSession h = *ph;
  T_Qor_UInt16 usCode = 0;
  Qor_SipMessageGetStatusCode(hResponse, &usCode);
  T_Qor_UInt32 eReason = 0;
  if (iKind != e_Qor_SipCallRequest_Invite) {
    // PRACK and UPDATE of a modification: a broken answer cancels it.
    const T_Qor_Status sdp = ParseSdp(h, hResponse, &eReason);
    // Missing SDP is an error only in a PRACK answer while our offer is open. An UPDATE answer may
    // lack it, but SDP that cannot be used cancels the re-INVITE for both.
    if ((Qor_StatusCode(sdp) == e_Qor_Status_NotFound && h->bOfferPending &&
         iKind == e_Qor_SipCallRequest_Prack) ||
        (Qor_IsFailure(sdp) && Qor_StatusCode(sdp) != e_Qor_Status_NotFound)) {
      QorSessionCleanupFailure(Qor_SipCallSendRequest(h->hSipCall, e_Qor_SipCallRequest_Cancel));
      return e_Qor_Status_UnknownFailure;
    }
    // Its answer settles our offer: the final response may come without one.
    if (Qor_IsSuccess(sdp)) h->bOfferPending = 0;
    const T_Qor_Status status = Qor_SessionManagerDeliverCaptured(ph, hResponse, 2);
    if (status == e_Qor_Status_EndedLifetime || iKind != e_Qor_SipCallRequest_Prack) return status;
    // The peer answers our re-INVITE once it hears our resources are in
    // place: with them reserved the UPDATE goes now, else when they are.
    if (h->bLocalQosMet && h->eQosState == e_Qor_SessionQos_Reserved) {
      h->bUpdateAfterPrack = 0;
      return Qor_SessionManagerSendUpdate(h);
    }
    h->bUpdateAfterPrack = 1;
    return status;
  }
  QorSessionStoreFinal(h, hResponse);
  if (usCode < 200 || usCode >= 300) {
    Qor_SessionManagerOnModifyResult(h, e_Qor_Status_UnknownFailure);
    if ((usCode == 481 || usCode == 408) && Qor_IsSuccess(Qor_SessionManagerIsSessionAlive(h))) {
      Qor_SessionManagerDisconnect(h);
      QorSessionEnd(ph, e_Qor_SessionEnd_TransportError);
    }
    return e_Qor_Status_Success;
  }
  const T_Qor_Status sdp = ParseSdp(h, hResponse, &eReason);
  // SIP requires an ACK for a 2xx even when its content is useless, so ACK goes before BYE. If the
  // offer was settled earlier by PRACK or UPDATE, bOfferPending is 0 and a 2xx without SDP passes.
  if (Qor_IsFailure(sdp) && h->bOfferPending) {
    QorSessionCleanupFailure(Qor_SessionManagerSendAck(h));
    QorSessionCleanupFailure(Qor_SessionManagerSendBye(h));
    Qor_SessionManagerOnModifyResult(h, e_Qor_Status_UnknownFailure);
    return e_Qor_Status_UnknownFailure;
  }
  h->bOfferPending = 0;
  T_Qor_Status status = Qor_SessionManagerDeliverCaptured(ph, hResponse, 2);
  if (status == e_Qor_Status_EndedLifetime) return status;
  // Resources are ready, or no preconditions apply and the local side is met: the 2xx can be
  // acknowledged and the modification finished now.
  if (h->eQosState == e_Qor_SessionQos_Reserved || (!h->bPreconditions && h->bLocalQosMet)) {
    if (h->bResourcesNotify) {
      // Cleared before the call, so the owner hears of the resources once.
      h->bResourcesNotify = 0;
      if (QorSessionNotifySlot(ph, 4) == e_Qor_Status_EndedLifetime) return e_Qor_Status_EndedLifetime;
    }
    status = Qor_SessionManagerSendAck(h);
    Qor_SessionManagerOnModifyResult(h, e_Qor_Status_Success);
    return status;
  }
  // Only bPreconditions can lead here, since bLocalQosMet without it took the branch above. No ACK
  // is sent on this path, and a reservation is started only from None, so one already under way is
  // not started twice.
  if (h->bPreconditions || h->bLocalQosMet) {
    QorSessionSetState(h, e_Qor_SessionState_Connected);
    if (h->eQosState == e_Qor_SessionQos_None)
      status = QorSessionReserve(h, Qor_SessionManagerOnResponseReservation, 1);
    return status;
  }
  status = Qor_SessionManagerSendAck(h);
  QorSessionSetState(h, e_Qor_SessionState_Reserving);
  return status;
}

// The caller must have set bRemoteModifyByInvite to match the request, since it selects the
// transaction that is answered here and later.
T_Qor_Status Qor_SessionManagerOnRemoteModify(T_Qor_HSession* ph, T_Qor_HSipMessage hRequest) {
  T_Qor_HSession h = *ph;
  const T_Qor_Int32 iKind =
      h->bRemoteModifyByInvite ? e_Qor_SipCallRequest_Invite : e_Qor_SipCallRequest_Update;
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  QorSessionCleanupFailure(Qor_SdpProvider_SetAnswerer(hSdp, 1));
  QorSessionFreeDecisions(h);
  // Must come before parsing: both the restore after bad SDP and the comparison that finds the
  // changed media rely on this saved state.
  QorSessionCleanupFailure(Qor_SdpProvider_SaveState(hSdp));
  T_Qor_UInt32 eReason = 0;
  const T_Qor_Status sdp = ParseSdp(h, hRequest, &eReason);
  if (Qor_IsFailure(sdp) && Qor_StatusCode(sdp) != e_Qor_Status_NotFound) {
    // Nothing is lost: the agreed SDP and media stay.
    QorSessionCleanupFailure(Qor_SdpProvider_RestoreState(hSdp));
    const T_Qor_UInt16 usCode = Qor_StatusCode(sdp) == e_Qor_Status_NotSupported ? 415 : 488;
    return Qor_SessionManagerSendFinalResponse(h, iKind, usCode, 0);
  }
  // Set only after the SDP was accepted, so an offer refused with 415 or 488 leaves the session
  // state as it was.
  QorSessionSetState(h, e_Qor_SessionState_RemoteModifying);
  h->bInitialTransaction = 0;
  h->bModifyAnswered = 0;
  if (Qor_StatusCode(sdp) == e_Qor_Status_NotFound) {
    // This 0 lasts only for an UPDATE; for a re-INVITE Qor_SessionManagerAnswerModification sets
    // the flag to 1 again.
    h->bAnswerPending = 0;
    return AnswerAtOnce(h);
  }
  QorSessionCleanupFailure(Qor_SessionManagerSyncMediaEntries(h->hCallInfo, 0));
  Qor_SessionManagerArePreconditionsMet(hSdp, 0, &h->bRemoteQosMet);
  T_Qor_Bool bUnused = 0, bGroups = 0;
  T_Qor_UInt8 ucCount = 0;
  T_Qor_UInt8* pIndexes = nullptr;
  T_Qor_UInt16* pMarks = nullptr;
  Qor_SdpProvider_CompareSavedRemoteMedia(hSdp, &bUnused, &bGroups, &ucCount, &pIndexes, &pMarks);
  T_Qor_Status status = StoreDecisions(h, pIndexes, pMarks, ucCount);
  Qor_Free(&pIndexes);
  Qor_Free(&pMarks);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnRemote, status);
  // A pure refresh has no changed media and unchanged groups, and the owner is not asked. With
  // ucCount 0 but bGroups 1 it is asked, with an empty list.
  if (ucCount == 0 && !bGroups) {
    h->bAnswerPending = 1;
    return AnswerAtOnce(h);
  }
  status = Qor_SessionManagerCheckBearers(h);
  Qor_SessionManagerArePreconditionsMet(hSdp, 1, &h->bLocalQosMet);
  // The owner is asked only once resources are reserved; otherwise
  // Qor_SessionManagerOnModifyReservation takes over when the reservation reports.
  if (h->eQosState == e_Qor_SessionQos_Reserved) return QorSessionNotifyOffered(ph, bGroups);
  return QorSessionReserve(h, Qor_SessionManagerOnModifyReservation, 1);
}

// Takes the owner's decisions on an offer, valid only in RemoteModifying. The list stays the
// caller's and must not be the session's own stored one, which is freed before the list is read.
T_Qor_Status Qor_SessionManagerAcceptModification(T_Qor_HSession hSession,
                                                  T_Qor_SessionMediaDecision** ppDecisions,
                                                  T_Qor_UInt8 ucCount) {
  if (ucCount != 0 && ppDecisions == nullptr)
    return QOR_SESSION_FAIL(kFnDecide, e_Qor_Status_InvalidHandle);
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return QOR_SESSION_FAIL(kFnDecide, guard.Status());
  T_Qor_HSession h = hSession;
  if (h->eState != e_Qor_SessionState_RemoteModifying)
    return QOR_SESSION_FAIL(kFnDecide, e_Qor_Status_IllegalState);
  QorSessionFreeDecisions(h);
  // An empty list accepts the whole offer. Two entries with bAccept 0 and 0 refuse it with 606,
  // while 1 and 0 answer it with the second media declined. A list of null entries alone is a
  // refusal.
  bool bAnyAccepted = ucCount == 0;
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i)
    if (ppDecisions[i] != nullptr && ppDecisions[i]->bAccept) bAnyAccepted = true;
  const T_Qor_Int32 iKind =
      h->bRemoteModifyByInvite ? e_Qor_SipCallRequest_Invite : e_Qor_SipCallRequest_Update;
  if (!bAnyAccepted) {
    T_Qor_Status status = Qor_SessionManagerSendFinalResponse(h, iKind, 606, 0);
    // A refused UPDATE has no ACK, and the ACK of a refused re-INVITE stays
    // in its transaction: either way the session is Connected again.
    if (h->bRemoteModifyByInvite) h->bModifyAnswered = 1;
    QorSessionSetState(h, e_Qor_SessionState_Connected);
    QorSessionRestoreAgreed(h);
    QorSessionCleanupFailure(Qor_TimerStart(h->hResolveTimer, OnRefusalReport, h, 10));
    return status;
  }
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    if (ppDecisions[i] == nullptr) continue;
    T_Qor_MediaEntry* pEntry = nullptr;
    // An accepted media without an entry is left as it is; the other branch tests bAccept again so
    // that it is not declined by mistake.
    if (ppDecisions[i]->bAccept &&
        Qor_IsSuccess(Qor_SessionManagerGetMediaAt(h->hCallInfo, ppDecisions[i]->ucMediaIndex, &pEntry))) {
      T_Qor_UInt32 eDirection = 0;
      Qor_SdpProvider_GetReservationDirection(hSdp, ppDecisions[i]->ucMediaIndex, &eDirection);
      QorSessionCleanupFailure(Qor_SessionManagerUpdateHoldAddress(pEntry, eDirection));
    } else if (!ppDecisions[i]->bAccept) {
      QorSessionCleanupFailure(
          Qor_SdpProvider_SetMediaDirection(hSdp, ppDecisions[i]->ucMediaIndex, 0));
    }
  }
  return QorSessionResolveThen(h, Qor_SessionManagerAnswerModification, 0);
}

// Answers the peer's request, either after the owner's decision or directly through AnswerAtOnce.
// An UPDATE is answered right away; a re-INVITE may stay open until both sides have their
// resources.
T_Qor_Status Qor_SessionManagerAnswerModification(T_Qor_HSession h) {
  T_Qor_Status status = Qor_SessionManagerCheckBearers(h);
  Qor_SessionManagerArePreconditionsMet(h->hCallInfo->hSdp, 1, &h->bLocalQosMet);
  if (Qor_IsSuccess(status) && h->eQosState != e_Qor_SessionQos_Reserved)
    status = QorSessionReserve(h, Qor_SessionManagerOnResponseReservation, 1);
  h->bReserveQos = 1;
  if (Qor_IsFailure(status)) {
    QorSessionRestoreAgreed(h);
    return QOR_SESSION_FAIL(kFnAnswer, status);
  }
  if (!h->bRemoteModifyByInvite) {
    T_Qor_HSession hAnswered = h;
    status = Qor_SessionManagerAnswerUpdate(&hAnswered);
    if (status == e_Qor_Status_EndedLifetime) return status;
    // If the reservation is still running, no timer is started and the modification stays open
    // after the UPDATE has been answered.
    if (h->eQosState == e_Qor_SessionQos_Reserved) {
      QorSessionCleanupFailure(QorSessionStartTimer(h, OnModifyTimer, 0));
      h->bUpdateAfterPrack = 0;
    }
    return status;
  }
  h->bAnswerPending = 1;
  if (!h->bLocalQosMet) QorSessionSetState(h, e_Qor_SessionState_Reserving);
  // With the peer's resources in place, the 2xx depends on ours. If bLocalQosMet is 0, nothing is
  // sent here, the state is Reserving and QorSessionReinviteOpen stays true.
  if (h->bRemoteQosMet) {
    h->bUpdateAfterPrack = 0;
    if (h->bLocalQosMet && h->eQosState == e_Qor_SessionQos_Reserved) {
      status = Qor_SessionManagerSendInviteOk(h);
      // Set only when the 2xx went out, so after a failed send the re-INVITE still counts as
      // unanswered.
      if (Qor_IsSuccess(status)) h->bModifyAnswered = 1;
    }
    return status;
  }
  // The peer still lacks resources, so it gets a provisional response instead of a 2xx, and the
  // flag records that an UPDATE is to follow.
  h->bUpdateAfterPrack = 1;
  return Qor_SessionManagerSendSessionProgress(h);
}
