// The sending side of SIP calls: each request kind checked against the
// state, encoded from the outgoing message, handed to the kit's call
// control, kept for a later ACK or re-send, and the state moved on; while
// the access network is down requests wait on the adapter's link-wait list.
#include <string>

#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_call_private.h"
#include "qor_sip_reg_client.h"
#include "qor_string.h"

namespace {

// Read from the adapter at each use, so a changed setting takes effect on the next re-INVITE or
// 2xx. The first INVITE doesn't come here; it uses the call's own uiMinSessionInterval.
T_Qor_UInt32 AdapterMinSE(T_Qor_HSipCall hCall) {
  T_Qor_SipAdapterCallSettings xSettings{};
  Qor_SipAdapterGetCallSettings(hCall->hAdapter, &xSettings);
  return xSettings.uiMinSessionInterval;
}

// Indexed directly by request kind in SendInDialog and Qor_SipCallSendResponse, so the order must
// follow the e_Qor_SipCallRequest_ values, with BYE last. Both callers bound the kind before
// indexing.
const char* const kMethods[] = {"INVITE",  "PRACK", "UPDATE", "OPTIONS",
                                "MESSAGE", "ACK",   "CANCEL", "BYE"};

bool In(T_Qor_Int32 iState, std::initializer_list<T_Qor_Int32> states) {
  for (T_Qor_Int32 s : states)
    if (s == iState) return true;
  return false;
}

// The kit reports success as 0; any other result becomes UnknownFailure, so the kit's own code
// doesn't reach the caller.
T_Qor_Status Kit(int iResult) {
  return iResult == 0 ? kQorSipCallOk : QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
}

// On failure psText keeps its former content. The UTF-8 copy is released on both paths.
T_Qor_Status TextOf(T_Qor_HString hText, std::string* psText) {
  char* pcUtf8 = nullptr;
  T_Qor_Status status = Qor_SipStringToUtf8(hText, &pcUtf8);
  if (Qor_IsSuccess(status)) psText->assign(pcUtf8);
  Qor_Free(&pcUtf8);
  return status;
}

// The initial INVITE: identity and addresses from the outgoing message, the
// Contact, the line's proxy (when it has one) as next hop and its
// interface, then dial.
T_Qor_Status StartDialog(T_Qor_HSipCall hCall) {
  // hTo is needed only for its text and is released here either way, while hFrom outlives the
  // function on success as the call's identity.
  T_Qor_HString hFrom = nullptr, hTo = nullptr;
  std::string sFrom, sTo;
  T_Qor_Status status =
      Qor_SipMessageGetHeaderValue(hCall->hOutgoing, 0, e_Qor_SipHeader_From, &hFrom);
  if (Qor_IsSuccess(status))
    status = Qor_SipMessageGetHeaderValue(hCall->hOutgoing, 0, e_Qor_SipHeader_To, &hTo);
  if (Qor_IsSuccess(status)) status = TextOf(hFrom, &sFrom);
  if (Qor_IsSuccess(status)) status = TextOf(hTo, &sTo);
  Qor_StringDestroy(&hTo);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hFrom);
    return QOR_SIPCALL_FAIL(status);
  }
  // StartDialog runs a second time when a challenged INVITE is retried, so the identity of the
  // first try is released before the new one replaces it. The call owns hFrom from here on, which
  // is why later failure paths don't destroy it.
  Qor_StringDestroy(&hCall->hIdentity);
  hCall->hIdentity = hFrom;
  // The Contact a REGISTER client registered for the identity, else the line's address.
  if (hCall->hContact == nullptr)
    Qor_SipAdapterGetRegContactParams(hCall->hAdapter, hCall->hIdentity, &hCall->hContact);
  // A Contact found on an earlier try is kept. If both lookups leave it null, Decorate doesn't
  // replace the Contact the message already has.
  if (hCall->hContact == nullptr)
    Qor_SipAdapterGetContactAddress(hCall->hAdapter, hCall->ucLine, &hCall->hContact);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hProxy = nullptr;
  T_Qor_UInt16 usProxyPort = 0, usSipPort = 0;
  std::string sProxy;
  Qor_ServiceManagerGetHandle(&hManager);
  status = Qor_ServiceManagerGetLineProxyPort(hManager, hCall->ucLine, &usProxyPort);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineProxyAddress(hManager, hCall->ucLine, &hProxy);
  // A line without a proxy is not an error: sProxy stays empty and the next-hop step below is
  // skipped.
  if (Qor_IsSuccess(status) && hProxy != nullptr) status = TextOf(hProxy, &sProxy);
  Qor_StringDestroy(&hProxy);
  // The line's SIP port is only a default. A local port already set on the call wins, and a failed
  // lookup returns before usLocalPort is written.
  if (Qor_IsSuccess(status) && hCall->usLocalPort == 0)
    status = Qor_ServiceManagerGetLineSipPort(hManager, hCall->ucLine, &usSipPort);
  if (Qor_IsFailure(status)) return QOR_SIPCALL_FAIL(status);
  if (hCall->usLocalPort == 0) hCall->usLocalPort = usSipPort;
  T_Qor_UInt8 ucInterface = 0, ucInstance = 0;
  // Mind the order: the interface comes out first here, but pfnBindLine takes the instance first.
  // Both are of the same type, so a swap would compile silently.
  Qor_SipAdapterGetLineStackInstance(hCall->hAdapter, hCall->ucLine, &ucInterface, &ucInstance);
  const T_Qor_SipCallKit& kit = Qor_SipCallKit();
  // Without a proxy the INVITE goes where its Request-URI is located.
  if (!sProxy.empty())
    status = Kit(kit.pfnSetNextHop(hCall->uiKitCall, sProxy.c_str(), hCall->usLocalPort,
                                   usProxyPort, IFX_SIP_UDP));
  // Next hop, line binding and dial run strictly in this order, each only if the one before
  // succeeded, because the dial uses the routing set up by the others.
  if (Qor_IsSuccess(status))
    status = Kit(kit.pfnBindLine(hCall->uiKitCall, ucInstance, ucInterface));
  if (Qor_IsSuccess(status))
    status = Kit(kit.pfnDial(hCall->uiKitCall, hCall->pPending, sFrom.c_str(), sTo.c_str(),
                             hCall->usLocalPort));
  return status;
}

