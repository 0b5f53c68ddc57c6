// Link supervision and automatic sign-in: a link that becomes available
// while Offline signs the line in when the auto-login mode or the user's
// own sign-in wants it, a failed sign-in is tried again (qor_line_retry),
// and a lost bearer takes the line down. Also the emergency-only service:
// without SIM and Digest credentials the line registers its emergency
// identity and ends in Emergency; it leaves it through Online when its
// bearer is lost.
#include "qor_announcement.h"
#include "qor_dns.h"
#include "qor_service_manager_private.h"

namespace {

constexpr T_Qor_UInt32 kLeaveEmergencyMs = 2000;
constexpr T_Qor_UInt32 kBeepSoonMs = 0xFFFFFFFFu;  // as soon as possible
constexpr const char* kAnonymousUri = "sip:anonymous@anonymous.invalid";

enum e_Qor_AutoLoginMode : T_Qor_Int32 {
  e_Qor_AutoLogin_Confirm = 2,
  e_Qor_AutoLogin_HomeNetwork = 3,
  e_Qor_AutoLogin_Always = 4,
};

// The beep on a lost bearer plays on the timer worker, outside the
// manager's mutex: nothing waits for it.
void PlayBeep(T_Qor_UserData, T_Qor_Status) {
  T_Qor_ComponentContainer hContainer = nullptr;
  Qor_ComponentContainerGetInstance(&hContainer);
  if (hContainer != nullptr && hContainer->m_hAnnouncementProvider != nullptr)
    Qor_AnnouncementProvider_PlayBeep(hContainer->m_hAnnouncementProvider, 0);
}

void StartBeep(T_Qor_ServiceManager hThis) {
  if (hThis->hBeepTimer == nullptr && Qor_IsFailure(Qor_TimerCreate(&hThis->hBeepTimer))) return;
  Qor_TimerStop(hThis->hBeepTimer);
  Qor_TimerStart(hThis->hBeepTimer, PlayBeep, nullptr, kBeepSoonMs);
}

void ContextLost(T_Qor_ServiceManager hThis, T_Qor_UInt16 contextId, T_Qor_UInt32 linkType);

void OnLeaveEmergencyTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->lineState != e_Qor_LineState_Emergency) return;
  hThis->flags |= e_Qor_ServiceManagerFlag_Silent;
  if (hThis->hProvider != nullptr && hThis->hProvider->state == 15) {
    Qor_ServiceProviderCallOperation11(hThis->hProvider);
    Qor_ServiceManagerSetServiceState(hThis, e_Qor_ProviderKind_MessagingManager, 5);
    Qor_ServiceManagerSetProviderState(hThis->hProvider, 5);
  }
  Qor_ServiceManagerSetLineStatus(hThis, 0, e_Qor_LineStatus_Registered);
  Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Online);
  Qor_ServiceManagerFire(hThis, 0);
  hThis->flags &= ~e_Qor_ServiceManagerFlag_Silent;
  ContextLost(hThis, static_cast<T_Qor_UInt16>(hThis->lostContext), hThis->lostLinkType);
}

// Leaving the emergency state waits 2000 ms on a timer, not under the mutex.
void LeaveEmergency(T_Qor_ServiceManager hThis) {
  if (hThis->hEmergencyTimer == nullptr && Qor_IsFailure(Qor_TimerCreate(&hThis->hEmergencyTimer)))
    return;
  Qor_TimerStop(hThis->hEmergencyTimer);
  Qor_TimerStart(hThis->hEmergencyTimer, OnLeaveEmergencyTimer, hThis, kLeaveEmergencyMs);
}

// The first line whose bearer is the context, or null.
T_Qor_Line LineOnContext(T_Qor_ServiceManager hThis, T_Qor_UInt16 contextId) {
  return Qor_ServiceManagerFirstLine(hThis, [contextId](T_Qor_Line hLine) {
    return static_cast<T_Qor_UInt16>(hLine->bearerContext) == contextId;
  });
}

