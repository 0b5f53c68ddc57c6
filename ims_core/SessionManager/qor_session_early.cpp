// PRACK, UPDATE and ACK from the peer on the answering side: the early
// offer/answer exchange that completes the preconditions, then ringing or
// the automatic answer.
#include "qor_call_info_private.h"
#include "qor_session_private.h"
#include "qor_trace.h"

namespace {

enum : T_Qor_UInt16 { kFnPrack = 130, kFnUpdate = 131, kFnAck = 132 };

// The result is a failure even when the response went out, so a caller can write "return
// Refuse(...)" and its own caller sees the request as not accepted. A failed send goes to
// QorSessionCleanupFailure and does not change that result.
T_Qor_Status Refuse(T_Qor_HSession h, T_Qor_Int32 iKind, T_Qor_UInt16 usCode, T_Qor_UInt16 usWarn) {
  QorSessionCleanupFailure(Qor_SessionManagerSendFinalResponse(h, iKind, usCode, usWarn));
  return e_Qor_Status_UnknownFailure;
}

// Slot 4 fires once for each time bResourcesNotify is set: the flag is cleared before the
// notification, not after, because the session may be gone when the listener returns. On
// EndedLifetime the caller must not touch the session again.
T_Qor_Status NotifyReady(T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  if (!h->bResourcesNotify) return e_Qor_Status_Success;
  h->bResourcesNotify = 0;
  return QorSessionNotifySlot(ph, 4);
}

// The INVITE is answered, or the session rings (and the owner hears of it).
T_Qor_Status AnswerOrRing(T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  if (h->hCallInfo->bAutoAnswer) {
    const T_Qor_Status status = Qor_SessionManagerSendInviteOk(h);
    // The state changes only once the 200 is out; OnAck looks for LocalAccepted to move the
    // session to Connected.
    if (Qor_IsSuccess(status)) QorSessionSetState(h, e_Qor_SessionState_LocalAccepted);
    return status;
  }
  const T_Qor_Status status = Qor_SessionManagerSendRinging(h);
  return Qor_IsSuccess(status) ? QorSessionNotifySlot(ph, 6) : status;
}

}  // namespace

T_Qor_Status Qor_SessionManagerOnPrack(T_Qor_HSipMessage hPrack, T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  T_Qor_UInt32 eReason = 0;
  const T_Qor_Status sdp = Qor_SessionManagerParseRemoteSdp(hPrack, h->hCallInfo->hSdp, &eReason);
  // NotFound means the PRACK has no SDP. That is normal, except when our own offer is still open:
  // then the PRACK had to bring the answer, and it is refused with 400.
  const bool bNoSdp = Qor_StatusCode(sdp) == e_Qor_Status_NotFound;
  if (bNoSdp && h->bOfferPending) {
    Qor_TraceMessageAscii(2, kQorSessionModule, __LINE__, kFnPrack, 12, "PRACK without the answer");
    return Refuse(h, e_Qor_SipCallRequest_Prack, 400, 0);
  }
  if (Qor_StatusCode(sdp) == e_Qor_Status_NotSupported)
    return Refuse(h, e_Qor_SipCallRequest_Prack, 415, 0);
  if (Qor_IsFailure(sdp) && !bNoSdp) return Refuse(h, e_Qor_SipCallRequest_Prack, 488, 0);
  T_Qor_Bool bWithSdp = !bNoSdp;
  // With our offer open, the SDP just read was its answer, so the 200 must not carry SDP again.
  // Without it, SDP in the PRACK is a new offer and bWithSdp stays set, so that the 200 answers
  // it.
  if (h->bOfferPending) {
    T_Qor_Bool bFinal = 0;
    Qor_SdpProvider_IsNegotiationFinal(h->hCallInfo->hSdp, &bFinal);
    // AnswerPrack starts a reservation only when this is set, so a negotiation that is not final
    // yet ends there with just the 200.
    h->bReserveQos = bFinal;
    h->bOfferPending = 0;
    bWithSdp = 0;
  }
  const T_Qor_Status status = Qor_SessionManagerDeliverCaptured(ph, hPrack, 2);
  if (status == e_Qor_Status_EndedLifetime) return status;
  return Qor_SessionManagerAnswerPrack(ph, bWithSdp);
}

