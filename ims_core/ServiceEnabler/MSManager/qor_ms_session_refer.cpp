// A REFER inside a session's dialog (RFC 3515): its Refer-To read before it
// is accepted (400 for one that is no sip, sips or tel URI), then followed
// on the timer thread: the session's services that consent move into a new
// session to the target, which reports its progress to the referrer. When
// none follows, the referrer hears a final "SIP/2.0 603 Declined" unless
// it asked for no reports.
#include <string>

#include "qor_memory.h"
#include "qor_ms_parties_private.h"
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnAddReferHandler = 160, fnOnRefer = 161, fnFollowRefer = 162 };
constexpr T_Qor_Int32 kHandlerRefer = 0;
constexpr T_Qor_UInt16 kAccepted = 202;
constexpr T_Qor_UInt16 kBadRequest = 400;
constexpr T_Qor_UInt16 kDeclined = 603;
constexpr T_Qor_UInt16 kServerError = 500;
// Headers the new INVITE carries from the Refer-To and the REFER.
constexpr T_Qor_UInt32 kRequireAttribute = 18;
constexpr T_Qor_UInt32 kReplacesAttribute = 24;
constexpr T_Qor_UInt32 kReferredByAttribute = 26;
// The referrer's 202 goes out before the REFER is followed.
constexpr T_Qor_UInt32 kFollowDelayMs = 50;

bool ReportsWanted(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription) {
  Qor_MSOwnedText referSub;
  Qor_EventManagerGetSubscriptionParam(hManager, hSubscription, e_Qor_EventParam_ReferSub,
                                       &referSub.h);
  T_Qor_Int8 different = 1;
  return referSub.h == nullptr ||
         Qor_IsFailure(Qor_StringCompareAsciiNoCase(referSub.h, "false", &different)) ||
         different != 0;
}

// A Refer-To or Referred-By value of the subscription, read as a name-addr
// or addr-spec of a sip, sips or tel URI.
T_Qor_Status ReadParty(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription,
                       T_Qor_Int32 eParam, T_Qor_MSReferTarget* pParty) {
  Qor_MSOwnedText value;
  T_Qor_Status status =
      Qor_EventManagerGetSubscriptionParam(hManager, hSubscription, eParam, &value.h);
  if (Qor_IsSuccess(status) && value.h == nullptr) status = e_Qor_Status_NotFound;
  if (Qor_IsFailure(status)) return status;
  const std::string text = Qor_MSUtf8Of(value.h);
  return Qor_MSReferToRead(text.data(), static_cast<T_Qor_UInt32>(text.size()), pParty);
}

T_Qor_Status ContactOf(T_Qor_MSSession hThis, const std::string& uri, T_Qor_Contact* phContact) {
  Qor_MSOwnedText text;
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(uri.c_str(), &text.h);
  if (Qor_IsSuccess(status)) status = Qor_SipUriParse(&hUri, text.h);
  if (Qor_IsSuccess(status))
    status = Qor_MSSessionUriToContact(hThis->m_hContactProvider, hUri, phContact);
  Qor_SipUriDestroy(&hUri);
  return status;
}

T_Qor_Status SetHeader(T_Qor_MSSession hNew, T_Qor_UInt32 eAttribute, const std::string& value) {
  if (value.empty()) return e_Qor_Status_Success;
  Qor_MSOwnedText text;
  const T_Qor_Status status = Qor_StringCreateFromUtf8(value.c_str(), &text.h);
  return Qor_IsSuccess(status) ? Qor_MSSessionSetAttribute(hNew, eAttribute, text.h) : status;
}

// Each service of the old session that consents joins the new one; how
// many did.
T_Qor_UInt32 MoveServices(T_Qor_MSSession hThis, T_Qor_MSSession hNew, T_Qor_Contact hReferrer,
                          T_Qor_Contact hTarget) {
  T_Qor_UInt32 moved = 0;
  Qor_MSForEachListed<T_Qor_MSSessionStateMachine>(
      hThis->m_hServices, [&](T_Qor_MSSessionStateMachine hMachine) {
        T_Qor_Bool accept = 0;
        Qor_MSSessionStateMachineRequestMove(hMachine, hReferrer, hTarget, 1, &accept);
        if (accept == 0) return;
        const T_Qor_Status status =
            Qor_MSSessionStateMachineMoveToSession(hMachine, hNew, kQorMSFreeSlot);
        if (Qor_IsSuccess(status)) moved++;
      });
  return moved;
}

