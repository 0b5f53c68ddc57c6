// What the manager allows on a line: its emergency mode, driven by the
// line's status, and whether a service kind is switched on there.
#include "qor_configuration.h"
#include "qor_configuration_provider.h"
#include "qor_line.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"
#include "qor_string.h"

using namespace qor_msmanager;

namespace {

// Line statuses the ServiceManager reports: 0 usable again, 1 to 3 the
// identities are gone, 4 set with the Emergency line state.
constexpr T_Qor_Int32 kLineStatusEmergency = 4;
// The messaging provider's service flag and its running state.
constexpr T_Qor_UInt32 kMessagingServiceFlag = 1;
constexpr T_Qor_Int32 kServiceStateAvailable = 4;

// A service switch's value: "YES" in any case, before the ";" that opens
// the service's feature text ("YES;+g.3gpp..." is on). Works on the value.
T_Qor_Status SwitchIsOn(T_Qor_HString hValue, T_Qor_Bool* pbOn) {
  T_Qor_UInt32 semicolon = 0;
  T_Qor_Status status = Qor_StringFindChar(hValue, ';', 0, &semicolon);
  if (Qor_IsSuccess(status) && semicolon != 0xFFFFFFFF) {
    status = Qor_StringCropToSubstring(hValue, 0, semicolon);
  }
  if (Qor_IsSuccess(status)) status = Qor_StringTrim(hValue);
  T_Qor_Int8 different = 1;
  if (Qor_IsSuccess(status)) status = Qor_StringCompareAsciiNoCase(hValue, "YES", &different);
  *pbOn = Qor_IsSuccess(status) && different == 0 ? 1 : 0;
  return status;
}

// Chat needs an IMS line with the messaging provider up.
T_Qor_Status IsMessagingEnabled(T_Qor_ServiceManager hServiceManager, T_Qor_Int32 bIetf,
                                T_Qor_Bool* pbEnabled) {
  if (bIetf != 0) return e_Qor_Status_Success;
  T_Qor_Int32 state = 0;
  const T_Qor_Status status =
      Qor_ServiceManagerGetServiceState(hServiceManager, kMessagingServiceFlag, &state);
  if (Qor_IsFailure(status) || state != kServiceStateAvailable) return status;
  return IsConfigYes(hServiceManager, e_Qor_Configuration_ImServiceEnabled, pbEnabled);
}

// Voice needs the media manager, and a voice switch on: the IMS telephony
// one or the plain SIP (IETF) one, whichever the account sets. A line
// takes calls whenever its user may place them (the voice service reads
// both switches so), whatever kind of line it is.
T_Qor_Status IsVoiceEnabled(T_Qor_ServiceManager hServiceManager, T_Qor_Bool* pbEnabled) {
  T_Qor_ComponentHandle hAvm = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetAvm(hServiceManager, &hAvm);
  // A media manager that did not start leaves voice off, not the check failed.
  if (Qor_StatusCode(status) == e_Qor_Status_NotInitialized || hAvm == nullptr) {
    return e_Qor_Status_Success;
  }
  if (Qor_IsFailure(status)) return status;
  for (T_Qor_UInt32 eSwitch :
       {e_Qor_Configuration_ImsVoipEnabled, e_Qor_Configuration_IetfVoipEnabled}) {
    status = IsConfigYes(hServiceManager, eSwitch, pbEnabled);
    if (Qor_IsFailure(status) || *pbEnabled != 0) break;
  }
  return status;
}

}  // namespace

namespace qor_msmanager {

T_Qor_Status IsConfigYes(T_Qor_ServiceManager hServiceManager, T_Qor_UInt32 eParam,
                         T_Qor_Bool* pbYes) {
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hServiceManager, &hConfig);
  T_Qor_HString hProfile = nullptr;
  T_Qor_HString hValue = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("Default", &hProfile);
  if (Qor_IsSuccess(status))
    status = Qor_ConfigurationReadParam(hConfig, hProfile, eParam, &hValue);
  if (Qor_IsSuccess(status) && hValue != nullptr) status = SwitchIsOn(hValue, pbYes);
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hProfile);
  return status;
}

}  // namespace qor_msmanager

T_Qor_Status Qor_MSManagerIsServiceEnabled(T_Qor_MSManager hMSManager, T_Qor_UInt8 ucLine,
                                           T_Qor_UInt32 eKind, T_Qor_Bool* pbEnabled) {
  if (hMSManager == nullptr)
    return QOR_FAIL(kModule, fnIsServiceEnabled, e_Qor_Status_InvalidHandle);
  const bool allowed =
      hMSManager->m_eState == e_Qor_MSManagerStateRunning ||
      (hMSManager->m_eState == e_Qor_MSManagerStateEmergency && eKind == e_Qor_MSServiceKindVoice);
  if (!allowed) return QOR_FAIL(kModule, fnIsServiceEnabled, e_Qor_Status_IllegalState);
  if (pbEnabled == nullptr) return QOR_FAIL(kModule, fnIsServiceEnabled, e_Qor_Status_NullPointer);
  *pbEnabled = 0;
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Int32 bIetf = 0;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hServiceManager);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineIsIetf(hServiceManager, ucLine, &bIetf);
  if (Qor_IsSuccess(status) && eKind == e_Qor_MSServiceKindMessaging) {
    status = IsMessagingEnabled(hServiceManager, bIetf, pbEnabled);
  } else if (Qor_IsSuccess(status) && eKind == e_Qor_MSServiceKindVoice) {
    status = IsVoiceEnabled(hServiceManager, pbEnabled);
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnIsServiceEnabled, status);
  return e_Qor_Status_Success;
}

void Qor_MSManagerOnLineStatus(T_Qor_UserData pUserData, T_Qor_ServiceManager, T_Qor_UInt8 ucLine,
                               T_Qor_Int32 iLineStatus) {
  auto hThis = static_cast<T_Qor_MSManager>(pUserData);
  if (hThis == nullptr) return;
  if (iLineStatus == 0) {
    hThis->m_eState = e_Qor_MSManagerStateRunning;
    return;
  }
  ManagerLock lock;
  if (Qor_IsFailure(lock.Status())) {
    QOR_FAIL(kModule, fnOnLineStatus, lock.Status());
    return;
  }
  // Emergency ends every call so the emergency call has the line; a line
  // whose identities went ends its own.
  const bool emergency = iLineStatus == kLineStatusEmergency;
  Qor_MSForEachListed<T_Qor_MSSession>(hThis->m_hSessionList, [&](T_Qor_MSSession hSession) {
    T_Qor_UInt8 line = 0;
    if (!emergency && (Qor_IsFailure(Qor_MSSessionGetLineIndex(hSession, &line)) || line != ucLine)) {
      return;
    }
    const T_Qor_Status status = Qor_MSSessionEnd(
        hSession, emergency ? e_Qor_MSEndReasonEmergency : e_Qor_MSEndReasonDeregistered);
    if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnOnLineStatus, status);
  });
  if (iLineStatus >= 1 && iLineStatus <= 3) hThis->m_eState = e_Qor_MSManagerStateRunning;
  if (iLineStatus == kLineStatusEmergency) hThis->m_eState = e_Qor_MSManagerStateEmergency;
}