// Sends the 200 first, then decides whether the INVITE can move on. Success can therefore mean
// "answered and still waiting" as well as "ringing or accepted".
T_Qor_Status Qor_SessionManagerAnswerPrack(T_Qor_HSession* ph, T_Qor_Bool bWithSdp) {
  T_Qor_HSession h = *ph;
  T_Qor_Status status = QorSessionSendOk(h, e_Qor_SipCallRequest_Prack, bWithSdp);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnPrack, status);
  Qor_SessionManagerArePreconditionsMet(h->hCallInfo->hSdp, 0, &h->bRemoteQosMet);
  if (bWithSdp) {
    // A new offer was answered here, so ringing needs both sides' resources and a slot 4
    // notification still owed; without the last, it would ring a second time.
    if (!(h->bRemoteQosMet && h->bLocalQosMet && h->bResourcesNotify)) return e_Qor_Status_Success;
  } else {
    if (!h->bReserveQos) return e_Qor_Status_Success;
    const bool bReady = h->eQosState == e_Qor_SessionQos_Reserved && h->bRemoteQosMet;
    if (h->eState != e_Qor_SessionState_Accepting && !bReady) {
      // A reservation was started already but the peer's side is not met: nothing to do until the
      // peer reports it, for example in an UPDATE.
      if (!h->bRemoteQosMet && h->eQosState != e_Qor_SessionQos_None) return e_Qor_Status_Success;
      if (h->eQosState == e_Qor_SessionQos_None) {
        status = QorSessionReserve(h, Qor_SessionManagerOnIncomingReservation, 0);
        if (Qor_IsFailure(status)) return status;
      }
      // With bOfferPending set again, the next PRACK or ACK is read as carrying the peer's answer.
      if (!h->bLocalQosMet && h->bRemoteQosMet) h->bAnswerPending = h->bOfferPending = 1;
      return e_Qor_Status_Success;
    }
  }
  if (h->eState == e_Qor_SessionState_Accepting) return NotifyReady(ph);
  // Only the end of the session stops the set-up here; another failure of the listener does not
  // hold back the answer.
  if (NotifyReady(ph) == e_Qor_Status_EndedLifetime) return e_Qor_Status_EndedLifetime;
  return AnswerOrRing(ph);
}

T_Qor_Status Qor_SessionManagerOnEarlyUpdate(T_Qor_HSipMessage hUpdate, T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  T_Qor_UInt32 eReason = 0;
  const T_Qor_Status sdp = Qor_SessionManagerParseRemoteSdp(hUpdate, h->hCallInfo->hSdp, &eReason);
  if (Qor_IsSuccess(sdp)) {
    // Tells AnswerUpdate to put our SDP answer in the 200.
    h->bAnswerPending = 1;
    Qor_SessionManagerArePreconditionsMet(h->hCallInfo->hSdp, 0, &h->bRemoteQosMet);
  } else if (Qor_StatusCode(sdp) != e_Qor_Status_NotFound) {
    // Two requests are open, so two refusals follow: 415 or 488 for the UPDATE, then 580 for the
    // INVITE that waits on it. A refused first INVITE leaves the session Disconnected, a refused
    // re-INVITE leaves the earlier call Connected.
    QorSessionSetState(h, h->bInitialTransaction ? e_Qor_SessionState_Disconnected
                                                 : e_Qor_SessionState_Connected);
    const bool bLanguage = Qor_StatusCode(sdp) == e_Qor_Status_NotSupported;
    Refuse(h, e_Qor_SipCallRequest_Update, bLanguage ? 415 : 488, bLanguage ? 0 : 307);
    return Refuse(h, e_Qor_SipCallRequest_Invite, 580, 0);
  }
  T_Qor_Status status = Qor_SessionManagerDeliverCaptured(ph, hUpdate, 2);
  if (status == e_Qor_Status_EndedLifetime) return status;
  status = Qor_SessionManagerAnswerUpdate(ph);
  if (status == e_Qor_Status_EndedLifetime) return status;
  // Covers the paths on which AnswerUpdate returned before its own notification; after one, the
  // flag is clear and this does nothing.
  return NotifyReady(ph);
}

