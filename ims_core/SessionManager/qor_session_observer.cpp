// The eight handlers with which a session follows its SIP call, and the
// provisional responses to the initial INVITE (180, 181, 183 with PRACK,
// early answers and reservation).
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_session_private.h"
#include "qor_trace.h"

namespace {

// Drives a session from what its SIP call reports: states, responses, requests, timers and
// failures. kQorSessionCallObserver lists the handlers, and each of them goes through an Entry
// that holds the session guard until the handler returns. Both kinds of provisional response meet
// in OnProvisional, which splits by status code and state; a 183 takes the SDP answer, starts the
// reservation and may put a new offer into the PRACK. When a notification returns
// e_Qor_Status_EndedLifetime, the handler has to leave without touching the session again.
enum : T_Qor_UInt16 { kFnObserver = 60, kFnProvisional = 61 };
constexpr T_Qor_UInt16 kForwarding = 181;

// The handler's session, locked, when the call is its own.
struct Entry {
  explicit Entry(T_Qor_UserData pUser, T_Qor_HSipCall hCall, bool bCheckCall)
      : h(static_cast<T_Qor_HSession>(pUser)), guard(h) {
    status = guard.Status();
    // The call is compared only after the guard succeeded, since the comparison reads the session.
    // Refresh, expiry and failure handlers switch this check off.
    if (Qor_IsSuccess(status) && bCheckCall && h->hSipCall != hCall)
      status = e_Qor_Status_InvalidHandle;
  }
  // Members are initialised in the order of declaration, and the guard is built from h, so h must
  // stay declared before it.
  T_Qor_HSession h;
  QorSessionGuard guard;
  T_Qor_Status status;
};

T_Qor_Status ParseSdp(T_Qor_HSession h, T_Qor_HSipMessage hMessage) {
  T_Qor_UInt32 eReason = 0;
  return Qor_SessionManagerParseRemoteSdp(hMessage, h->hCallInfo->hSdp, &eReason);
}

bool HasSdp(T_Qor_HSipMessage hMessage) {
  char* pText = nullptr;
  T_Qor_UInt16 usLength = 0;
  const T_Qor_Status status = Qor_SessionManagerGetSdpBody(hMessage, &pText, &usLength);
  Qor_Free(&pText);
  // Any result other than NotFound counts as SDP being there, so a body that cannot be read is
  // still handed to ParseSdp, where its failure shows.
  return Qor_StatusCode(status) != e_Qor_Status_NotFound;
}

// In "3GPP_REL5" the answer must carry preconditions for the first media that asks for them.
bool AnswerHasPreconditions(T_Qor_HSession h) {
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  T_Qor_UInt8 ucCount = 0;
  Qor_SdpProvider_GetMediaCount(hSdp, &ucCount);
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    T_Qor_UInt32 eDirection = 0;
    Qor_SdpProvider_GetReservationDirection(hSdp, i, &eDirection);
    if (eDirection == 0) continue;
    T_Qor_Bool bMet = 0;
    // Whether the preconditions are met does not matter here; only NotFound means that the answer
    // carried none.
    return Qor_StatusCode(Qor_SdpProvider_AreRemotePreconditionsMet(hSdp, i, &bMet)) !=
           e_Qor_Status_NotFound;
  }
  return false;
}

T_Qor_Status ReserveEarly(T_Qor_HSession h) {
  // A reservation that is running or done is left as it is, so a repeated 183 does not start a
  // second one.
  if (h->eQosState != e_Qor_SessionQos_None) return e_Qor_Status_Success;
  return QorSessionReserve(h, Qor_SessionManagerOnEarlyReservation, 0);
}

// The answer of a 183: verdict, remote preconditions, reservation.
T_Qor_Status TakeEarlyAnswer(T_Qor_HSession h, T_Qor_Bool* pbOfferWithPrack) {
  T_Qor_Bool bFinal = 0;
  Qor_SdpProvider_IsNegotiationFinal(h->hCallInfo->hSdp, &bFinal);
  // A negotiation that is not final needs another round: bFinal 0 leaves bReserveQos at 0 and asks
  // for an offer in the PRACK, while bFinal 1 does the reverse.
  h->bReserveQos = bFinal;
  *pbOfferWithPrack = bFinal ? 0 : 1;
  // The second argument 0 selects the remote side; the INVITE path passes 1 to fill bLocalQosMet.
  Qor_SessionManagerArePreconditionsMet(h->hCallInfo->hSdp, 0, &h->bRemoteQosMet);
  return ReserveEarly(h);
}

