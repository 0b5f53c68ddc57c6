// The call moves to another remote party: its peer referred it elsewhere,
// or a new call replaces it. The user consents first; the call then leaves
// its media, reports "Transferring" and follows the new session's progress
// until "Transferred" (the call goes on, "Connected" to the new party) or
// "TransferFailed" (the call is back where it was, with its former remote
// party). The user may also transfer the peer: our REFER, whose reports the
// call follows alike ("Transferred" then ends it).
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

// The session's states from its termination on (terminating 7, terminated 8).
constexpr T_Qor_UInt32 kSessionEnding = 7;

bool Movable(T_Qor_UInt32 eState) {
  return eState == e_Ims_ServiceEvent_Connected || eState == e_Ims_ServiceEvent_LocalHold ||
         eState == e_Ims_ServiceEvent_RemoteHold;
}

void EnableSlots(T_Qor_VoipCall hCall, T_Qor_Bool bEnabled) {
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    if (!SlotUsed(hCall, i)) continue;
    hCall->m_astSlots[i].bReceiveEnabled = bEnabled;
    hCall->m_astSlots[i].bSendEnabled = bEnabled;
  }
}

// A live call is put on hold before it moves; a held one is left as it is.
void LeaveMedia(T_Qor_VoipCall hCall) {
  if (hCall->m_eState == e_Ims_ServiceEvent_Connected) {
    const T_Qor_Status status = Hold(hCall);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnTransfer, status);
    hCall->m_bHeldForMove = Qor_IsSuccess(status) ? 1 : 0;
  }
  EnableSlots(hCall, 0);
  Notify(hCall, e_Ims_ServiceEvent_Transferring);
}

void ReleaseContact(T_Qor_Contact* phContact) {
  T_Qor_ContactProvider hProvider = nullptr;
  if (*phContact != nullptr && Qor_IsSuccess(ContactProvider(&hProvider)))
    Qor_ContactProviderReleaseContact(hProvider, phContact);
}

// The move failed: the call is back on its own session, with its former
// peer, in the state before the move. A move by REFER offered the call's
// own ports, so its media serves the old session as it is, towards the old
// peer again; media made anew on those ports would meet the old one still
// winding down. Media that listened elsewhere is made anew when the
// session reports its media. A call the move held is resumed once the
// failure's report is out and the hold answered: "Connected" again means
// the two talk again.
T_Qor_Status Restore(T_Qor_VoipCall hCall) {
  RereadFollowingPorts(hCall);
  if (hCall->m_hFormerRemoteContact != nullptr) {
    ReleaseContact(&hCall->m_hRemoteContact);
    hCall->m_hRemoteContact = hCall->m_hFormerRemoteContact;
    hCall->m_hFormerRemoteContact = nullptr;
  }
  // A resume sent while the move's hold is still out would be refused:
  // the hold's answer sends it then.
  const bool bResume = hCall->m_bHeldForMove != 0;
  const bool bHoldOut = bResume && hCall->m_fnSessionOpDone != nullptr;
  hCall->m_bHeldForMove = 0;
  if (bHoldOut) ResumeWhenHoldAnswered(hCall);
  Notify(hCall, e_Ims_ServiceEvent_TransferFailed);
  T_Qor_UInt32 eSessionState = 0;
  const T_Qor_Status status =
      Qor_MSSessionStateMachineGetSessionState(hCall->m_hCall, &eSessionState);
  if (Qor_IsFailure(status) || eSessionState >= kSessionEnding) return status;
  EnableSlots(hCall, 1);
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    if (SlotUsed(hCall, i)) SetStreamRemote(hCall, i);
  }
  Notify(hCall, hCall->m_eState);
  if (bResume && !bHoldOut && hCall->m_eState == e_Ims_ServiceEvent_Connected) {
    const T_Qor_Status resumed = ResumeSoon(hCall);
    if (Qor_IsFailure(resumed)) Qor_ErrorReportCleanup(kModule, __LINE__, fnTransfer, resumed);
  }
  return e_Qor_Status_Success;
}

// What the peer's acceptance (202), the success (200) and a failure do
// differ between a move and our own transfer; the rest of the progress is
// alike.
struct ProgressSteps {
  void (*fnAccepted)(T_Qor_VoipCall hCall);
  void (*fnSucceeded)(T_Qor_VoipCall hCall);
  T_Qor_Status (*fnFailed)(T_Qor_VoipCall hCall);
};

T_Qor_Status FollowProgress(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 usStatus,
                            const ProgressSteps& steps) {
  CallScope scope(hMachine);
  T_Qor_VoipCall hThis = scope.Call();
  if (hThis == nullptr) return QOR_FAIL(kModule, fnTransfer, scope.Status());
  hThis->m_usLastStatus = usStatus;
  switch (usStatus) {
    case 100:
    case 180:
    case 183: return e_Qor_Status_Success;
    case 200: steps.fnSucceeded(hThis); return e_Qor_Status_Success;
    case 202: steps.fnAccepted(hThis); return e_Qor_Status_Success;
    default: return steps.fnFailed(hThis);
  }
}

// The new party answered: the move is done, and the user goes on talking
// to the new party on the call, which is "Connected" again; the former
// peer is gone, and a hold still open towards it is forgotten. The media
// turns to the new party when the new session's answer reaches the call.
void MoveDone(T_Qor_VoipCall hCall) {
  ReleaseHoldRetry(hCall);
  hCall->m_bHeldForMove = 0;
  hCall->m_fnSessionOpDone = nullptr;
  hCall->m_fnSessionOpFailed = nullptr;
  ReleaseContact(&hCall->m_hFormerRemoteContact);
  Notify(hCall, e_Ims_ServiceEvent_Transferred);
  EnableSlots(hCall, 1);
  Notify(hCall, e_Ims_ServiceEvent_Connected);
}

