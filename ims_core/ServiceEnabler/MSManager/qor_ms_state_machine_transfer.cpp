// Transfers a service asks for: our REFER in its session's dialog, and the
// reports of the peer's progress (RFC 3515 "message/sipfrag" NOTIFYs) handed
// to the service's progress callback. The event manager's callbacks come
// on the SIP stack thread: each first asks whether the service is alive.
#include <string>

#include "qor_call_info.h"
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsStateMachine;
enum : T_Qor_UInt16 {
  fnTransfer = 20,
  fnTransferToService = 21,
  fnRefer = 22,
  fnReplacesValue = 23,
  fnOnNotify = 24,
};
constexpr T_Qor_UInt16 kUnknownOutcome = 487;
constexpr T_Qor_UInt16 kNoAnswer = 408;

// The transfer is over: no more progress, and the session back in the
// state the transfer interrupted.
void EndTransfer(T_Qor_MSSessionStateMachine hThis) {
  hThis->m_fpTransferProgress = nullptr;
  T_Qor_UInt32 eState = 0;
  if (Qor_IsSuccess(Qor_MSSessionGetState(hThis->m_hSession, &eState)) &&
      eState == e_Qor_MSSessionStateTransferring) {
    Qor_MSSessionRestoreSavedState(hThis->m_hSession);
  }
}

bool IsFinal(T_Qor_UInt16 usStatus) { return usStatus >= 200 && usStatus != 202; }

// The service hears the status; a final one ends the transfer, so the
// session may transfer again even while the peer keeps its subscription.
void Progress(T_Qor_MSSessionStateMachine hThis, T_Qor_UInt16 usStatus, const std::string& text) {
  if (hThis->m_fpTransferProgress == nullptr) return;
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(text.c_str(), &hText);
  if (Qor_IsSuccess(status)) status = hThis->m_fpTransferProgress(hThis, usStatus, hText);
  Qor_StringDestroy(&hText);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnOnNotify, status);
  // A service that ended on the report (a call transferred) is gone.
  if (!Qor_MSSessionStateMachineListed(hThis)) return;
  if (Qor_IsFailure(status) || IsFinal(usStatus)) EndTransfer(hThis);
}

// The subscription ended before a final status came: the outcome is not
// known, and the service hears the transfer ended without one, as a
// followed REFER's referrer does.
void OnTransferEnded(T_Qor_HEventSubscription, T_Qor_UserData pMachine, T_Qor_Status) {
  auto hThis = static_cast<T_Qor_MSSessionStateMachine>(pMachine);
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hThis)) return;
  hThis->m_usTransferListenerId = 0;
  Progress(hThis, kUnknownOutcome, std::to_string(kUnknownOutcome) + " Request Terminated");
  if (Qor_MSSessionStateMachineListed(hThis)) EndTransfer(hThis);
}

// The peer's answer to our REFER as a status line; false when none came.
bool AnswerOf(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription,
              T_Qor_UInt16* pusCode, std::string* pLine) {
  T_Qor_HString hReason = nullptr;
  const bool bAnswered =
      Qor_IsSuccess(Qor_EventManagerGetLastResponse(hManager, hSubscription, pusCode, &hReason));
  const std::string reason = Qor_MSUtf8Of(hReason);
  Qor_StringDestroy(&hReason);
  *pLine = std::to_string(*pusCode) + (reason.empty() ? "" : " " + reason);
  return bAnswered;
}

// The peer's answer to our REFER: accepted, the service hears it and the
// subscription is watched until it ends; refused outright, the service
// hears the refusal, which ends the transfer (a REFER that got no answer
// at all is a 408, as a transaction that timed out is in RFC 3261).
void OnReferResult(T_Qor_HEventSubscription hSubscription, T_Qor_UserData pMachine,
                   T_Qor_Status result) {
  auto hThis = static_cast<T_Qor_MSSessionStateMachine>(pMachine);
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hThis)) return;
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager == nullptr) {
    EndTransfer(hThis);
    return;
  }
  T_Qor_UInt16 usCode = 0;
  std::string line;
  const bool bAnswered = AnswerOf(hManager, hSubscription, &usCode, &line);
  if (Qor_IsFailure(result)) {
    if (!bAnswered || usCode < 300) {
      usCode = kNoAnswer;
      line = std::to_string(kNoAnswer) + " Request Timeout";
    }
    Progress(hThis, usCode, line);
    if (Qor_MSSessionStateMachineListed(hThis)) EndTransfer(hThis);
    return;
  }
  if (Qor_IsFailure(Qor_EventManagerAddSubscriptionListener(
          hManager, hSubscription, OnTransferEnded, hThis, &hThis->m_usTransferListenerId))) {
    hThis->m_usTransferListenerId = 0;
  }
  if (bAnswered) Progress(hThis, usCode, line);
}

// One NOTIFY of the transfer: its body must be an RFC 3420 status line;
// anything else is answered 400 and leaves the transfer as it was.
void OnReferNotify(T_Qor_HEventSubscription, const T_Qor_EventBody* pBody, T_Qor_UserData pMachine,
                   T_Qor_Status* pCode) {
  auto hThis = static_cast<T_Qor_MSSessionStateMachine>(pMachine);
  qor_msmanager::ManagerLock global;
  if (pBody == nullptr || !Qor_MSSessionStateMachineListed(hThis) ||
      hThis->m_fpTransferProgress == nullptr)
    return;
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = hManager != nullptr
                            ? Qor_EventManagerGetSipfragText(hManager, pBody, &hText)
                            : T_Qor_Status{e_Qor_Status_InvalidHandle};
  const std::string body = Qor_MSUtf8Of(hText);
  Qor_StringDestroy(&hText);
  T_Qor_UInt16 usCode = 0;
  std::string line;
  if (Qor_IsSuccess(status)) {
    status = Qor_MSSipfragReadStatus(body.data(), static_cast<T_Qor_UInt32>(body.size()), &usCode,
                                     &line);
  }
  if (Qor_IsFailure(status)) {
    if (pCode != nullptr) *pCode = e_Qor_Status_InvalidParameter;
    return;
  }
  Progress(hThis, usCode, line);
}