T_Qor_Status SendPrackOffer(T_Qor_HSession h, T_Qor_Bool bOffer) {
  const T_Qor_Status status = Qor_SessionManagerSendPrack(h, bOffer);
  // The offer counts as open only when the PRACK that carries it was sent.
  if (Qor_IsSuccess(status)) h->bOfferPending = bOffer;
  return status;
}

T_Qor_Status OnRinging(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse, bool bReliable) {
  T_Qor_HSession h = *ph;
  // The first 180 moves the session to Ringing, so a repeated one stops here and the listeners
  // hear of ringing once.
  if (h->eState != e_Qor_SessionState_Connecting) return e_Qor_Status_Success;
  // Read before slot 5 is notified, because CallSlot derives one of its arguments from
  // eEarlyMedia.
  Qor_SessionManagerReadEarlyMedia(hResponse, h);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Early);
  T_Qor_Status status = Qor_SessionManagerReportRemoteParty(ph, hResponse);
  if (status == e_Qor_Status_EndedLifetime) return status;
  QorSessionSetState(h, e_Qor_SessionState_Ringing);
  status = Qor_SessionManagerDeliverCaptured(ph, hResponse, 5);
  if (status == e_Qor_Status_EndedLifetime || !bReliable) return status;
  const bool bUsable = !HasSdp(hResponse) || Qor_IsSuccess(ParseSdp(h, hResponse));
  // The PRACK goes out even when the SDP was unusable, because a reliable response has to be
  // acknowledged; only then is the session torn down.
  status = Qor_SessionManagerSendPrack(h, 0);
  if (!bUsable) {
    Qor_SessionManagerDisconnect(h);
    QorSessionEnd(ph, e_Qor_SessionEnd_TransportError);
  }
  return status;
}

// 183 of the initial INVITE while Connecting; any failure cancels the set-up.
T_Qor_Status OnProgressConnecting(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse, bool bReliable) {
  T_Qor_HSession h = *ph;
  Qor_SessionManagerReadEarlyMedia(hResponse, h);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Early);
  T_Qor_Status status = Qor_SessionManagerReportRemoteParty(ph, hResponse);
  if (status == e_Qor_Status_EndedLifetime) return status;
  T_Qor_Bool bOffer = 0;
  // A 183 without usable SDP skips this block, and its captured headers are still delivered and a
  // reliable one acknowledged.
  if (Qor_IsSuccess(ParseSdp(h, hResponse))) {
    h->bOfferPending = 0;
    // Release 5 mode cannot go on without preconditions in the answer, so the set-up is cancelled
    // before any listener is asked about the media.
    if (h->eMode == e_Qor_SessionMode_Rel5 && !AnswerHasPreconditions(h)) {
      QorSessionCancelSetup(h);
      return e_Qor_Status_UnknownFailure;
    }
    T_Qor_UInt8 bKeep = 1;
    status = Qor_SessionManagerOfferMediaChange(ph, &bKeep);
    if (status == e_Qor_Status_EndedLifetime) return status;
    // A listener's refusal of the changed media is turned into a failure, which cancels the set-up
    // below.
    if (!bKeep) status = e_Qor_Status_UnknownFailure;
    if (Qor_IsSuccess(status)) status = TakeEarlyAnswer(h, &bOffer);
    if (Qor_IsSuccess(status) && h->bResourcesNotify) {
      // Cleared before the notification, so slot 4 is reported once and nothing has to be written
      // to the session if its lifetime ends in the callback.
      h->bResourcesNotify = 0;
      status = QorSessionNotifySlot(ph, 4);
      if (status == e_Qor_Status_EndedLifetime) return status;
    }
  }
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerDeliverCaptured(ph, hResponse, 2);
  if (status == e_Qor_Status_EndedLifetime) return status;
  if (Qor_IsFailure(status)) {
    QorSessionCancelSetup(h);
    return status;
  }
  if (!bReliable) return status;
  status = SendPrackOffer(h, bOffer);
  // Outside IETF mode, the flag records that an UPDATE is to follow the PRACK.
  if (h->eMode != e_Qor_SessionMode_Ietf) h->bUpdateAfterPrack = 1;
  return status;
}

