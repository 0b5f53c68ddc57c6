// The owner's decisions on a session: accept and refuse an incoming one,
// and end any session as its state requires.
#include "qor_call_info_private.h"
#include "qor_configuration.h"
#include "qor_session_private.h"
#include "qor_trace.h"

namespace {

// Carries out the owner's accept, reject and disconnect, each entry point first checking the
// session through a guard. Accepting sends the 200 and starts a short timer, whose callback moves
// the session to Connected and tells the owner. Ending a session picks CANCEL, BYE or a 603 by
// state, and in Reserving by the state before it, since a reservation can interrupt several of
// them.
enum : T_Qor_UInt16 { kFnAccept = 80, kFnReject = 81, kFnDisconnect = 82 };

T_Qor_UInt32 AcceptDelayMs(T_Qor_HSession h) {
  T_Qor_HString hProfile = nullptr, hValue = nullptr;
  T_Qor_UInt32 uiScale = 100;
  if (Qor_IsSuccess(Qor_StringCreateFromAscii("default", &hProfile)) &&
      Qor_IsSuccess(Qor_ConfigurationReadParam(h->hManager->hConfigurationProvider, hProfile,
                                               e_Qor_Configuration_TimeoutScale, &hValue)))
    Qor_StringConvertStringToUnsigned(hValue, &uiScale);
  Qor_StringDestroy(&hProfile);
  Qor_StringDestroy(&hValue);
  // A scale of 100 gives 100 * 500 / 100 / 4 = 125 ms, and 200 gives 250 ms. An unreadable setting
  // counts as 100.
  return uiScale * 500 / 100 / 4;
}

void OnAcceptDelay(T_Qor_UserData pSession, T_Qor_Status) {
  auto h = static_cast<T_Qor_HSession>(pSession);
  QorSessionGuard guard(h);
  // The session may have ended or moved on while the timer ran. After a disconnect during the
  // delay, for example, the state is Disconnected and the owner must not be told of a connection.
  if (Qor_IsFailure(guard.Status()) || h->eState != e_Qor_SessionState_Accepting) return;
  QorSessionSetState(h, e_Qor_SessionState_Connected);
  QorSessionNotifySlot(&h, 7);
}

bool IsOutgoing(T_Qor_HSession h) { return h->hCallInfo->bOriginating != 0; }

// The session counts as disconnected even when the 603 cannot be sent; the caller still gets the
// send's status.
T_Qor_Status Refuse603(T_Qor_HSession h) {
  h->eEndReason = e_Qor_SessionEnd_Local;
  const T_Qor_Status status =
      Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Invite, 603, 0);
  QorSessionSetState(h, e_Qor_SessionState_Disconnected);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Terminated);
  return status;
}

T_Qor_Status Cancel(T_Qor_HSession h) { return Qor_SessionManagerSendCancel(h); }

T_Qor_Status Bye(T_Qor_HSession h) { return Qor_SessionManagerSendBye(h); }

T_Qor_Status DisconnectReserving(T_Qor_HSession h) {
  // Ringing occurs on both sides, so the direction decides there between CANCEL and 603. From
  // LocalModifying the dialog already stands and needs a BYE. For other previous states nothing is
  // sent.
  switch (h->ePrevState) {
    case e_Qor_SessionState_Connecting:
      return Cancel(h);
    case e_Qor_SessionState_Ringing:
      return IsOutgoing(h) ? Cancel(h) : Refuse603(h);
    case e_Qor_SessionState_Proceeding:
    case e_Qor_SessionState_Accepting:
    case e_Qor_SessionState_Inviting:
      return Refuse603(h);
    case e_Qor_SessionState_LocalModifying:
      return Bye(h);
    default:
      return e_Qor_Status_Success;
  }
}