// A move that fails ends a call that is not transferring any more.
T_Qor_Status MoveFailed(T_Qor_VoipCall hCall) {
  if (hCall->m_eState == e_Ims_ServiceEvent_Transferring) return Restore(hCall);
  End(hCall, e_Qor_MSEndReasonKind3);
  return e_Qor_Status_Success;
}

T_Qor_Status OnProgress(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 usStatus,
                        T_Qor_HString) {
  return FollowProgress(hMachine, usStatus, {LeaveMedia, MoveDone, MoveFailed});
}

// Our own transfer keeps the call on its session and media: accepted, it is
// "Transferring"; done, "Transferred" and the call ends, its peer being
// with the target now; failed, "TransferFailed" and back in its former
// state, which is reported again. A REFER the peer refused outright fails
// the same way, from the state the call is in.
void OwnTransferAccepted(T_Qor_VoipCall hCall) { Notify(hCall, e_Ims_ServiceEvent_Transferring); }

void OwnTransferDone(T_Qor_VoipCall hCall) {
  Notify(hCall, e_Ims_ServiceEvent_Transferred);
  End(hCall, e_Qor_MSEndReasonKind3);
}

T_Qor_Status OwnTransferFailed(T_Qor_VoipCall hCall) {
  if (Movable(hCall->m_eState)) {
    hCall->m_eSavedState = hCall->m_eState;
  } else if (hCall->m_eState != e_Ims_ServiceEvent_Transferring) {
    return e_Qor_Status_Success;
  }
  Notify(hCall, e_Ims_ServiceEvent_TransferFailed);
  Notify(hCall, hCall->m_eState);
  return e_Qor_Status_Success;
}

T_Qor_Status OnOwnProgress(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 usStatus,
                           T_Qor_HString) {
  return FollowProgress(hMachine, usStatus,
                        {OwnTransferAccepted, OwnTransferDone, OwnTransferFailed});
}

// The REFER goes out for a live or held call only.
template <typename Send>
T_Qor_Status TransferBy(T_Qor_MSSessionStateMachine hCall, Send send) {
  CallScope scope(hCall);
  T_Qor_VoipCall hThis = scope.Call();
  if (hThis == nullptr) return QOR_FAIL(kModule, fnTransfer, scope.Status());
  if (!Movable(hThis->m_eState)) return QOR_FAIL(kModule, fnTransfer, e_Qor_Status_IllegalState);
  const T_Qor_Status status = send(OnOwnProgress);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnTransfer, status);
}

}  // namespace

bool Moving(const T_Qor_VoipCall hCall) {
  return hCall->m_eState == e_Ims_ServiceEvent_Transferring &&
         hCall->m_hFormerRemoteContact != nullptr;
}

T_Qor_Status OnMoveRequest(T_Qor_MSSessionStateMachine hMachine, T_Qor_Contact hRequester,
                           T_Qor_Contact hNewRemote, T_Qor_Bool bByRefer, T_Qor_Bool* pbAccept,
                           T_Qor_MSTransferProgressFn* pfpProgress) {
  if (pbAccept == nullptr || pfpProgress == nullptr)
    return QOR_FAIL(kModule, fnTransfer, e_Qor_Status_NullPointer);
  *pbAccept = 0;
  CallScope scope(hMachine);
  T_Qor_VoipCall hThis = scope.Call();
  if (hThis == nullptr) return QOR_FAIL(kModule, fnTransfer, scope.Status());
  if (!Movable(hThis->m_eState)) return QOR_FAIL(kModule, fnTransfer, e_Qor_Status_IllegalState);
  // Without the user's word the request is declined.
  T_Qor_UInt8 bConsent = 0;
  if (hThis->m_fnConsent != nullptr) {
    hThis->m_fnConsent(hThis->m_pConsentUserData, hMachine, hRequester, hNewRemote, &bConsent);
  }
  if (bConsent != 1 || hThis->m_bEnded != 0) return e_Qor_Status_Success;
  const T_Qor_Status status = TakeRemoteContact(hThis, hNewRemote, &hThis->m_hFormerRemoteContact);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnTransfer, status);
  LeaveMedia(hThis);
  // A referred call starts its new session with an offer of its own, on
  // the media it has.
  if (bByRefer != 0) {
    hThis->m_bBuildOffer = 1;
    KeepMediaPorts(hThis);
  }
  *pbAccept = 1;
  *pfpProgress = OnProgress;
  return e_Qor_Status_Success;
}

}  // namespace qor_voip

T_Qor_Status Qor_VoipCallTransfer(T_Qor_MSSessionStateMachine hCall, T_Qor_Contact hTarget) {
  return qor_voip::TransferBy(hCall, [&](T_Qor_MSTransferProgressFn fpProgress) {
    return Qor_MSSessionStateMachineTransfer(hCall, hTarget, fpProgress);
  });
}

T_Qor_Status Qor_VoipCallTransferToCall(T_Qor_MSSessionStateMachine hCall,
                                        T_Qor_MSSessionStateMachine hOtherCall) {
  return qor_voip::TransferBy(hCall, [&](T_Qor_MSTransferProgressFn fpProgress) {
    return Qor_MSSessionStateMachineTransferToService(hCall, hOtherCall, fpProgress);
  });
}