T_Qor_Status OnProgressLater(T_Qor_HSession* ph, T_Qor_HSipMessage hResponse, bool bReliable) {
  T_Qor_HSession h = *ph;
  T_Qor_Bool bOffer = 0;
  T_Qor_Status status = e_Qor_Status_Success;
  // Unlike in Connecting, SDP that is present but does not parse is a failure here, and it cancels
  // the set-up.
  if (HasSdp(hResponse)) {
    status = ParseSdp(h, hResponse);
    if (Qor_IsSuccess(status)) {
      h->bOfferPending = 0;
      T_Qor_Bool bFinal = 0;
      Qor_SdpProvider_IsNegotiationFinal(h->hCallInfo->hSdp, &bFinal);
      h->bReserveQos = bFinal;
      bOffer = bFinal ? 0 : 1;
      Qor_SessionManagerArePreconditionsMet(h->hCallInfo->hSdp, 0, &h->bRemoteQosMet);
      if (h->eQosState == e_Qor_SessionQos_None)
        status = QorSessionReserve(h, Qor_SessionManagerOnResponseReservation, 0);
    }
  } else if (h->bOfferPending) {
    // An offer is still open and this response brings no answer to it.
    status = e_Qor_Status_UnknownFailure;
  }
  if (Qor_IsFailure(status)) {
    QorSessionCancelSetup(h);
    return status;
  }
  status = Qor_SessionManagerDeliverCaptured(ph, hResponse, 2);
  if (status == e_Qor_Status_EndedLifetime || !bReliable) return status;
  return SendPrackOffer(h, bOffer);
}

T_Qor_Status OnProvisional(T_Qor_UserData pUser, T_Qor_HSipCall hCall, T_Qor_HSipMessage hResponse,
                           bool bReliable) {
  Entry e(pUser, hCall, true);
  if (Qor_IsFailure(e.status)) return e.status;
  T_Qor_UInt16 usCode = 0;
  Qor_SipMessageGetStatusCode(hResponse, &usCode);
  // The steps below receive the handle by address. Giving them a local copy leaves the Entry's own
  // member unchanged.
  T_Qor_HSession h = e.h;
  if (usCode == 180) return OnRinging(&h, hResponse, bReliable);
  if (usCode == 183)
    return h->eState == e_Qor_SessionState_Connecting ? OnProgressConnecting(&h, hResponse, bReliable)
                                                      : OnProgressLater(&h, hResponse, bReliable);
  // 181 and any other progress: early dialog, PRACK when reliable.
  Qor_SessionManagerReadEarlyMedia(hResponse, h);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Early);
  const T_Qor_Status status = bReliable ? Qor_SessionManagerSendPrack(h, 0) : kQorSessionOk;
  // Other codes are done after the PRACK; only a 181 whose PRACK did not fail is reported as
  // forwarding.
  if (usCode != kForwarding || Qor_IsFailure(status)) return status;
  // The callee's side forwards the call: the listeners hear it as a
  // forwarding (slot 14) and read the 181 as the latest response, which
  // the final one replaces.
  QorSessionStoreFinal(h, hResponse);
  return QorSessionNotifySlot(&h, 14);
}

