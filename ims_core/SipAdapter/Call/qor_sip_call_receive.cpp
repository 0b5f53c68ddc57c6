// The receiving side of SIP calls: requests in the dialog, responses to the
// call's requests and the kit's events move the state and reach the
// observers; the call answers by itself a 2xx repeated after its ACK (with
// the stored ACK), a 2xx to a cancelled INVITE (ACK and BYE), and a BYE
// for a call that is gone. Its own timers end here too.
#include "qor_sip_call_private.h"

namespace {

T_Qor_Int32 KindOfMethod(uint8_t ucMethod) {
  switch (ucMethod) {
    case IFX_SIP_INVITE: return e_Qor_SipCallRequest_Invite;
    case IFX_SIP_PRACK: return e_Qor_SipCallRequest_Prack;
    case IFX_SIP_UPDATE: return e_Qor_SipCallRequest_Update;
    case IFX_SIP_ACK: return e_Qor_SipCallRequest_Ack;
    case IFX_SIP_CANCEL: return e_Qor_SipCallRequest_Cancel;
    case IFX_SIP_BYE: return e_Qor_SipCallRequest_Bye;
    default: return -1;
  }
}

// RFC 3261 15.1.2: a BYE leaves none of the peer's requests unanswered. A
// re-INVITE or UPDATE still waiting for the owner's decision is answered
// 487 before the BYE reaches the owner (whose late answer then finds it
// answered); with nothing open in the kit the answer goes nowhere.
void AnswerOpenRequests(T_Qor_HSipCall hCall) {
  const T_Qor_SipCallKit& kit = Qor_SipCallKit();
  if (hCall->iState == e_Qor_SipCallState_Updating)
    kit.pfnRespondInCall(hCall->uiKitCall, nullptr, 487, nullptr, hCall->uiKitDialog, "INVITE");
  kit.pfnRespondInCall(hCall->uiKitCall, nullptr, 487, nullptr, hCall->uiKitDialog, "UPDATE");
}

void StartProvisionalGuard(T_Qor_HSipCall hCall) {
  if (hCall->bProvisionalGuardArmed) return;
  Qor_SipCallStartTimer(hCall, hCall->hProvisionalGuard, Qor_SipCallOnProvisionalGuard,
                        kQorSipCallProvisionalGuardMs);
  hCall->bProvisionalGuardArmed = 1;
}

// A 2xx repeated after our ACK is answered with the stored ACK, and the
// window opens again.
T_Qor_Status RepeatAck(T_Qor_HSipCall hCall) {
  Qor_SipCallKit().pfnTimerStop(hCall->hAckWindow);
  Qor_SipCallFreePending(hCall);
  T_Qor_Status status =
      Qor_SipMessageToStackMessage(hCall->hAdapter, hCall->hSaved, &hCall->pPending);
  if (Qor_IsSuccess(status) &&
      Qor_SipCallKit().pfnSendAck(hCall->uiKitCall, hCall->pPending, hCall->uiKitDialog) != 0)
    status = QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  Qor_SipCallFreePending(hCall);
  Qor_SipCallStartTimer(hCall, hCall->hAckWindow, Qor_SipCallOnAckWindow,
                        Qor_SipCallScaled(hCall, 500) * 2);
  return status;
}

T_Qor_Status OnInvite2xx(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pResponse) {
  Qor_SipCallStopProvisionalGuard(hCall);
  if (hCall->iState == e_Qor_SipCallState_Cancelling) {
    // Our CANCEL came too late: the call is acknowledged and ended.
    Qor_SipCallKit().pfnSendAck(hCall->uiKitCall, nullptr, hCall->uiKitDialog);
    hCall->bAckSent = 1;
    Qor_SipCallStopAckTimers(hCall);
    if (Qor_SipCallKit().pfnEndCall(hCall->uiKitCall, nullptr) == 0) hCall->bByeAfterLate2xx = 1;
    return QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  }
  if (hCall->bAckSent) return RepeatAck(hCall);
  Qor_SipCallResetSaved(hCall);
  const bool bSetUp = hCall->iState == e_Qor_SipCallState_Calling ||
                      hCall->iState == e_Qor_SipCallState_Early;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hCall->iState == e_Qor_SipCallState_Calling)
    status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Early);
  if (status == e_Qor_Status_EndedLifetime) return status;
  Qor_SipCallReadSessionExpires(hCall, pResponse, false);
  status = Qor_SipCallReport(hCall, 3, e_Qor_SipCallRequest_Invite, pResponse);
  // An owner that acknowledged the set-up's 2xx while hearing it hears the
  // call established right after, on this thread, rather than 10 ms later
  // on the timer worker: the same reports in the same order, without the
  // wait every placed call's Connected used to take.
  if (status == e_Qor_Status_EndedLifetime || !bSetUp || !hCall->bAckSent ||
      hCall->iState != e_Qor_SipCallState_Established)
    return status;
  const T_Qor_Status reported = Qor_SipCallReportWaitingState(hCall);
  return reported == e_Qor_Status_EndedLifetime ? reported : status;
}