T_Qor_Status Qor_SessionManagerAnswerUpdate(T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  const bool bSdp = h->bAnswerPending != 0;
  T_Qor_Status status = QorSessionSendOk(h, e_Qor_SipCallRequest_Update, bSdp);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnUpdate, status);
  // Cleared only after a successful send, so the answer still counts as owed when the 200 failed.
  if (bSdp) h->bAnswerPending = 0;
  h->bUpdateAfterPrack = 0;
  // The UPDATE completed the preconditions of a pending INVITE: the first
  // one, or a re-INVITE that adds media and waits for its answer.
  if (h->eQosState != e_Qor_SessionQos_Reserved || !h->bRemoteModifyByInvite ||
      (h->eState >= e_Qor_SessionState_Connected && !QorSessionReinviteOpen(h)))
    return status;
  if (NotifyReady(ph) == e_Qor_Status_EndedLifetime) return e_Qor_Status_EndedLifetime;
  if (h->bInitialTransaction) return AnswerOrRing(ph);
  status = Qor_SessionManagerSendInviteOk(h);
  if (Qor_IsSuccess(status)) h->bModifyAnswered = 1;
  return status;
}

// An ACK has three meanings here: it closes a re-INVITE, confirms an answer we gave, or carries
// the answer to the offer in our 200.
T_Qor_Status Qor_SessionManagerOnAck(T_Qor_HSipMessage hAck, T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  if (!h->bInitialTransaction) {
    if (h->eState != e_Qor_SessionState_RemoteModifying) return e_Qor_Status_Success;
    Qor_SessionManagerOnModifyResult(h, e_Qor_Status_Success);
    h->bModifyAnswered = 0;
    return e_Qor_Status_Success;
  }
  if (!h->bOfferPending) {
    // The answer is confirmed: no need to wait out the accept delay (a
    // re-INVITE may follow the ACK at once).
    if (h->eState != e_Qor_SessionState_Accepting && h->eState != e_Qor_SessionState_LocalAccepted) {
      QorSessionModifyAfterAck(h);
      return e_Qor_Status_Success;
    }
    Qor_TimerStop(h->hTimer);
    QorSessionSetState(h, e_Qor_SessionState_Connected);
    return QorSessionNotifySlot(ph, 7);
  }
  T_Qor_UInt32 eReason = 0;
  T_Qor_Status status = Qor_SessionManagerParseRemoteSdp(hAck, h->hCallInfo->hSdp, &eReason);
  // The ACK was the answer's last chance (RFC 3264 4): one that refuses
  // every line leaves nothing to talk over.
  if (Qor_IsSuccess(status) && QorSessionAnswerUnusable(h)) status = e_Qor_Status_NotSupported;
  if (Qor_IsSuccess(status) && h->eMode != e_Qor_SessionMode_Ietf) {
    h->bOfferPending = 0;
    QorSessionModifyAfterAck(h);
    return status;
  }
  if (Qor_IsSuccess(status)) {
    h->bReserveQos = 1;
    // Reservation starts only now because the media were unknown until this answer. If the local
    // side is met at once the session is Connected; otherwise its state stays as it is here.
    status = QorSessionReserve(h, Qor_SessionManagerOnIncomingReservation, 0);
    h->bOfferPending = 0;
    if (Qor_IsSuccess(status) && h->bLocalQosMet) QorSessionSetState(h, e_Qor_SessionState_Connected);
  }
  if (Qor_IsFailure(status)) {
    // Our 200 is acknowledged, so the dialog stands whatever state the
    // set-up reached: only a BYE ends it (a 603 has nothing left to answer).
    QorSessionCleanupFailure(Qor_SessionManagerSendBye(h));
    QorSessionEnd(ph, e_Qor_SessionEnd_Local);
  }
  return status;
}
