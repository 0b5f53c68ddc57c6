// A session watches the registration of its own identity: when the network
// takes that identity away (deregistered it, barred it, or its
// registration failed) the session ends with reason 9, while the sessions
// of the line's other identities go on. The report comes from the
// registration side, whose lock may be held; the session is ended from a
// step on the timer thread that finds it by its id.
#include <string>

#include "qor_line.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "qor_service_manager.h"
#include "qor_timer.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnWatchRegistration = 240, fnOnDeregistration = 241 };
constexpr T_Qor_Int32 kEmergencyLineStatus = 4;
constexpr const char* kAnonymous = "anonymous@anonymous";

std::string Utf8(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

// Statuses that take the identity away; any other report changes nothing.
bool TakesTheIdentity(T_Qor_Status status) {
  const T_Qor_Status code = Qor_StatusCode(status);
  return code == e_Qor_Status_NetworkDeregistered || code == e_Qor_Status_BarredPuid ||
         code == e_Qor_Status_RegistrationFailure;
}

// An incoming session whose identity the network does not know by itself
// (no default identity) takes the first one registered as its own.
T_Qor_Status TakeFirstRegistered(T_Qor_ServiceManager hManager, T_Qor_MSSession hThis,
                                 T_Qor_HString* phIdentity) {
  T_Qor_HString hFirst = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetFirstRegPUID(hManager, &hFirst);
  if (Qor_IsSuccess(status) && hFirst != nullptr) {
    T_Qor_HSipUri hUri = nullptr;
    status = Qor_SipUriParse(&hUri, hFirst);
    if (Qor_IsSuccess(status)) {
      Qor_SipUriDestroy(&hThis->m_hLocalUri);
      hThis->m_hLocalUri = hUri;
      *phIdentity = hFirst;
      hFirst = nullptr;
    }
  }
  Qor_StringDestroy(&hFirst);
  return status;
}

// The identity the network registered for the local URI text (null: none
// to watch), as the line's kind and status say.
T_Qor_Status IdentityToWatch(T_Qor_ServiceManager hManager, T_Qor_MSSession hThis,
                             T_Qor_HString hLocal, T_Qor_HString* phIdentity) {
  if (hThis->m_bIetfLine != 0) {
    T_Qor_UInt8 ucLine = 0;
    if (hThis->m_bIncoming != 0 &&
        (Qor_IsFailure(Qor_ServiceManagerFindLineByPuid(hManager, &ucLine, hLocal)) ||
         ucLine != hThis->m_ucLineIndex))
      return e_Qor_Status_UnknownFailure;
    return Qor_StringCreateCopy(hLocal, phIdentity);
  }
  if (hThis->m_iLineStatus == kEmergencyLineStatus) {
    if (Utf8(hLocal).find(kAnonymous) != std::string::npos) return e_Qor_Status_Success;
    return Qor_StringCreateCopy(hLocal, phIdentity);
  }
  if (Qor_IsFailure(Qor_ServiceManagerGetDefaultPUID(hManager, hLocal, phIdentity)))
    *phIdentity = nullptr;
  if (*phIdentity != nullptr || hThis->m_bIncoming == 0) return e_Qor_Status_Success;
  return TakeFirstRegistered(hManager, hThis, phIdentity);
}

void EndFound(T_Qor_MSSession hSession, T_Qor_UserData) {
  if (hSession == nullptr) return;
  const T_Qor_Status status = Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonDeregistered);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnOnDeregistration, status);
}

}  // namespace

T_Qor_Status Qor_MSSessionWatchRegistration(T_Qor_MSSession hSession) {
  if (hSession == nullptr)
    return QOR_CATCH(kModule, fnWatchRegistration, e_Qor_Status_InvalidHandle);
  hSession->m_usRegSubscriptionId = 0;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_RegProvider hRegProvider = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetRegProvider(hManager, &hRegProvider);
  if (Qor_IsFailure(status) || hRegProvider == nullptr || hSession->m_hLocalUri == nullptr)
    return e_Qor_Status_Success;  // nobody registers: nothing to watch
  // The identity alone: a display name is no part of what was registered.
  T_Qor_HString hLocal = nullptr, hIdentity = nullptr;
  status = Qor_SipUriToString(hSession->m_hLocalUri, &hLocal, 0);
  if (Qor_IsSuccess(status)) status = IdentityToWatch(hManager, hSession, hLocal, &hIdentity);
  if (Qor_IsSuccess(status) && hIdentity != nullptr) {
    status = Qor_ServiceManagerSubscribePUIDDeregistration(
        hManager, hIdentity, 0, Qor_MSSessionOnDeregistration,
        reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(hSession->m_uiUniqueId)),
        &hSession->m_usRegSubscriptionId);
  }
  Qor_StringDestroy(&hLocal);
  Qor_StringDestroy(&hIdentity);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnWatchRegistration, status);
}

void Qor_MSSessionUnwatchRegistration(T_Qor_MSSession hSession) {
  if (hSession == nullptr || hSession->m_usRegSubscriptionId == 0) return;
  T_Qor_ServiceManager hManager = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    Qor_ServiceManagerUnsubscribePUIDDeregistration(hManager, hSession->m_usRegSubscriptionId);
  hSession->m_usRegSubscriptionId = 0;
}

void Qor_MSSessionOnDeregistration(T_Qor_UserData pUser, T_Qor_HString, T_Qor_UInt32,
                                   T_Qor_Status status) {
  if (!TakesTheIdentity(status)) return;
  const T_Qor_Status deferred = Qor_MSSessionDeferByNumber(
      static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(pUser)), EndFound, nullptr, 0);
  if (Qor_IsFailure(deferred)) QOR_FAIL(kModule, fnOnDeregistration, deferred);
}