T_Qor_Status OnInviteResponse(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pResponse, int iCode) {
  if (iCode == 100) {
    StartProvisionalGuard(hCall);
    hCall->bTryingReceived = 1;
    return e_Qor_Status_Success;
  }
  if (iCode >= 180 && iCode <= 183) {
    hCall->bAuthRetry = 0;
    const bool bReliable = Qor_SipCallKit().pfnIsReliable(pResponse) != 0;
    StartProvisionalGuard(hCall);
    Qor_SipCallResetSaved(hCall);
    if (hCall->iState != e_Qor_SipCallState_Updating &&
        hCall->iState != e_Qor_SipCallState_Cancelling &&
        Qor_SipCallSetState(hCall, e_Qor_SipCallState_Early) == e_Qor_Status_EndedLifetime)
      return e_Qor_Status_EndedLifetime;
    return Qor_SipCallReport(hCall, bReliable ? 2 : 1, e_Qor_SipCallRequest_Invite, pResponse);
  }
  if (iCode == 200 || iCode == 202) {
    hCall->bAuthRetry = 0;
    return OnInvite2xx(hCall, pResponse);
  }
  Qor_SipCallStopProvisionalGuard(hCall);
  if ((iCode == 401 || iCode == 407) && Qor_IsSuccess(Qor_SipCallHandleChallenge(hCall, pResponse)))
    return e_Qor_Status_Success;
  Qor_SipCallResetSaved(hCall);
  if (hCall->iState == e_Qor_SipCallState_Terminated) return e_Qor_Status_Success;
  if (hCall->iState == e_Qor_SipCallState_Updating &&
      Qor_SipCallSetState(hCall, e_Qor_SipCallState_Established) == e_Qor_Status_EndedLifetime)
    return e_Qor_Status_EndedLifetime;
  return Qor_SipCallReport(hCall, 3, e_Qor_SipCallRequest_Invite, pResponse);
}

// A 2xx whose Authentication-Info does not prove the server. An INVITE's
// is still acknowledged (RFC 3261 13.2.2.4) and the call ended with a BYE,
// and the owner hears a failure; any other is dropped.
T_Qor_Status OnUnproved2xx(T_Qor_HSipCall hCall, uint8_t ucMethod) {
  const bool bFirstInvite2xx =
      ucMethod == IFX_SIP_INVITE && !hCall->bAckSent &&
      (hCall->iState == e_Qor_SipCallState_Calling || hCall->iState == e_Qor_SipCallState_Early);
  if (!bFirstInvite2xx) return QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  const T_Qor_SipCallKit& kit = Qor_SipCallKit();
  Qor_SipCallStopProvisionalGuard(hCall);
  Qor_SipCallResetSaved(hCall);
  kit.pfnSendAck(hCall->uiKitCall, nullptr, hCall->uiKitDialog);
  hCall->bAckSent = 1;
  if (kit.pfnEndCall(hCall->uiKitCall, nullptr) == 0) hCall->bByeAfterLate2xx = 1;
  Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Closing);
  hCall->iLastError = e_Qor_SipCallError_Unknown;
  hCall->bLastWasRequest = 1;
  hCall->iLastKind = e_Qor_SipCallRequest_Invite;
  const T_Qor_Status status = Qor_SipCallReportPlain(hCall, 7);
  return status == e_Qor_Status_EndedLifetime ? status
                                              : QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
}

// A timer callback: the ServiceManager mutex and the call's lock, or nothing for a call that went.
template <typename Work>
void OnCallTimer(T_Qor_UserData pUser, Work work) {
  T_Qor_HSipCall hCall = static_cast<T_Qor_HSipCall>(pUser);
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsSuccess(guard.Status())) guard.Finish(work(hCall));
}

}  // namespace