void ContextLost(T_Qor_ServiceManager hThis, T_Qor_UInt16 contextId, T_Qor_UInt32 linkType) {
  const T_Qor_Int32 state = hThis->lineState;
  if (state != e_Qor_LineState_Registering && state != e_Qor_LineState_Online &&
      state != e_Qor_LineState_Deregistering && state != e_Qor_LineState_Emergency)
    return;
  const T_Qor_UInt32 lost =
      e_Qor_ServiceManagerFlag_BearerUnavailable |
      (linkType == e_Qor_LinkType_WiFi ? e_Qor_ServiceManagerFlag_WifiLost
                                       : e_Qor_ServiceManagerFlag_CellularLost);
  hThis->flags |= lost;
  // Emergency service lives on line 0 alone; otherwise the first line on the context goes.
  T_Qor_Line hLine = LineOnContext(hThis, contextId);
  const bool onLine = hLine != nullptr;
  if (state == e_Qor_LineState_Emergency) {
    if (!onLine || hLine->lineNumber != 0) {
      hThis->flags &= ~lost;
      return;
    }
    hThis->lostContext = static_cast<T_Qor_Int16>(contextId);
    hThis->lostLinkType = linkType;
    LeaveEmergency(hThis);
    return;
  }
  if (state == e_Qor_LineState_Deregistering) hThis->flags &= ~lost;
  if (state != e_Qor_LineState_Online) return;
  hThis->cause = e_Qor_LineCause_CoverageLost;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hThis->hLines, &count);
  if (count == 1) Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Deregistering);
  if (!onLine) {
    hThis->flags &= ~lost;
    return;
  }
  // The bearer's context is gone: the lost line's context is not released
  // again. Other registered lines go through the offline procedure that
  // the end of this one's registration runs.
  hLine->bearerContext = -1;
  if (hLine->status != e_Qor_LineStatus_Registered) return;
  hThis->deregistrationState = 1;
  Qor_ServiceManagerDeregisterLine(hThis, hLine->lineNumber, nullptr, nullptr);
  if (hLine->pending > 0) return;
  // Nothing of the identity list to deregister (the emergency identity
  // lives apart): the line goes down at once.
  hThis->deregistrationState = 5;
  Qor_ServiceManagerSetLineStatus(hThis, hLine->lineNumber, e_Qor_LineStatus_NotRegistered);
  Qor_ServiceManagerOnLineRegistrationLost(hThis, hLine->lineNumber);
}

}  // namespace

T_Qor_Status Qor_ServiceManagerCheckAutomaticSignIn(T_Qor_ServiceManager hThis, T_Qor_Bool* pb) {
  *pb = 0;
  T_Qor_Line hLine = nullptr;
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, 0, &hLine, true);
  if (Qor_IsSuccess(status))
    status =
        Qor_ServiceManagerLinkComponent(static_cast<T_Qor_UInt32>(hLine->linkType), &hComponent);
  if (Qor_IsFailure(status)) return status;
  Qor_LinkComponentGetInterfaceIndex(hComponent, &hThis->roaming);
  Qor_ServiceManagerListenOn(hThis, static_cast<T_Qor_UInt32>(hLine->linkType));
  if ((hThis->flags & e_Qor_ServiceManagerFlag_UserOffline) != 0) return e_Qor_Status_Success;
  *pb = (hThis->flags & e_Qor_ServiceManagerFlag_UserOnline) != 0 ||
                hThis->autoLoginMode == e_Qor_AutoLogin_Always ||
                (hThis->autoLoginMode == e_Qor_AutoLogin_HomeNetwork && hThis->roaming == 0)
            ? 1
            : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerIsLoginConfirmationNeeded(T_Qor_ServiceManager hThis,
                                                         T_Qor_Bool* pb) {
  *pb = 0;
  // Neither after the user's sign-out nor once the user has signed in.
  if ((hThis->flags &
       (e_Qor_ServiceManagerFlag_UserOffline | e_Qor_ServiceManagerFlag_UserOnline)) != 0)
    return e_Qor_Status_Success;
  *pb = hThis->autoLoginMode == e_Qor_AutoLogin_Confirm ||
                (hThis->autoLoginMode == e_Qor_AutoLogin_HomeNetwork && hThis->roaming == 1)
            ? 1
            : 0;
  return e_Qor_Status_Success;
}

void Qor_ServiceManagerOnLinkAvailable(T_Qor_UserData user, T_Qor_UInt32 linkType,
                                       T_Qor_UInt32 coverage) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || coverage != 1) return;
  Qor_MutexGuard guard(hThis->hMutex);
  // One availability event is taken per arming.
  hThis->linkListener.pfnCoverage = nullptr;
  Qor_ServiceManagerListenOn(hThis, linkType);
  // What the last network's servers answered may not hold on this one.
  Qor_DnsForgetAnswers();
  // A link that returns ends any wait for the next try.
  if (hThis->lineState == e_Qor_LineState_Offline) Qor_ServiceManagerSignInNow(hThis);
}

