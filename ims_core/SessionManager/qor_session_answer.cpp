// The answering side after a handler took the INVITE: the set-up start, the
// continuation that chooses between reservation, 183, 180 and 200, and the
// peer's CANCEL, BYE and OPTIONS.
#include "qor_call_info_private.h"
#include "qor_session_media.h"
#include "qor_session_private.h"
#include "qor_trace.h"

namespace {

// Answers an incoming call in two stages. The start stores what the INVITE carries and leaves the
// continuation to a resolve step; the continuation picks the response from eMode, bReserveQos and
// the two QoS-met flags. The peer's CANCEL, BYE and OPTIONS act on the same session, and the owner
// hears of progress through numbered slots. A notification can end the session's lifetime, so
// nothing reads the session after one has reported that.
enum : T_Qor_UInt16 { kFnStartIncoming = 110, kFnContinue = 111, kFnPeer = 112 };

T_Qor_Status StartReservation(T_Qor_HSession h) {
  if (h->eQosState == e_Qor_SessionQos_Reserved) return e_Qor_Status_Success;
  return QorSessionReserve(h, Qor_SessionManagerOnIncomingReservation, 0);
}

// Both preconditions met: ready, then 200 at once or ring.
T_Qor_Status AnswerOrRing(T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  h->bResourcesNotify = 0;
  // The owner may end the session inside this call; leaving here keeps the lines below from
  // reading it.
  if (QorSessionNotifySlot(ph, 4) == e_Qor_Status_EndedLifetime) return e_Qor_Status_EndedLifetime;
  if (h->hCallInfo->bAutoAnswer) {
    const T_Qor_Status status = Qor_SessionManagerSendInviteOk(h);
    // The state moves only once the 200 is out, so a failed send leaves it as it was.
    if (Qor_IsSuccess(status)) QorSessionSetState(h, e_Qor_SessionState_LocalAccepted);
    return status;
  }
  const T_Qor_Status status = Qor_SessionManagerSendRinging(h);
  // While bOfferPending is set, the ringing is sent but slot 6 is held back.
  if (Qor_IsFailure(status) || h->bOfferPending) return status;
  return QorSessionNotifySlot(ph, 6);
}

}  // namespace

T_Qor_Status Qor_SessionManagerStartIncoming(T_Qor_HSession* ph, T_Qor_HSipMessage hInvite) {
  T_Qor_HSession h = *ph;
  QorSessionSetState(h, e_Qor_SessionState_Inviting);
  h->bIdentityNotified = 1;
  T_Qor_Status status = Qor_SessionManagerRefreshFromMessage(h, hInvite);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnStartIncoming, status);
  return QorSessionResolveThen(h, Qor_SessionManagerContinueIncoming, 1);
}

T_Qor_Status Qor_SessionManagerContinueIncoming(T_Qor_HSession h) {
  T_Qor_HSession hNotified = h;
  T_Qor_Status status = Qor_SessionManagerCheckBearers(h);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnContinue, status);
  if (!h->bReserveQos) {
    if (h->eMode != e_Qor_SessionMode_Ietf) {
      // Set before the 183 goes out; AnswerOrRing reads it to withhold slot 6.
      h->bOfferPending = 1;
      return Qor_SessionManagerSendSessionProgress(h);
    }
    status = Qor_SessionManagerSendRinging(h);
    if (Qor_IsFailure(status)) QorSessionCleanupFailure(status);  // its outcome does not matter
    return QorSessionNotifySlot(&hNotified, 6);
  }
  status = StartReservation(h);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnContinue, status);
  h->bAnswerPending = 1;
  if (h->bLocalQosMet && h->bRemoteQosMet) {
    h->bUpdateAfterPrack = 0;
    return AnswerOrRing(&hNotified);
  }
  h->bUpdateAfterPrack = h->bRemoteQosMet ? 0 : 1;
  // With local met and remote not, the state is Proceeding and a 183 goes out. With remote met and
  // local not, it is Reserving and nothing is sent yet.
  QorSessionSetState(h, h->bLocalQosMet ? e_Qor_SessionState_Proceeding : e_Qor_SessionState_Reserving);
  if (h->bRemoteQosMet) return e_Qor_Status_Success;  // no response until the resources are there
  return Qor_SessionManagerSendSessionProgress(h);
}

T_Qor_Status Qor_SessionManagerOnCancel(T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  if (h->eState == e_Qor_SessionState_Reserving) QorSessionReleaseBearers(h);
  T_Qor_Status status = e_Qor_Status_Success;
  // A CANCEL of the first INVITE ends the session; one of a later INVITE only drops that change,
  // and the session returns to Connected. Both get a 487.
  if (h->bInitialTransaction) {
    h->eEndReason = e_Qor_SessionEnd_RemoteCancel;
    QorSessionSetState(h, e_Qor_SessionState_Disconnected);
    Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Terminated);
    status = Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Invite, 487, 0);
    // The owner hears of the end at once.
    QorSessionNotifySlot(ph, 13);
    return status;
  }
  QorSessionSetState(h, e_Qor_SessionState_Connected);
  return Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Invite, 487, 0);
}

T_Qor_Status Qor_SessionManagerOnBye(T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  h->eEndReason = e_Qor_SessionEnd_Remote;
  T_Qor_Status status = Qor_SessionManagerSendByeOk(h);
  // Relies on the order of the state enum: a value below Connected may mean an INVITE still
  // waiting for its final response, which the 487 closes.
  if (h->eState < e_Qor_SessionState_Connected) {
    if (h->eState == e_Qor_SessionState_Connecting)
      Qor_TraceMessageAscii(1, kQorSessionModule, __LINE__, kFnPeer, 11,
                            "Incoming BYE received in Connecting State");
    else
      QorSessionCleanupFailure(
          Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Invite, 487, 0));
  }
  // Done before QorSessionEnd, after which the session is no longer touched.
  if (h->bQosHeld) QorSessionReleaseBearers(h);
  QorSessionEnd(ph, e_Qor_SessionEnd_Remote);
  return status;
}

T_Qor_Status Qor_SessionManagerOnOptions(T_Qor_HSession* ph, T_Qor_HSipMessage hRequest) {
  T_Qor_HSipMessage hAnswer = nullptr;
  T_Qor_SessionEvent event{};
  event.iSlot = 11;
  event.hMessage = hRequest;
  event.phAnswer = &hAnswer;
  T_Qor_HSession h = *ph;
  // Fetched before the listener runs, so the steps after it need not go through the session.
  T_Qor_HSipCall hCall = h->hSipCall;
  T_Qor_Status status = QorSessionNotify(ph, &event);
  if (status != e_Qor_Status_EndedLifetime) {
    // Without a listener's message the call answers 200 on its own terms.
    if (hAnswer != nullptr)
      status = Qor_SipCallBindMessage(hCall, e_Qor_SipCallRequest_Options, 200, hAnswer);
    if (Qor_IsSuccess(status))
      status = Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Options, 200, 0);
  }
  // Reached on each path, so a listener's message is released even when the session ended
  // meanwhile.
  Qor_SipMessageDestroy(&hAnswer);
  return status;
}