// Covers both a dialog-opening INVITE and a re-INVITE, told apart by the state. Encoding comes
// first, so a message that can't be encoded leaves state, timers and kit untouched.
T_Qor_Status SendInvite(T_Qor_HSipCall hCall) {
  const T_Qor_SipCallKit& kit = Qor_SipCallKit();
  T_Qor_Status status = Qor_SipCallEncodeOutgoing(hCall);
  if (Qor_IsFailure(status)) return status;
  // Calling gets here only as the retry after a challenge, since Allowed demands bAuthRetry for
  // it. Established takes the re-INVITE path below.
  if (hCall->iState == e_Qor_SipCallState_Idle || hCall->iState == e_Qor_SipCallState_Calling) {
    // The first INVITE asks for a session timer only when both the interval and the minimum are
    // set, and names the far end as refresher.
    if (hCall->uiSessionInterval != 0 && hCall->uiMinSessionInterval != 0)
      status = Kit(kit.pfnSetSessionTimer(hCall->uiKitCall, hCall->uiSessionInterval,
                                          hCall->uiMinSessionInterval, IFX_SIP_REFRESHER_UAS));
    if (Qor_IsSuccess(status)) status = Qor_SipCallTakeChallengedIds(hCall);
    if (Qor_IsSuccess(status)) status = StartDialog(hCall);
    // The copy is saved and the state moved only once the kit has taken the INVITE. After a failed
    // dial the state is still Idle or Calling.
    if (Qor_IsSuccess(status)) {
      Qor_SipCallSaveOutgoing(hCall, e_Qor_SipCallRequest_Invite);
      Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Calling);
    }
    return status;
  }
  // The ACK of the previous INVITE no longer counts: the 2xx to this re-INVITE needs its own, so
  // the flag and the timers set by SendAck are cleared before anything is sent.
  hCall->bAckSent = 0;
  Qor_SipCallStopAckTimers(hCall);
  if (hCall->uiSessionInterval != 0) {
    // The sender of a re-INVITE is the UAC of that transaction, whoever placed the call, so a
    // local refresher is UAC and a remote one UAS.
    const T_Qor_Int32 iRefresher =
        hCall->bLocalRefresher ? IFX_SIP_REFRESHER_UAC : IFX_SIP_REFRESHER_UAS;
    status = Kit(kit.pfnSetSessionTimer(hCall->uiKitCall, hCall->uiSessionInterval,
                                        AdapterMinSE(hCall), static_cast<uint8_t>(iRefresher)));
    if (Qor_IsSuccess(status))
      status = Kit(kit.pfnSessionRefresh(hCall->uiKitCall, hCall->pPending, hCall->uiKitDialog, 1));
  } else {
    // With no session interval the kit's timer is set to zero first, then the re-INVITE goes as an
    // ordinary in-dialog request instead of a session refresh.
    status = Kit(kit.pfnSetSessionTimer(hCall->uiKitCall, 0, 0, 3));
    if (Qor_IsSuccess(status))
      status =
          Kit(kit.pfnSendRequest(hCall->uiKitCall, hCall->pPending, hCall->uiKitDialog, "INVITE"));
  }
  // Updating marks our re-INVITE as pending: SendCancel then sends a CANCEL inside the dialog
  // rather than ending the call, and SendAck brings the state back to Established.
  if (Qor_IsSuccess(status)) {
    Qor_SipCallSaveOutgoing(hCall, e_Qor_SipCallRequest_Invite);
    Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Updating);
  }
  return status;
}

