// The end of a call, whoever ends it: the session's end reason becomes the
// termination reason the application reads back and the event the
// listeners hear; then everything the call holds is let go, the state
// machine destroyed and the record taken out of the registry, which frees
// it once no entry runs on it any more.
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

struct ReasonRow {
  T_Qor_Int32 eEndReason;
  T_Qor_UInt32 uiTermination;
  T_Qor_UInt32 eEvent;
};
// Any end reason not listed is a plain hang-up: termination 2, "Disconnected".
constexpr ReasonRow kReasons[] = {
    {e_Qor_MSEndReasonOther, 0, e_Ims_ServiceEvent_Invalid},
    {e_Qor_MSEndReasonKind2, 1, e_Ims_ServiceEvent_RemoteCancel},
    {e_Qor_MSEndReasonKind5, 10, e_Ims_ServiceEvent_SessionTimeOut},
    {e_Qor_MSEndReasonKind6, 3, e_Ims_ServiceEvent_RemoteUserNotReachable},
    {e_Qor_MSEndReasonNotAccepted, 4, e_Ims_ServiceEvent_RemoteUserReject},
    {e_Qor_MSEndReasonDeclined, 4, e_Ims_ServiceEvent_RemoteUserReject},
    {e_Qor_MSEndReasonDeregistered, 11, e_Ims_ServiceEvent_UserDeRegistered},
    {e_Qor_MSEndReasonCreateFailed, 8, e_Ims_ServiceEvent_ServiceCreationError},
    {11, 9, e_Ims_ServiceEvent_NetworkNotAvailable},
    {e_Qor_MSEndReasonBusy, 5, e_Ims_ServiceEvent_RemoteUserBusy},
};

// What the call was in the middle of ends first.
void CloseOpenStep(T_Qor_VoipCall hCall) {
  if (hCall->m_eState == e_Ims_ServiceEvent_WaitingForRedial) {
    Notify(hCall, e_Ims_ServiceEvent_RedialFailed);
  } else if (hCall->m_eState == e_Ims_ServiceEvent_Transferring) {
    Notify(hCall, e_Ims_ServiceEvent_TransferFailed);
  }
}

void ReleaseHoldings(T_Qor_VoipCall hCall) {
  ReleaseDtmf(hCall);
  ReleaseHoldRetry(hCall);
  Qor_TimerDestroy(&hCall->m_hResumeTimer);
  ReleaseMedia(hCall);
  if (hCall->m_bAudioPathRequested != 0) {
    const T_Qor_Status status = Qor_AvmRequestAudioPath(hCall->m_hAvm, 0);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
    hCall->m_bAudioPathRequested = 0;
  }
  T_Qor_ContactProvider hProvider = nullptr;
  T_Qor_Status status = ContactProvider(&hProvider);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderReleaseContact(hProvider, &hCall->m_hRemoteContact);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderReleaseContact(hProvider, &hCall->m_hLocalContact);
  if (Qor_IsSuccess(status) && hCall->m_hFormerRemoteContact != nullptr)
    status = Qor_ContactProviderReleaseContact(hProvider, &hCall->m_hFormerRemoteContact);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
}

}  // namespace

void MapEndReason(T_Qor_Int32 eReason, T_Qor_UInt32* puiTermination, T_Qor_UInt32* peEvent) {
  *puiTermination = 2;
  *peEvent = e_Ims_ServiceEvent_Disconnected;
  for (const ReasonRow& row : kReasons) {
    if (row.eEndReason != eReason) continue;
    *puiTermination = row.uiTermination;
    *peEvent = row.eEvent;
  }
}

// iValue: the session's final SIP status, kept for the listeners when it
// refused the call; the end reason alone cannot tell a 404 or a 480 from
// a hang-up.
T_Qor_Status OnEnded(T_Qor_MSSessionStateMachine* phCall, T_Qor_Int32 eReason,
                     T_Qor_Int32 iValue) {
  if (phCall == nullptr) return QOR_FAIL(kModule, fnEnd, e_Qor_Status_NullPointer);
  CallScope scope(*phCall);
  if (scope.Call() == nullptr) return QOR_FAIL(kModule, fnEnd, e_Qor_Status_InvalidHandle);
  T_Qor_VoipCall hThis = scope.Call();
  T_Qor_UInt32 eEvent = 0;
  MapEndReason(eReason, &hThis->m_uiTerminationReason, &eEvent);
  hThis->m_usEndStatus =
      iValue >= 300 && iValue <= 699 ? static_cast<T_Qor_UInt16>(iValue) : T_Qor_UInt16{0};
  CloseOpenStep(hThis);
  // A call that never got past its creation was never there for the user.
  Notify(hThis, hThis->m_eState == e_Ims_ServiceEvent_Created
                    ? T_Qor_UInt32{e_Ims_ServiceEvent_Destroyed}
                    : eEvent);
  ReleaseHoldings(hThis);
  Unregister(hThis);
  const T_Qor_Status status = Qor_MSSessionStateMachineDestroy(phCall);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
  return e_Qor_Status_Success;
}

void End(T_Qor_VoipCall hCall, T_Qor_Int32 eReason) {
  if (hCall->m_bEnded != 0) return;
  T_Qor_MSSessionStateMachine hMachine = hCall->m_hCall;
  const T_Qor_Status status = OnEnded(&hMachine, eReason, 0);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
}

}  // namespace qor_voip

T_Qor_Status Qor_VoipCallHangUp(T_Qor_MSSessionStateMachine hCall) {
  qor_voip::CallScope scope(hCall);
  if (scope.Call() == nullptr) {
    return QOR_FAIL(qor_voip::kModule, qor_voip::fnHangUp, scope.Status());
  }
  // The state machine leaves its session, and the session hangs up with its last service.
  qor_voip::End(scope.Call(), e_Qor_MSEndReasonOwner);
  return e_Qor_Status_Success;
}