// Session-Expires of a received message; this side refreshes when the
// refresher named is itself (as UAS: "uas", as UAC: "uac").
void Qor_SipCallReadSessionExpires(T_Qor_HSipCall hCall, const x_IFX_SIP_Message* pMsg,
                                   bool bAsUas) {
  hCall->uiSessionInterval = 0;
  hCall->uiMinSessionInterval = 0;
  uint32_t uiInterval = 0;
  uint8_t ucRefresher = 0;
  if (IFX_SIP_GetSessionExpires(pMsg, &uiInterval, &ucRefresher) == 0) {
    hCall->uiSessionInterval = uiInterval;
    hCall->iRefresher = ucRefresher != IFX_SIP_REFRESHER_NONE
                            ? ucRefresher
                            : static_cast<uint8_t>(IFX_SIP_REFRESHER_UAS);
  }
  hCall->bLocalRefresher =
      hCall->iRefresher == (bAsUas ? IFX_SIP_REFRESHER_UAS : IFX_SIP_REFRESHER_UAC);
}

T_Qor_Status Qor_SipCallHandleRequest(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitRequest,
                                      x_IFX_SIP_CallId uiKitCall) {
  const uint8_t ucMethod = IFX_SIP_MsgGetMethodNumber(pKitRequest);
  Qor_SipCallGuard guard(hCall, true);
  if (guard.Status() == e_Qor_Status_InvalidHandle) {
    // A BYE for a call that is gone still gets its 200.
    if (ucMethod != IFX_SIP_BYE) return e_Qor_Status_EndedLifetime;
    Qor_SipCallKit().pfnRespondInCall(uiKitCall, nullptr, 200, nullptr, 0, "BYE");
    return e_Qor_Status_Success;
  }
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  T_Qor_Status status = e_Qor_Status_Success;
  const T_Qor_Int32 iKind = KindOfMethod(ucMethod);
  switch (ucMethod) {
    case IFX_SIP_INVITE:
      hCall->bAckSent = 0;
      Qor_SipCallStopAckTimers(hCall);
      if (hCall->iState == e_Qor_SipCallState_Updating) {
        Qor_SipCallKit().pfnRespondInCall(hCall->uiKitCall, nullptr, 491, nullptr,
                                          hCall->uiKitDialog, "INVITE");
        return e_Qor_Status_Success;
      }
      status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Updating);
      Qor_SipCallReadSessionExpires(hCall, pKitRequest, true);
      break;
    case IFX_SIP_ACK: status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Established); break;
    case IFX_SIP_BYE:
      AnswerOpenRequests(hCall);
      hCall->bAckSent = 0;
      Qor_SipCallStopAckTimers(hCall);
      Qor_SipCallResetSaved(hCall);
      status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Closed);
      break;
    case IFX_SIP_CANCEL:
      status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_CancelReceived);
      break;
    case IFX_SIP_UPDATE:
      if (hCall->iState == e_Qor_SipCallState_Established)
        Qor_SipCallReadSessionExpires(hCall, pKitRequest, true);
      break;
    case IFX_SIP_PRACK: break;
    default: return e_Qor_Status_Success;
  }
  if (status == e_Qor_Status_EndedLifetime) return guard.Finish(status);
  return guard.Finish(Qor_SipCallReport(hCall, 4, iKind, pKitRequest));
}

T_Qor_Status Qor_SipCallHandleResponse(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitResponse) {
  Qor_SipCallGuard guard(hCall, true);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  uint32_t uiNumber = 0;
  uint8_t ucMethod = 0;
  if (IFX_SIP_GetCSeq(pKitResponse, &uiNumber, &ucMethod) != 0)
    return QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  const int iCode = IFX_SIP_MsgGetStatusCode(pKitResponse);
  if (Qor_IsFailure(Qor_SipCallCheckAuthenticationInfo(hCall, pKitResponse)))
    return guard.Finish(OnUnproved2xx(hCall, ucMethod));
  T_Qor_Status status = e_Qor_Status_Success;
  switch (ucMethod) {
    case IFX_SIP_INVITE: status = OnInviteResponse(hCall, pKitResponse, iCode); break;
    case IFX_SIP_BYE:
      if (hCall->bByeAfterLate2xx) {
        status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Terminated);
        break;
      }
      status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Closed);
      if (status != e_Qor_Status_EndedLifetime)
        status = Qor_SipCallReport(hCall, 3, e_Qor_SipCallRequest_Bye, pKitResponse);
      break;
    case IFX_SIP_PRACK:
      status = Qor_SipCallReport(hCall, 3, e_Qor_SipCallRequest_Prack, pKitResponse);
      break;
    case IFX_SIP_UPDATE:
      Qor_SipCallReadSessionExpires(hCall, pKitResponse, false);
      status = Qor_SipCallReport(hCall, 3, e_Qor_SipCallRequest_Update, pKitResponse);
      break;
    case IFX_SIP_CANCEL:
      if (iCode == 200 && hCall->iState != e_Qor_SipCallState_Updating)
        status = Qor_SipCallReport(hCall, 3, e_Qor_SipCallRequest_Cancel, pKitResponse);
      break;
    default: break;
  }
  return guard.Finish(status);
}