T_Qor_Status OnCallState(T_Qor_UserData pUser, T_Qor_HSipCall hCall, T_Qor_Int32, T_Qor_Int32 iState) {
  Entry e(pUser, hCall, true);
  if (Qor_IsFailure(e.status)) return e.status;
  T_Qor_HSession h = e.h;
  switch (iState) {
    case e_Qor_SipCallState_Calling:
      return Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Trying);
    case e_Qor_SipCallState_Early:
      // The comparison lets this state only raise the dialog; one already at Proceeding or beyond
      // is not set back.
      if (h->eDialogState < e_Qor_SessionDialog_Proceeding)
        return Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Proceeding);
      return e_Qor_Status_Success;
    case e_Qor_SipCallState_CancelReceived:
      return Qor_SessionManagerOnCancel(&h);
    case e_Qor_SipCallState_Established: {
      // Only a session whose remote side has accepted becomes Connected here. In other states the
      // event changes nothing.
      if (h->eState != e_Qor_SessionState_RemoteAccepted) return e_Qor_Status_Success;
      QorSessionSetState(h, e_Qor_SessionState_Connected);
      if (h->bResourcesNotify) {
        h->bResourcesNotify = 0;
        if (QorSessionNotifySlot(&h, 4) == e_Qor_Status_EndedLifetime) return e_Qor_Status_EndedLifetime;
      }
      // The flags come from the list sizes because the items may have been collected earlier with
      // a negative slot, and slot 7 reports them now.
      T_Qor_UInt32 uiHeaders = 0, uiBodies = 0;
      Qor_VectorGetSize(h->hCallInfo->hCapturedHeaders, &uiHeaders);
      Qor_VectorGetSize(h->hCallInfo->hCapturedBodies, &uiBodies);
      T_Qor_SessionEvent event{};
      event.iSlot = 7;
      event.bFlag1 = uiHeaders != 0;
      event.bFlag2 = uiBodies != 0;
      T_Qor_HCallInfo hInfo = h->hCallInfo;
      const T_Qor_Status status = QorSessionNotify(&h, &event);
      if (status == e_Qor_Status_EndedLifetime) return status;
      Qor_SessionManagerClearHeaders(hInfo->hCapturedHeaders);
      Qor_SessionManagerClearBodies(hInfo->hCapturedBodies);
      return status;
    }
    case e_Qor_SipCallState_Terminated:
      // The end is reported once: whoever made the session Disconnected reported it.
      if (h->eState != e_Qor_SessionState_Disconnected) QorSessionEnd(&h, h->eEndReason);
      return e_Qor_Status_Success;
    default:
      return e_Qor_Status_Success;
  }
}

T_Qor_Status OnUnreliable(T_Qor_UserData u, T_Qor_HSipCall c, T_Qor_HSipMessage m) {
  return OnProvisional(u, c, m, false);
}

T_Qor_Status OnReliable(T_Qor_UserData u, T_Qor_HSipCall c, T_Qor_HSipMessage m) {
  return OnProvisional(u, c, m, true);
}

T_Qor_Status OnFinal(T_Qor_UserData pUser, T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                     T_Qor_HSipMessage hResponse) {
  Entry e(pUser, hCall, true);
  if (Qor_IsFailure(e.status)) return e.status;
  T_Qor_HSession h = e.h;
  return QorSessionOnFinalResponse(&h, iKind, hResponse);
}

T_Qor_Status OnRequest(T_Qor_UserData pUser, T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                       T_Qor_HSipMessage hRequest) {
  Entry e(pUser, hCall, true);
  if (Qor_IsFailure(e.status)) return e.status;
  T_Qor_HSession h = e.h;
  switch (iKind) {
    case e_Qor_SipCallRequest_Invite:
      // Records how the change arrived, 1 for INVITE and 0 for UPDATE, and must be set before the
      // request is processed.
      h->bRemoteModifyByInvite = 1;
      return Qor_SessionManagerOnRemoteModify(&h, hRequest);
    case e_Qor_SipCallRequest_Prack:
      return Qor_SessionManagerOnPrack(hRequest, &h);
    case e_Qor_SipCallRequest_Update:
      if (h->eState == e_Qor_SessionState_Connected) {
        h->bRemoteModifyByInvite = 0;
        return Qor_SessionManagerOnRemoteModify(&h, hRequest);
      }
      // An UPDATE before Connected is taken only on the called side, or while a re-INVITE is open.
      // A caller in Connecting without one answers 491.
      if ((h->eState < e_Qor_SessionState_Connected && !h->hCallInfo->bOriginating) ||
          QorSessionReinviteOpen(h))
        return Qor_SessionManagerOnEarlyUpdate(hRequest, &h);
      // An UPDATE we cannot take now is refused rather than left unanswered.
      return Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Update, 491, 0);
    case e_Qor_SipCallRequest_Options:
      return Qor_SessionManagerOnOptions(&h, hRequest);
    case e_Qor_SipCallRequest_Ack:
      return Qor_SessionManagerOnAck(hRequest, &h);
    case e_Qor_SipCallRequest_Bye:
      return Qor_SessionManagerOnBye(&h);
    default:
      return e_Qor_Status_Success;
  }
}