// How to cancel depends on how far the INVITE got. An unanswered first INVITE is left to the kit,
// a re-INVITE gets an in-dialog CANCEL with the state unchanged here, and otherwise the kit ends
// the call.
T_Qor_Status SendCancel(T_Qor_HSipCall hCall) {
  const T_Qor_SipCallKit& kit = Qor_SipCallKit();
  T_Qor_Status status = e_Qor_Status_Success;
  if (hCall->iState == e_Qor_SipCallState_Calling && !hCall->bTryingReceived) {
    // Nothing may go before the INVITE is known to have arrived: the kit
    // cancels it (or ends a call it answered) once an answer shows it did.
    kit.pfnReleaseCall(hCall->uiKitCall);
    // The handle belongs to the kit once released, so it is zeroed to keep later code from using
    // it.
    hCall->uiKitCall = 0;
    Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Terminated);
  } else if (hCall->iState == e_Qor_SipCallState_Updating) {
    Qor_SipCallStopProvisionalGuard(hCall);
    status = Kit(kit.pfnSendRequest(hCall->uiKitCall, nullptr, hCall->uiKitDialog, "CANCEL"));
  } else {
    Qor_SipCallStopProvisionalGuard(hCall);
    // No message is passed because a CANCEL isn't encoded from the outgoing message; SendBye, by
    // contrast, hands over its encoded BYE.
    kit.pfnEndCall(hCall->uiKitCall, nullptr);
    if (hCall->iState == e_Qor_SipCallState_Early)
      status = Qor_SipCallSetState(hCall, e_Qor_SipCallState_Cancelling);
    else
      Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Terminated);
  }
  // The immediate state change above can report that the call's lifetime has ended; the call must
  // then not be touched again, so the reset is skipped.
  if (status != e_Qor_Status_EndedLifetime) Qor_SipCallResetOutgoing(hCall);
  return status;
}

// The ACK of a 2xx; its copy answers later repetitions of the 2xx until the guard ends.
T_Qor_Status SendAck(T_Qor_HSipCall hCall) {
  T_Qor_Status status = Qor_SipCallEncodeOutgoing(hCall);
  if (Qor_IsSuccess(status))
    status =
        Kit(Qor_SipCallKit().pfnSendAck(hCall->uiKitCall, hCall->pPending, hCall->uiKitDialog));
  if (Qor_IsFailure(status)) return status;
  Qor_SipCallSaveOutgoing(hCall, e_Qor_SipCallRequest_Ack);
  // Both timers start only after the kit took the ACK. The window is twice the scaled 500, so 1000
  // ms when scaling changes nothing.
  Qor_SipCallStartTimer(hCall, hCall->hAckWindow, Qor_SipCallOnAckWindow,
                        Qor_SipCallScaled(hCall, 500) * 2);
  Qor_SipCallStartTimer(hCall, hCall->hAckGuard, Qor_SipCallOnAckGuard, kQorSipCallAckGuardMs);
  hCall->bAckSent = 1;
  Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Established);
  return e_Qor_Status_Success;
}