// The dialog peer's URI as text; empty when it cannot be written.
std::string PeerUri(T_Qor_MSSession hThis) {
  Qor_MSOwnedText text;
  if (hThis->m_hRemoteUri == nullptr ||
      Qor_IsFailure(Qor_SipUriToString(hThis->m_hRemoteUri, &text.h, 0))) {
    return "";
  }
  return Qor_MSUtf8Of(text.h);
}

// The session to the target with the services that follow, started with
// the REFER's Replaces, Require and Referred-By; it takes the subscription
// last, so on any failure (30: none followed) the caller still holds it.
T_Qor_Status Follow(T_Qor_MSSession hThis, const T_Qor_MSReferTarget& target,
                    const T_Qor_MSReferTarget& referredBy, T_Qor_HEventSubscription hSubscription) {
  T_Qor_Contact hTarget = nullptr;
  T_Qor_Contact hReferrer = nullptr;
  T_Qor_Status status = ContactOf(hThis, target.uri, &hTarget);
  if (Qor_IsSuccess(status)) {
    status = referredBy.uri.empty()
                 ? Qor_ContactProviderDuplicateContact(hThis->m_hContactProvider,
                                                       hThis->m_hRemoteContact, &hReferrer)
                 : ContactOf(hThis, referredBy.uri, &hReferrer);
  }
  // Our own privacy carries over; an incoming session's is the caller's.
  T_Qor_UInt32 uiFlags = hThis->m_bNoReuse != 0 ? T_Qor_UInt32{e_Qor_MSCreateFlagNoReuse} : 0;
  if (hThis->m_bIncoming == 0 && hThis->m_stHeaders.m_bPrivacy != 0) {
    uiFlags |= e_Qor_MSCreateFlagPrivacy;
  }
  T_Qor_MSSession hNew = nullptr;
  if (Qor_IsSuccess(status)) {
    status = Qor_MSSessionCreate(&hNew, qor_msmanager::Current(), hTarget, hThis->m_hLocalContact,
                                 uiFlags);
  }
  if (Qor_IsSuccess(status) && MoveServices(hThis, hNew, hReferrer, hTarget) == 0) {
    status = e_Qor_Status_NotFound;
  }
  if (Qor_IsSuccess(status)) status = SetHeader(hNew, kReplacesAttribute, target.replaces);
  if (Qor_IsSuccess(status)) status = SetHeader(hNew, kRequireAttribute, target.require);
  // The target learns who referred: the REFER's Referred-By, or else the
  // dialog's peer that sent it.
  if (Qor_IsSuccess(status)) {
    status = SetHeader(hNew, kReferredByAttribute,
                       referredBy.uri.empty() ? PeerUri(hThis) : referredBy.uri);
  }
  // The start waits for the lock this thread holds, so it finds the subscription kept.
  if (Qor_IsSuccess(status)) status = Qor_MSSessionStartLater(hNew);
  if (Qor_IsSuccess(status) && hSubscription != nullptr) {
    status = Qor_MSSessionKeepReferSubscription(hNew, hSubscription);
  }
  // The moved services go back to this session.
  if (Qor_IsFailure(status) && hNew != nullptr) Qor_MSSessionEnd(hNew, e_Qor_MSEndReasonFailed);
  if (hTarget != nullptr) Qor_ContactProviderReleaseContact(hThis->m_hContactProvider, &hTarget);
  if (hReferrer != nullptr)
    Qor_ContactProviderReleaseContact(hThis->m_hContactProvider, &hReferrer);
  return status;
}

// The session that took the REFER, found by its id; a session gone
// meanwhile follows nothing and the referrer hears the final 603.
void FollowLater(T_Qor_MSSession hFound, T_Qor_UserData pSubscription) {
  Qor_MSSessionFollowRefer(hFound, static_cast<T_Qor_HEventSubscription>(pSubscription));
}