// The transfer subscription of an earlier transfer goes before a new one.
void ReleaseTransfer(T_Qor_MSSessionStateMachine hThis) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager != nullptr && hThis->m_usTransferListenerId != 0) {
    Qor_EventManagerRemoveListener(hManager, hThis->m_usTransferListenerId);
  }
  if (hManager != nullptr && hThis->m_hTransferSubscription != nullptr) {
    Qor_EventManagerReleaseSubscription(hManager, hThis->m_hTransferSubscription);
  }
  hThis->m_usTransferListenerId = 0;
  hThis->m_hTransferSubscription = nullptr;
}

// A transfer still out is never given up for a new one: the session
// refuses the new REFER while it is transferring, and only a REFER sent
// lets go of the subscription of an earlier, ended transfer. (The event
// manager's callbacks wait for the ServiceManager mutex the caller holds.)
T_Qor_Status StartTransfer(T_Qor_MSSessionStateMachine hThis, T_Qor_Contact hTarget,
                           T_Qor_MSSession hReplaced, T_Qor_MSTransferProgressFn fpProgress) {
  T_Qor_HEventSubscription hSubscription = nullptr;
  const T_Qor_Status status =
      Qor_MSSessionSendRefer(hThis->m_hSession, hTarget, hReplaced, fpProgress != nullptr ? 1 : 0,
                             nullptr, OnReferResult, OnReferNotify, hThis, &hSubscription);
  if (Qor_IsFailure(status)) return status;
  ReleaseTransfer(hThis);
  hThis->m_hTransferSubscription = hSubscription;
  hThis->m_fpTransferProgress = fpProgress;
  return status;
}

}  // namespace

void Qor_MSSessionStateMachineReleaseTransfer(T_Qor_MSSessionStateMachine hMachine) {
  ReleaseTransfer(hMachine);
}

T_Qor_Status Qor_MSSessionStateMachineTransfer(T_Qor_MSSessionStateMachine hMachine,
                                               T_Qor_Contact hTarget,
                                               T_Qor_MSTransferProgressFn fpProgress) {
  if (hTarget == nullptr) return QOR_FAIL(kModule, fnTransfer, e_Qor_Status_NullPointer);
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hMachine))
    return QOR_FAIL(kModule, fnTransfer, e_Qor_Status_InvalidHandle);
  const T_Qor_Status status = StartTransfer(hMachine, hTarget, nullptr, fpProgress);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnTransfer, status);
}

T_Qor_Status Qor_MSSessionStateMachineTransferToService(T_Qor_MSSessionStateMachine hMachine,
                                                        T_Qor_MSSessionStateMachine hOther,
                                                        T_Qor_MSTransferProgressFn fpProgress) {
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hMachine) || !Qor_MSSessionStateMachineListed(hOther) ||
      hOther->m_hSession == hMachine->m_hSession) {
    return QOR_FAIL(kModule, fnTransferToService, e_Qor_Status_InvalidHandle);
  }
  const T_Qor_Status status = StartTransfer(hMachine, nullptr, hOther->m_hSession, fpProgress);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnTransferToService, status);
}

T_Qor_Status Qor_MSSessionStateMachineRefer(T_Qor_MSSessionStateMachine hMachine,
                                            T_Qor_HEventSubscription hSubscription,
                                            const T_Qor_EventRequestBody* pExtra,
                                            T_Qor_UserData pUserData, T_Qor_EventResultFn fnResult,
                                            T_Qor_EventNotifyFn fnNotify) {
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hMachine))
    return QOR_FAIL(kModule, fnRefer, e_Qor_Status_InvalidHandle);
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  T_Qor_MSSession hSession = hMachine->m_hSession;
  T_Qor_Status status = hManager != nullptr && hSession->m_hSession != nullptr
                            ? T_Qor_Status{e_Qor_Status_Success}
                            : T_Qor_Status{e_Qor_Status_InvalidHandle};
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerSetExtraHeaders(hManager, hSubscription, hSession->m_hSession);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerRefer(hManager, hSubscription, pExtra, fnResult, fnNotify, pUserData);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnRefer, status);
}

T_Qor_Status Qor_MSSessionStateMachineGetReplacesValue(T_Qor_MSSessionStateMachine hMachine,
                                                       T_Qor_Bool bEscaped,
                                                       T_Qor_HString* phValue) {
  if (phValue == nullptr) return QOR_FAIL(kModule, fnReplacesValue, e_Qor_Status_NullPointer);
  *phValue = nullptr;
  qor_msmanager::ManagerLock global;
  if (!Qor_MSSessionStateMachineListed(hMachine) || hMachine->m_hSession->m_hCallInfo == nullptr) {
    return QOR_FAIL(kModule, fnReplacesValue, e_Qor_Status_InvalidHandle);
  }
  const T_Qor_Status status =
      Qor_SessionManagerGetReplacesValue(hMachine->m_hSession->m_hCallInfo, bEscaped, phValue);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnReplacesValue, status);
}
