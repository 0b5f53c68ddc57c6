// A REFER inside a session's dialog (RFC 3515): its Refer-To read before it
// is accepted (400 for one that is no sip, sips or tel URI), then followed
// on the timer thread. Moving the session's services to the new target is
// not built yet, so no service follows: the referrer learns so from a final
// NOTIFY "SIP/2.0 603 Declined" unless it asked for no reports.
#include <string>

#include "qor_event_manager.h"
#include "qor_memory.h"
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnAddReferHandler = 160, fnOnRefer = 161, fnFollowRefer = 162 };
constexpr T_Qor_Int32 kHandlerRefer = 0;
constexpr T_Qor_UInt16 kAccepted = 202;
constexpr T_Qor_UInt16 kBadRequest = 400;
constexpr T_Qor_UInt16 kDeclined = 603;
constexpr T_Qor_Int32 kNotifyTerminated = 3;
constexpr T_Qor_Int32 kReasonNoResource = 6;
// The referrer's 202 goes out before the REFER is followed.
constexpr T_Qor_UInt32 kFollowDelayMs = 50;

T_Qor_HEventManager EventManager() {
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_ComponentHandle hEventManager = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hServiceManager))) {
    Qor_ServiceManagerGetEventManager(hServiceManager, &hEventManager);
  }
  return static_cast<T_Qor_HEventManager>(hEventManager);
}

struct OwnedText {
  T_Qor_HString h = nullptr;
  ~OwnedText() { Qor_StringDestroy(&h); }
};

// The subscription's final report: a sipfrag status line, then its end.
void ReportFinal(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription,
                 T_Qor_UInt16 usCode) {
  std::string line;
  OwnedText type;
  OwnedText body;
  T_Qor_Status status = Qor_MSSipfragWriteStatus(usCode, nullptr, &line);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("message/sipfrag", &type.h);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(line.c_str(), &body.h);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerSetNotifyBody(hSubscription, type.h, body.h);
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerSetNotifyState(hSubscription, kNotifyTerminated, kReasonNoResource, 0);
  }
  if (Qor_IsSuccess(status)) status = Qor_EventManagerSendNotify(hSubscription, nullptr, nullptr);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnFollowRefer, status);
  Qor_EventManagerReleaseSubscription(hManager, hSubscription);
}

bool ReportsWanted(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription) {
  OwnedText referSub;
  Qor_EventManagerGetSubscriptionParam(hManager, hSubscription, e_Qor_EventParam_ReferSub,
                                       &referSub.h);
  T_Qor_Int8 different = 1;
  return referSub.h == nullptr ||
         Qor_IsFailure(Qor_StringCompareAsciiNoCase(referSub.h, "false", &different)) ||
         different != 0;
}

void FollowRefer(T_Qor_UserData pSubscription) {
  auto hSubscription = static_cast<T_Qor_HEventSubscription>(pSubscription);
  qor_msmanager::ManagerLock global;
  T_Qor_HEventManager hManager = EventManager();
  if (hManager == nullptr) return;
  if (!ReportsWanted(hManager, hSubscription)) {
    Qor_EventManagerReleaseSubscription(hManager, hSubscription);
    return;
  }
  ReportFinal(hManager, hSubscription, kDeclined);
}

bool TargetIsReadable(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription) {
  OwnedText referTo;
  if (Qor_IsFailure(Qor_EventManagerGetSubscriptionParam(hManager, hSubscription,
                                                          e_Qor_EventParam_ReferTo, &referTo.h)) ||
      referTo.h == nullptr) {
    return false;
  }
  const std::string text = Qor_MSUtf8Of(referTo.h);
  T_Qor_MSReferTarget target;
  return Qor_IsSuccess(
      Qor_MSReferToRead(text.data(), static_cast<T_Qor_UInt32>(text.size()), &target));
}

void OnRefer(T_Qor_HEventSubscription hSubscription, T_Qor_Int32, T_Qor_Bool,
             T_Qor_UserData pSession, T_Qor_UInt16* pusStatus) {
  if (pusStatus == nullptr) return;
  *pusStatus = 0;
  auto hThis = static_cast<T_Qor_MSSession>(pSession);
  // A session gone or ending leaves the REFER to the next handler.
  if (Qor_IsFailure(Qor_MSSessionLock(hThis))) return;
  const T_Qor_UInt32 eState = hThis->m_eState;
  if (eState != e_Qor_MSSessionStateIdle && eState != e_Qor_MSSessionStateTerminating &&
      eState != e_Qor_MSSessionStateTerminated) {
    if (!TargetIsReadable(EventManager(), hSubscription)) {
      *pusStatus = kBadRequest;
    } else if (Qor_IsSuccess(
                   Qor_MSSessionDefer(hThis, FollowRefer, hSubscription, kFollowDelayMs))) {
      *pusStatus = kAccepted;
    }
  }
  Qor_MSSessionUnlock(hThis);
}

}  // namespace

T_Qor_Status Qor_MSSessionAddReferHandler(T_Qor_MSSession hSession) {
  T_Qor_HEventManager hManager = EventManager();
  if (hManager == nullptr) return e_Qor_Status_Success;  // no REFER can reach a core without one
  T_Qor_HEventCriteria hCriteria = nullptr;
  T_Qor_Status status = Qor_EventManagerCriteriaCreate(&hCriteria);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerCriteriaAddSession(hCriteria, hSession->m_hSession);
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerAddHandler(hManager, OnRefer, hCriteria, kHandlerRefer, nullptr, 0,
                                        hSession, &hSession->m_usReferHandlerId);
  }
  Qor_EventManagerCriteriaFree(&hCriteria);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddReferHandler, status);
}

void Qor_MSSessionRemoveReferHandler(T_Qor_MSSession hSession) {
  T_Qor_HEventManager hManager = EventManager();
  if (hSession->m_usReferHandlerId != 0 && hManager != nullptr) {
    Qor_EventManagerRemoveById(hManager, hSession->m_usReferHandlerId);
  }
  hSession->m_usReferHandlerId = 0;
}