// SendKind sends the other kinds elsewhere, so this serves PRACK and UPDATE. Neither moves the
// call's state; the saved copy is filed under its kind.
T_Qor_Status SendInDialog(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  T_Qor_Status status = Qor_SipCallEncodeOutgoing(hCall);
  if (Qor_IsSuccess(status))
    status = Kit(Qor_SipCallKit().pfnSendRequest(hCall->uiKitCall, hCall->pPending,
                                                 hCall->uiKitDialog, kMethods[iKind]));
  if (Qor_IsSuccess(status)) Qor_SipCallSaveOutgoing(hCall, iKind);
  return status;
}

// The ACK flag, its timers and the provisional guard are dropped before encoding, so they stay
// dropped even if encoding fails and the state doesn't move to Closing.
T_Qor_Status SendBye(T_Qor_HSipCall hCall) {
  hCall->bAckSent = 0;
  Qor_SipCallStopProvisionalGuard(hCall);
  Qor_SipCallStopAckTimers(hCall);
  T_Qor_Status status = Qor_SipCallEncodeOutgoing(hCall);
  if (Qor_IsFailure(status)) return status;
  Qor_SipCallKit().pfnEndCall(hCall->uiKitCall, hCall->pPending);
  Qor_SipCallSaveOutgoing(hCall, e_Qor_SipCallRequest_Bye);
  Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Closing);
  return e_Qor_Status_Success;
}

// Whether a request of the kind may go in the call's state.
bool Allowed(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  const T_Qor_Int32 s = hCall->iState;
  switch (iKind) {
    case e_Qor_SipCallRequest_Invite:  // once more after a challenge, too
      return In(s, {e_Qor_SipCallState_Idle, e_Qor_SipCallState_Established}) ||
             (hCall->bAuthRetry && s == e_Qor_SipCallState_Calling);
    // PRACK acknowledges a reliable provisional response, so it makes sense only while an INVITE
    // is still in progress.
    case e_Qor_SipCallRequest_Prack:
      return In(s, {e_Qor_SipCallState_Early, e_Qor_SipCallState_Updating});
    case e_Qor_SipCallRequest_Update:
      return In(s,
                {e_Qor_SipCallState_Early, e_Qor_SipCallState_Offered, e_Qor_SipCallState_Answered,
                 e_Qor_SipCallState_Established, e_Qor_SipCallState_Updating});
    case e_Qor_SipCallRequest_Options:
    case e_Qor_SipCallRequest_Message:
      return In(s,
                {e_Qor_SipCallState_Early, e_Qor_SipCallState_Offered, e_Qor_SipCallState_Answered,
                 e_Qor_SipCallState_Established, e_Qor_SipCallState_Updating});
    case e_Qor_SipCallRequest_Cancel:
      return In(
          s, {e_Qor_SipCallState_Calling, e_Qor_SipCallState_Early, e_Qor_SipCallState_Updating});
    // ACK and BYE are not tied to a state here, so choosing the right moment is up to the caller.
    case e_Qor_SipCallRequest_Ack:
    case e_Qor_SipCallRequest_Bye: return true;
    default: return false;
  }
}

T_Qor_Status SendKind(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  // A kind outside the enum is ignored and reported as success. Checking it first also keeps
  // kMethods from being indexed out of range.
  if (iKind > e_Qor_SipCallRequest_Bye || iKind < 0) return e_Qor_Status_Success;
  if (!Allowed(hCall, iKind)) return QOR_SIPCALL_FAIL(e_Qor_Status_IllegalState);
  switch (iKind) {
    case e_Qor_SipCallRequest_Invite: return SendInvite(hCall);
    case e_Qor_SipCallRequest_Ack: return SendAck(hCall);
    case e_Qor_SipCallRequest_Cancel: return SendCancel(hCall);
    case e_Qor_SipCallRequest_Bye: return SendBye(hCall);
    // OPTIONS and MESSAGE run on a transaction of their own; Qor_SipCallSendResponse makes the
    // same split for their answers.
    case e_Qor_SipCallRequest_Options:
    case e_Qor_SipCallRequest_Message: return Qor_SipCallSendOnTransaction(hCall, iKind);
    default: return SendInDialog(hCall, iKind);
  }
}

// While the link is down most requests wait for it, up to the scaled 64 s.
void OnLinkWait(T_Qor_UserData pUser, T_Qor_Status status, T_Qor_Bool bLinkDown);