void Qor_ServiceManagerOnContextEvent(T_Qor_UserData user, T_Qor_UInt16 contextId,
                                      T_Qor_UInt32 linkType, T_Qor_UInt32 event, T_Qor_UInt16) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || event == 1) return;
  Qor_MutexGuard guard(hThis->hMutex);
  // Events of a context that no line uses are not the manager's.
  if (LineOnContext(hThis, contextId) == nullptr) return;
  if (event == e_Qor_LinkContextEvent_Modified)
    hThis->flags &= ~e_Qor_ServiceManagerFlag_BearerUnavailable;
  else if (event == e_Qor_LinkContextEvent_Deactivated) {
    StartBeep(hThis);
    ContextLost(hThis, contextId, linkType);
  }
}

// ---- Emergency-only service ---------------------------------------------------------

namespace {

void AnonymousIdentity(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  Qor_StringAssignAscii(hLine->defaultPuid.hPuid, kAnonymousUri);
  T_Qor_HString hValue = nullptr;
  Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_RegTimerValue, &hValue);
  T_Qor_Int32 expiry = 0;
  if (hValue != nullptr && Qor_IsFailure(Qor_StringConvertStringToInteger(hValue, &expiry)))
    expiry = 0;
  Qor_StringDestroy(&hValue);
  hLine->defaultPuid.expiry = expiry < 0 ? 0 : expiry;
}

void EnterEmergency(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  hLine->defaultPuid.state = 0;
  Qor_ServiceManagerUnwatchPuid(hThis, &hLine->defaultPuid);
  Qor_ServiceManagerSetLineStatus(hThis, 0, e_Qor_LineStatus_Emergency);
  Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Emergency);
}

void OnEmergencyRegistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_HString hTags,
                           T_Qor_Status status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || hPuid == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  T_Qor_Line hLine = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, 0, &hLine, true))) return;
  Qor_ServiceManagerSetRequestStatus(hThis, status);
  Qor_StringDestroy(&hLine->hFeatureTags);
  if (hTags != nullptr) Qor_StringCreateCopy(hTags, &hLine->hFeatureTags);
  if ((hThis->flags &
       (e_Qor_ServiceManagerFlag_DisablePending | e_Qor_ServiceManagerFlag_CellularLost)) != 0) {
    Qor_ServiceManagerFire(hThis, 0);
    return;
  }
  if (Qor_StatusCode(status) == e_Qor_Status_DnsFailure) {
    Qor_ServiceManagerSetLineStatus(hThis, 0, e_Qor_LineStatus_NotRegistered);
    // A dual-stack line tries again on its IPv4 address, as an emergency
    // registration once more.
    hThis->flags |= e_Qor_ServiceManagerFlag_EmergencyOnly;
    if (Qor_ServiceManagerRestartStacksOnIpv4(hThis, hLine)) return;
    hThis->flags &= ~e_Qor_ServiceManagerFlag_EmergencyOnly;
    // No name service: the request ends with the failure and the line goes
    // down, rather than staying open in Registering.
    Qor_ServiceManagerEndOnline(hThis, status);
    return;
  }
  if (Qor_IsFailure(status)) {
    // Any other failure still gives emergency service under the anonymous identity.
    AnonymousIdentity(hThis, hLine);
    Qor_ServiceManagerSetRequestStatus(hThis, e_Qor_Status_Success);
  }
  EnterEmergency(hThis, hLine);
  if (Qor_IsSuccess(status)) Qor_ServiceManagerWatchPuid(hThis, &hLine->defaultPuid);
  Qor_ServiceManagerFire(hThis, 0);
}

}  // namespace

T_Qor_Status Qor_ServiceManagerRegisterEmergency(T_Qor_ServiceManager hThis) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, 0, &hLine, true);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 length = 0;
  if (hLine->defaultPuid.hPuid != nullptr) Qor_StringGetLength(hLine->defaultPuid.hPuid, &length);
  if (length == 0) return SM_FAIL(e_Qor_SmFn_Emergency, e_Qor_Status_UnknownFailure);
  hThis->flags &= ~e_Qor_ServiceManagerFlag_EmergencyOnly;
  const auto reg = Qor_ServiceManagerNeighbours().pfnRegisterEmergencyPUID;
  T_Qor_HString hPuid = nullptr;
  Qor_StringCreateCopy(hLine->defaultPuid.hPuid, &hPuid);
  status = reg == nullptr ? T_Qor_Status{e_Qor_Status_NotImplemented}
                          : reg(hThis->hRegProvider, hPuid, nullptr, OnEmergencyRegistered, hThis);
  if (Qor_IsFailure(status)) OnEmergencyRegistered(hThis, hPuid, nullptr, status);
  Qor_StringDestroy(&hPuid);
  return e_Qor_Status_Success;
}