// The request that ends the session in its state; 14 where nothing can.
T_Qor_Status EndByState(T_Qor_HSession* ph) {
  T_Qor_HSession h = *ph;
  switch (h->eState) {
    case e_Qor_SessionState_Connecting:
      return Cancel(h);
    case e_Qor_SessionState_Retrying:
      // Stopped first, so that the pending retry cannot fire for an ended session.
      Qor_TimerStop(h->hTimer);
      QorSessionEnd(ph, e_Qor_SessionEnd_Local);
      return e_Qor_Status_Success;
    case e_Qor_SessionState_Reserving:
      return DisconnectReserving(h);
    case e_Qor_SessionState_Ringing:
      return IsOutgoing(h) ? Cancel(h) : Refuse603(h);
    case e_Qor_SessionState_Inviting:
    case e_Qor_SessionState_Proceeding:  // refused at once, not left to time out
    case e_Qor_SessionState_Accepting:
      return Refuse603(h);
    case e_Qor_SessionState_RemoteAccepted:
      // The peer's 200 still needs its ACK before the BYE; if that fails, the BYE is sent all the
      // same.
      QorSessionCleanupFailure(Qor_SessionManagerSendAck(h));
      return Bye(h);
    case e_Qor_SessionState_LocalAccepted:
    case e_Qor_SessionState_Connected:
      return Bye(h);
    case e_Qor_SessionState_LocalModifying:
      // Only a change made by INVITE is cancelled ahead of the BYE.
      if (h->bRemoteModifyByInvite) QorSessionCleanupFailure(Qor_SipCallSendRequest(h->hSipCall, e_Qor_SipCallRequest_Cancel));
      return Bye(h);
    case e_Qor_SessionState_RemoteModifying:
      // The peer's open request gets its 603 before our BYE; an INVITE already answered gets no
      // second response.
      if (!h->bRemoteModifyByInvite)
        QorSessionCleanupFailure(
            Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Update, 603, 0));
      else if (!h->bModifyAnswered)
        QorSessionCleanupFailure(
            Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Invite, 603, 0));
      return Bye(h);
    default:
      return e_Qor_Status_IllegalState;
  }
}

}  // namespace

T_Qor_Status Qor_SessionManagerAccept(T_Qor_HSession hSession) {
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return QOR_SESSION_FAIL(kFnAccept, guard.Status());
  T_Qor_HSession h = hSession;
  if (h->eState != e_Qor_SessionState_Accepting)
    return QOR_SESSION_FAIL(kFnAccept, e_Qor_Status_IllegalState);
  T_Qor_Status status = Qor_SessionManagerSendInviteOk(h);
  // The state stays Accepting until OnAcceptDelay fires; if the 200 fails, no timer is started.
  if (Qor_IsSuccess(status)) status = QorSessionStartTimer(h, OnAcceptDelay, AcceptDelayMs(h));
  return Qor_IsSuccess(status) ? status : QOR_SESSION_FAIL(kFnAccept, status);
}

T_Qor_Status Qor_SessionManagerReject(T_Qor_HSession hSession, T_Qor_UInt16 usStatusCode,
                                      T_Qor_HString hReason) {
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return QOR_SESSION_FAIL(kFnReject, guard.Status());
  T_Qor_HSession h = hSession;
  if (h->eState != e_Qor_SessionState_Inviting && h->eState != e_Qor_SessionState_Accepting)
    return QOR_SESSION_FAIL(kFnReject, e_Qor_Status_IllegalState);
  // 300 is refused as well as provisional and success codes; 301 and 699 are the accepted limits.
  if (usStatusCode < 301 || usStatusCode > 699)
    return QOR_SESSION_FAIL(kFnReject, e_Qor_Status_IllegalArgument);
  QorSessionSetState(h, e_Qor_SessionState_Disconnected);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Terminated);
  if (hReason != nullptr) {
    T_Qor_HSipMessage hMessage = nullptr;
    // The phrase goes onto the outgoing message that SendFinalResponse then fetches and sends. If
    // it cannot be set, the refusal goes without it.
    if (Qor_IsSuccess(Qor_SipCallGetOutgoingMessage(h->hSipCall, &hMessage)))
      QorSessionCleanupFailure(Qor_SipMessageSetReasonPhrase(hMessage, hReason));
  }
  h->eEndReason = e_Qor_SessionEnd_Local;
  return Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Invite, usStatusCode, 0);
}

T_Qor_Status Qor_SessionManagerDecline(T_Qor_HSession hSession) {
  return Qor_SessionManagerReject(hSession, 603, nullptr);
}

T_Qor_Status Qor_SessionManagerDisconnect(T_Qor_HSession hSession) {
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) {
    Qor_TraceMessageValueAscii(1, kQorSessionModule, __LINE__, kFnDisconnect, 10,
                               static_cast<T_Qor_Int32>(reinterpret_cast<uintptr_t>(hSession)),
                               "Session Disconnect invoked for invalid session");
    return guard.Status();
  }
  T_Qor_HSession h = hSession;
  const T_Qor_Status status = EndByState(&h);
  // The session is gone, so bQosHeld must not be read.
  if (status == e_Qor_Status_EndedLifetime) return status;
  if (h->bQosHeld) QorSessionReleaseBearers(h);
  // Bearers are released even in a state with nothing to end, but the caller learns of that state.
  // Any other failure is only reported and returned as success.
  if (status == e_Qor_Status_IllegalState) return status;
  QorSessionCleanupFailure(status);
  return e_Qor_Status_Success;
}