// What may wait is PRACK, ACK, a re-INVITE or challenge retry, and an UPDATE outside Established.
// For example, an UPDATE in Early is queued, but in Established it fails at once with
// IllegalState.
T_Qor_Status Postpone(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  const bool bRefused =
      iKind == e_Qor_SipCallRequest_Options || iKind == e_Qor_SipCallRequest_Message ||
      iKind == e_Qor_SipCallRequest_Cancel || iKind == e_Qor_SipCallRequest_Bye ||
      (iKind == e_Qor_SipCallRequest_Invite && hCall->iState == e_Qor_SipCallState_Idle) ||
      (iKind == e_Qor_SipCallRequest_Update && hCall->iState == e_Qor_SipCallState_Established);
  if (bRefused) return QOR_SIPCALL_FAIL(e_Qor_Status_IllegalState);
  // A call has one waiting request at most: a newer one takes the place of the older, whose list
  // entry must go or OnLinkWait would run for both.
  if (hCall->bLinkWaitArmed) Qor_SipTimerListRemove(hCall->hAdapter, hCall->usLinkWaitId);
  // With no scaling this is 64 * 1000 = 64000 ms.
  const T_Qor_Int32 iDeadline = static_cast<T_Qor_Int32>(Qor_SipCallScaled(hCall, 64) * 1000);
  T_Qor_Status status = Qor_SipTimerListAdd(hCall->hAdapter, OnLinkWait, hCall, iDeadline,
                                            iDeadline, &hCall->usLinkWaitId);
  if (Qor_IsFailure(status)) return QOR_SIPCALL_FAIL(status);
  hCall->bLinkWaitArmed = 1;
  // Only the kind is remembered. The message is encoded when OnLinkWait finally sends it, not now.
  hCall->iPostponedKind = iKind;
  return e_Qor_Status_Success;
}

// The postponed request goes as itself once the link is back, whatever
// responses the call sent meanwhile.
void OnLinkWait(T_Qor_UserData pUser, T_Qor_Status status, T_Qor_Bool bLinkDown) {
  T_Qor_HSipCall hCall = static_cast<T_Qor_HSipCall>(pUser);
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return;
  // Cleared before sending, because the send may find the link down again and postpone once more;
  // Postpone would otherwise try to remove an entry that has already fired.
  hCall->bLinkWaitArmed = 0;
  hCall->usLinkWaitId = 0;
  if (status != e_Qor_Status_Success && status != e_Qor_Status_Timeout) return;
  // The link is still down when the wait ends, so the call is given up instead of waiting again.
  if (bLinkDown) {
    Qor_SipCallSetState(hCall, e_Qor_SipCallState_Terminated);
    return;
  }
  // iLastKind can't be used here, since Qor_SipCallSendResponse overwrites it. The state check in
  // Allowed runs afresh, so a request that no longer fits the state is refused.
  Qor_SipCallSendRequest(hCall, hCall->iPostponedKind);
}

// The reason phrase the caller set on the response, empty for the standard one.
std::string OutgoingReason(T_Qor_HSipCall hCall) {
  T_Qor_HString hReason = nullptr;
  std::string reason;
  // A missing message or a failed read gives an empty string, which the reject path turns into a
  // null reason for the kit.
  if (hCall->hOutgoing != nullptr &&
      Qor_IsSuccess(Qor_SipMessageGetReasonPhrase(hCall->hOutgoing, &hReason)) &&
      hReason != nullptr) {
    Qor_StringConvertStringToUtf8Text(hReason, &reason);
  }
  Qor_StringDestroy(&hReason);
  return reason;
}

}  // namespace

T_Qor_Status Qor_SipCallSendRequest(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  // Recorded before the outcome is known, so a postponed or failed request also counts as the last
  // one.
  hCall->bLastWasRequest = 1;
  hCall->iLastKind = iKind;
  T_Qor_Bool bDown = 0;
  Qor_SipAdapterIsLinkDown(hCall->hAdapter, &bDown);
  T_Qor_Status status = bDown ? Postpone(hCall, iKind) : SendKind(hCall, iKind);
  // The encoded message is freed on failure, except when the call itself has ended and may no
  // longer be touched.
  if (Qor_IsFailure(status) && status != e_Qor_Status_EndedLifetime) Qor_SipCallFreePending(hCall);
  return guard.Finish(status);
}