T_Qor_Status Qor_SipCallHandleEvent(T_Qor_HSipCall hCall, int iKitEvent) {
  Qor_SipCallGuard guard(hCall, true);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  T_Qor_Status status = e_Qor_Status_Success;
  switch (iKitEvent) {
    case IFX_SIP_CC_EV_DNS:
      Qor_SipCallResetSaved(hCall);
      hCall->iLastError = e_Qor_SipCallError_DnsError;
      status = Qor_SipCallReportPlain(hCall, 7);
      if (status != e_Qor_Status_EndedLifetime)
        status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Terminated);
      break;
    case IFX_SIP_CC_EV_TIMEOUT: {
      Qor_SipCallResetSaved(hCall);
      hCall->iLastError = e_Qor_SipCallError_TransTimeout;
      status = Qor_SipCallReportPlain(hCall, 7);
      if (status == e_Qor_Status_EndedLifetime) break;
      const T_Qor_Int32 k = hCall->iLastKind;
      if ((k == e_Qor_SipCallRequest_Invite || k == e_Qor_SipCallRequest_Cancel) &&
          hCall->iState == e_Qor_SipCallState_Calling) {
        status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Terminated);
        if (status != e_Qor_Status_EndedLifetime)
          status = QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
      } else if (k == e_Qor_SipCallRequest_Bye) {
        status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Terminated);
      }
      break;
    }
    case IFX_SIP_CC_EV_NO_ACK:
      hCall->iLastError = e_Qor_SipCallError_2xxAckTimeout;
      status = Qor_SipCallReportPlain(hCall, 7);
      break;
    case IFX_SIP_CC_EV_SESSION_EXPIRED: status = Qor_SipCallReportPlain(hCall, 6); break;
    case IFX_SIP_CC_EV_REFRESH_DUE: status = Qor_SipCallReportPlain(hCall, 5); break;
    default:
      Qor_SipCallResetSaved(hCall);
      hCall->iLastError = e_Qor_SipCallError_Unknown;
      status = Qor_SipCallReportPlain(hCall, 7);
      if (status != e_Qor_Status_EndedLifetime)
        Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Terminated);
      break;
  }
  return guard.Finish(status);
}

void Qor_SipCallStopProvisionalGuard(T_Qor_HSipCall hCall) {
  if (!hCall->bProvisionalGuardArmed) return;
  Qor_SipCallKit().pfnTimerStop(hCall->hProvisionalGuard);
  hCall->bProvisionalGuardArmed = 0;
}

// The window after an ACK closed without a repeated 2xx: the exchange is
// over and the guard stops, but the ACK copy stays, so that a 2xx repeated
// later still gets the real ACK, not one built from an empty message.
void Qor_SipCallOnAckWindow(T_Qor_UserData pUser, T_Qor_Status) {
  OnCallTimer(pUser, [](T_Qor_HSipCall hCall) {
    Qor_SipCallKit().pfnTimerStop(hCall->hAckGuard);
    return e_Qor_Status_Success;
  });
}

// 128 s after the ACK with the 2xx still repeated: the ACK copy goes and the call ends.
void Qor_SipCallOnAckGuard(T_Qor_UserData pUser, T_Qor_Status) {
  OnCallTimer(pUser, [](T_Qor_HSipCall hCall) {
    Qor_SipCallKit().pfnTimerStop(hCall->hAckWindow);
    Qor_SipCallResetSaved(hCall);
    hCall->bAckSent = 0;
    return Qor_SipCallSetState(hCall, e_Qor_SipCallState_Terminated);
  });
}

void Qor_SipCallOnProvisionalGuard(T_Qor_UserData pUser, T_Qor_Status) {
  OnCallTimer(pUser, [](T_Qor_HSipCall hCall) {
    hCall->bProvisionalGuardArmed = 0;
    hCall->iLastError = e_Qor_SipCallError_ProvisonalTimeout;
    return Qor_SipCallReportPlain(hCall, 7);
  });
}