bool TargetIsReadable(T_Qor_HEventManager hManager, T_Qor_HEventSubscription hSubscription) {
  T_Qor_MSReferTarget target;
  return Qor_IsSuccess(ReadParty(hManager, hSubscription, e_Qor_EventParam_ReferTo, &target));
}

T_Qor_Status DeferFollow(T_Qor_MSSession hThis, T_Qor_HEventSubscription hSubscription) {
  return Qor_MSSessionDeferById(hThis, FollowLater, hSubscription, kFollowDelayMs);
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
    if (!TargetIsReadable(Qor_MSEventManager(), hSubscription)) {
      *pusStatus = kBadRequest;
    } else if (Qor_IsSuccess(DeferFollow(hThis, hSubscription))) {
      *pusStatus = kAccepted;
    }
  }
  Qor_MSSessionUnlock(hThis);
}

}  // namespace

T_Qor_HEventManager Qor_MSEventManager() {
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_ComponentHandle hEventManager = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hServiceManager))) {
    Qor_ServiceManagerGetEventManager(hServiceManager, &hEventManager);
  }
  return static_cast<T_Qor_HEventManager>(hEventManager);
}

T_Qor_Status Qor_MSSessionFollowRefer(T_Qor_MSSession hSession,
                                      T_Qor_HEventSubscription hSubscription) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager == nullptr) return QOR_CATCH(kModule, fnFollowRefer, e_Qor_Status_InvalidHandle);
  T_Qor_MSReferTarget target;
  T_Qor_MSReferTarget referredBy;
  T_Qor_Status status = ReadParty(hManager, hSubscription, e_Qor_EventParam_ReferTo, &target);
  // A Referred-By we cannot read names nobody: the dialog's peer referred.
  if (Qor_IsSuccess(status) &&
      Qor_IsFailure(ReadParty(hManager, hSubscription, e_Qor_EventParam_ReferredBy, &referredBy))) {
    referredBy = T_Qor_MSReferTarget{};
  }
  const bool reports = ReportsWanted(hManager, hSubscription);
  if (!reports) {
    Qor_EventManagerReleaseSubscription(hManager, hSubscription);
    hSubscription = nullptr;
  }
  // A session gone meanwhile has no service to follow.
  if (Qor_IsSuccess(status)) {
    status = Qor_MSSessionLock(hSession);
    if (Qor_IsFailure(status)) status = e_Qor_Status_NotFound;
  }
  if (Qor_IsSuccess(status)) {
    status = Follow(hSession, target, referredBy, hSubscription);
    Qor_MSSessionUnlock(hSession);
  }
  // On success the new session took the subscription and reports from now on.
  if (Qor_IsFailure(status) && hSubscription != nullptr) {
    Qor_MSReferReportFinal(
        hSubscription, Qor_StatusCode(status) == e_Qor_Status_NotFound ? kDeclined : kServerError);
  }
  return Qor_IsSuccess(status) ? status : QOR_CATCH(kModule, fnFollowRefer, status);
}

T_Qor_Status Qor_MSSessionAddReferHandler(T_Qor_MSSession hSession) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager == nullptr) return e_Qor_Status_Success;  // no REFER can reach a core without one
  T_Qor_HEventCriteria hCriteria = nullptr;
  T_Qor_Status status = Qor_EventManagerCriteriaCreate(&hCriteria);
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerCriteriaAddSession(hCriteria, hSession->m_hSession);
  if (Qor_IsSuccess(status)) {
    status = Qor_EventManagerAddHandler(hManager, OnRefer, hCriteria, kHandlerRefer, nullptr, 0,
                                        hSession, &hSession->m_usReferHandlerId);
  }
  Qor_EventManagerCriteriaFree(&hCriteria);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnAddReferHandler, status);
}

void Qor_MSSessionRemoveReferHandler(T_Qor_MSSession hSession) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hSession->m_usReferHandlerId != 0 && hManager != nullptr) {
    Qor_EventManagerRemoveById(hManager, hSession->m_usReferHandlerId);
  }
  hSession->m_usReferHandlerId = 0;
}