T_Qor_Status OnRefreshDue(T_Qor_UserData pUser, T_Qor_HSipCall hCall) {
  Entry e(pUser, hCall, false);
  if (Qor_IsFailure(e.status)) return e.status;
  // A refresh is sent as a modification, so it gives way to one already under way.
  if (e.h->eState != e_Qor_SessionState_Connected || e.h->bModifyPending) return e_Qor_Status_Success;
  e.h->bModifyPending = 1;  // a refresh reports no slot-10 result
  const T_Qor_Status status = Qor_SessionManagerSendModification(e.h);
  // Taken back on failure, or the next refresh would be skipped as if a modification were still
  // running.
  if (Qor_IsFailure(status)) e.h->bModifyPending = 0;
  return status;
}

// Stores a 408 as the final response although none arrived. The old reason is destroyed first
// because its handle is about to be replaced.
void StoreTimeout(T_Qor_HSession h) {
  h->hCallInfo->usFinalStatus = 408;
  Qor_StringDestroy(&h->hCallInfo->hFinalReason);
  Qor_StringCreateFromAscii("Request Timeout", &h->hCallInfo->hFinalReason);
}

T_Qor_Status OnSessionExpired(T_Qor_UserData pUser, T_Qor_HSipCall hCall) {
  Entry e(pUser, hCall, false);
  if (Qor_IsFailure(e.status)) return e.status;
  T_Qor_HSession h = e.h;
  Qor_SessionManagerDisconnect(h);
  // Stored before the end is reported, so listeners can read the 408 during slot 13.
  StoreTimeout(h);
  QorSessionEnd(&h, e_Qor_SessionEnd_Timeout);
  return e_Qor_Status_Success;
}

T_Qor_Status OnFailure(T_Qor_UserData pUser, T_Qor_HSipCall hCall, T_Qor_Int32 iError,
                       T_Qor_Int32 iKind, T_Qor_UInt8) {
  Entry e(pUser, hCall, false);
  if (Qor_IsFailure(e.status)) return e.status;
  T_Qor_HSession h = e.h;
  switch (iError) {
    case e_Qor_SipCallError_TransTimeout:
      // The session is already being torn down by these requests, so their timeout needs no
      // further action.
      if (iKind == e_Qor_SipCallRequest_Cancel || iKind == e_Qor_SipCallRequest_Bye)
        return e_Qor_Status_Success;
      h->eEndReason = e_Qor_SessionEnd_TransportError;
      if (iKind <= e_Qor_SipCallRequest_Update) {
        StoreTimeout(h);
        // A timed-out INVITE outside the initial transaction ends the session at once. For the
        // other kinds in this range only the reason and the 408 are kept, and OnCallState reports
        // the end when the call terminates.
        if (iKind == e_Qor_SipCallRequest_Invite && !h->bInitialTransaction) {
          Qor_SessionManagerDisconnect(h);
          QorSessionEnd(&h, e_Qor_SessionEnd_TransportError);
        }
        return e_Qor_Status_Success;
      }
      // For the remaining kinds the way out depends on the initial INVITE: CANCEL while its
      // transaction is open, BYE afterwards.
      return h->bInitialTransaction ? Qor_SessionManagerSendCancel(h) : Qor_SessionManagerSendBye(h);
    case e_Qor_SipCallError_ProvisonalTimeout:
    case e_Qor_SipCallError_2xxAckTimeout:
      Qor_SessionManagerDisconnect(h);
      QorSessionEnd(&h, e_Qor_SessionEnd_TransportError);
      return e_Qor_Status_Success;
    case e_Qor_SipCallError_DnsError:
      // Only the reason is stored here; OnCallState passes it on when the call becomes Terminated.
      h->eEndReason = e_Qor_SessionEnd_TransportError;
      return e_Qor_Status_Success;
    default:
      h->eEndReason = e_Qor_SessionEnd_None;
      return e_Qor_Status_Success;
  }
}

}  // namespace

// The entries are matched by position. OnUnreliable and OnReliable share one signature, as do
// OnFinal and OnRequest, and OnRefreshDue and OnSessionExpired, so a swap within a pair would
// compile unnoticed.
const T_Qor_SipCallObserver kQorSessionCallObserver = {
    OnCallState, OnUnreliable, OnReliable, OnFinal, OnRequest, OnRefreshDue, OnSessionExpired,
    OnFailure};

// Callers are already returning their own failure, so the result of the CANCEL is not passed back.
// The session is not marked as ended here.
void QorSessionCancelSetup(T_Qor_HSession h) {
  QorSessionCleanupFailure(Qor_SessionManagerSendCancel(h));
}