T_Qor_Status Qor_SipCallSendResponse(T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                                     T_Qor_UInt16 usStatusCode, T_Qor_UInt8 bReliable) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  // Codes 100 to 699 pass, so 99 and 700 are refused. An ACK is never answered in SIP, and the
  // bound on iKind keeps the kMethods lookup below in range.
  if (usStatusCode < 100 || usStatusCode > 699 || hCall->iState == e_Qor_SipCallState_Terminated ||
      iKind < 0 || iKind > e_Qor_SipCallRequest_Bye || iKind == e_Qor_SipCallRequest_Ack)
    return QOR_SIPCALL_FAIL(e_Qor_Status_IllegalArgument);
  hCall->bLastWasRequest = 0;
  hCall->iLastKind = iKind;
  T_Qor_Bool bDown = 0;
  Qor_SipAdapterIsLinkDown(hCall->hAdapter, &bDown);
  // Unlike requests, responses never wait for the link; the caller gets an error straight away.
  if (bDown) return QOR_SIPCALL_FAIL(e_Qor_Status_IllegalState);
  T_Qor_Status status = Qor_SipCallEncodeOutgoing(hCall);
  const T_Qor_SipCallKit& kit = Qor_SipCallKit();
  const x_IFX_SIP_CallId uiKit = hCall->uiKitCall;
  const bool bUpdating = hCall->iState == e_Qor_SipCallState_Updating;
  const int iCode = usStatusCode;
  if (Qor_IsSuccess(status) && iKind == e_Qor_SipCallRequest_Invite) {
    if (iCode == 100 || iCode == 180 || iCode == 183) {
      // Must be set before the kit call: Decorate reads the flag while the message is being
      // encoded, sets the phrase to "Ringing" and clears it. A 183, or an unreliable 180, sets it
      // to 0.
      hCall->bReliableRinging = iCode == 180 && bReliable;
      status = Kit(kit.pfnProvisional(uiKit, hCall->pPending, iCode, bReliable));
    } else if (bUpdating) {
      status = Kit(kit.pfnRespondInCall(uiKit, hCall->pPending, iCode, nullptr, hCall->uiKitDialog,
                                        "INVITE"));
      // Refusing a re-INVITE leaves the call itself standing: a 488, say, returns it to
      // Established, while a 200 or 202 leaves it in Updating here.
      if (Qor_IsSuccess(status) && iCode != 200 && iCode != 202)
        Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Established);
    } else if (iCode == 200 || iCode == 202) {
      // Set before the accept, which is what sends the 2xx. The refresher is the call's
      // iRefresher, since here the far end is the UAC.
      if (hCall->uiSessionInterval != 0)
        kit.pfnSetSessionTimer(uiKit, hCall->uiSessionInterval, AdapterMinSE(hCall),
                               static_cast<uint8_t>(hCall->iRefresher));
      status = Kit(kit.pfnAccept(uiKit, hCall->pPending));
      if (Qor_IsSuccess(status)) Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Answered);
    } else {
      const std::string reason = OutgoingReason(hCall);
      status = Kit(kit.pfnReject(uiKit, hCall->pPending, iCode,
                                 reason.empty() ? nullptr : reason.c_str()));
      if (Qor_IsSuccess(status)) {
        // OnNewInvite reads this flag after offering the call, and returns -1 to the kit if a
        // listener has already rejected it.
        hCall->bRejected = 1;
        Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Terminated);
      }
    }
  } else if (Qor_IsSuccess(status) &&
             (iKind == e_Qor_SipCallRequest_Options || iKind == e_Qor_SipCallRequest_Message)) {
    status = Qor_SipCallRespondOnTransaction(hCall, iKind, usStatusCode);
  } else if (Qor_IsSuccess(status)) {
    status = Kit(kit.pfnRespondInCall(uiKit, hCall->pPending, iCode, nullptr, hCall->uiKitDialog,
                                      kMethods[iKind]));
    // Answering a CANCEL ends the call whatever the status code; answers to PRACK, UPDATE and BYE
    // leave the state alone here.
    if (Qor_IsSuccess(status) && iKind == e_Qor_SipCallRequest_Cancel)
      Qor_SipCallSetStateDeferred(hCall, e_Qor_SipCallState_Terminated);
  }
  if (Qor_IsSuccess(status))
    Qor_SipCallResetOutgoing(hCall);
  else
    Qor_SipCallFreePending(hCall);
  return guard.Finish(status);
}
