// The settings the adapter caches when it starts, and their hand-out. The
// password is kept apart in a buffer of its own, handed out by one call
// only and wiped when the adapter goes.
#include <cstring>
#include <string>

#include "qor_configuration_provider.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

// Reads the configuration of the "default" profile through the service manager's provider and
// keeps the values in the adapter's settings record, from which later calls hand out copies.
// Loading runs identity, switches and timers in turn, stops at the first failing status, and
// builds the Allow text last because it is made from the loaded switches. The early-IMS public
// identity is the exception: it is fetched when first asked for. The two getters work under the
// adapter lock, while loading and clearing take no lock themselves.
T_Qor_Status Qor_SipAdapterReadParam(T_Qor_UInt32 uiParam, T_Qor_HString* phValue) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hProvider = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hProvider);
  if (Qor_IsFailure(status)) return status;
  if (hProvider == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_HString hProfile = nullptr;
  status = Qor_StringCreateFromAscii("default", &hProfile);
  if (Qor_IsSuccess(status))
    status = Qor_ConfigurationReadParam(hProvider, hProfile, uiParam, phValue);
  Qor_StringDestroy(&hProfile);
  return status;
}

// Goes from string handle to UTF-8 text to number, each step running only if the one before
// succeeded. The handle is destroyed on every path, even when the read failed.
T_Qor_Status Qor_SipAdapterReadInteger(T_Qor_UInt32 uiParam, T_Qor_Int32* piValue) {
  T_Qor_HString hValue = nullptr;
  std::string text;
  T_Qor_Status status = Qor_SipAdapterReadParam(uiParam, &hValue);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hValue, &text);
  if (Qor_IsSuccess(status)) status = Qor_StringParseInteger(text.c_str(), piValue);
  Qor_StringDestroy(&hValue);
  return status;
}

namespace {

T_Qor_Status ReadParam(T_Qor_UInt32 uiParam, T_Qor_HString* phValue) {
  return Qor_SipAdapterReadParam(uiParam, phValue);
}

// A null handle or a failed comparison counts as "no match", so callers may pass the result of a
// failed read without checking it first.
bool Is(T_Qor_HString hText, const char* pValue) {
  T_Qor_Int8 iResult = 1;
  return hText != nullptr && Qor_IsSuccess(Qor_StringCompareAscii(hText, pValue, &iResult)) &&
         iResult == 0;
}

// The flag is written even when the read fails: "YES" gives 1, any other text or no text gives 0.
// The status still goes back, so LoadSwitches can stop on it.
T_Qor_Status ReadFlag(T_Qor_UInt32 uiParam, T_Qor_Bool* pbFlag) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = ReadParam(uiParam, &hValue);
  *pbFlag = Is(hValue, "YES") ? 1 : 0;
  Qor_StringDestroy(&hValue);
  return status;
}

// Overwrites the bytes in a way the compiler may not drop.
void Wipe(std::vector<char>& bytes) {
  volatile char* p = bytes.data();
  // Has to run before clear(), after which size() is 0 and no byte would be overwritten.
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

// A setting without a value reads as an empty text: an account that needs
// it names it when a challenge asks for it.
T_Qor_Status ReadOrEmpty(T_Qor_UInt32 uiParam, T_Qor_HString* phValue) {
  const T_Qor_Status status = ReadParam(uiParam, phValue);
  // Only the code part is compared, since a status can carry a detail value beside it.
  const T_Qor_UInt16 code = Qor_StatusCode(status);
  if (code != e_Qor_Status_NotFound && code != e_Qor_Status_NullPointer) return status;
  // Whatever the refused read left in the handle goes before the empty string takes its place.
  Qor_StringDestroy(phValue);
  return Qor_StringCreateNullString(phValue);
}

T_Qor_Status ReadPassword(std::vector<char>& password) {
  T_Qor_HString hValue = nullptr;
  T_Qor_UInt32 uiSize = 0;
  T_Qor_Status status = ReadOrEmpty(e_Qor_Configuration_SipUserPassword, &hValue);
  if (Qor_IsSuccess(status)) status = Qor_StringGetUtf8Size(hValue, &uiSize);
  if (Qor_IsSuccess(status)) {
    // The conversion is told no capacity, so the buffer must have its full size beforehand.
    password.assign(uiSize, '\0');
    status = Qor_StringConvertStringToUtf8(hValue, password.data());
  }
  Qor_StringDestroy(&hValue);
  return status;
}

// The SIM-based types need their SIM: without one, early IMS and AKA have
// nothing to answer a registrar's challenge with, and the line answers its
// Digest challenge with the password instead, whatever the setting says.
T_Qor_Int32 AuthTypeOf(T_Qor_HString hType) {
  // Any other text, and the null handle of a failed read, falls through to Digest.
  const T_Qor_Int32 iType = Is(hType, "EARLY")     ? e_Qor_SipAuth_EarlyIms
                            : Is(hType, "IMS_AKA") ? e_Qor_SipAuth_ImsAka
                                                   : e_Qor_SipAuth_Digest;
  // The SIM is only asked about for the two SIM-based types. "IMS_AKA" with a SIM stays AKA;
  // without one it becomes Digest.
  return iType == e_Qor_SipAuth_Digest || Qor_ServiceManagerHasSim() ? iType
                                                                     : e_Qor_SipAuth_Digest;
}

T_Qor_Status LoadIdentity(T_Qor_SipAdapterSettings& s) {
  T_Qor_HString hType = nullptr;
  T_Qor_Status status = ReadParam(e_Qor_Configuration_AuthenticationType, &hType);
  s.iAuthType = AuthTypeOf(hType);
  Qor_StringDestroy(&hType);
  // Early IMS ends here with neither private identity nor password loaded. "EARLY" without a SIM
  // has already become Digest, so it goes on and reads both.
  if (Qor_IsFailure(status) || s.iAuthType == e_Qor_SipAuth_EarlyIms) return status;
  status = ReadOrEmpty(e_Qor_Configuration_PrivateId, &s.hPrivateId);
  return Qor_IsSuccess(status) ? ReadPassword(s.password) : status;
}

T_Qor_Status LoadSwitches(T_Qor_SipAdapterSettings& s) {
  // The text is kept beside the flag because the Allow text and setting kind 6 are both served
  // from it.
  T_Qor_Status status = ReadParam(e_Qor_Configuration_PocServiceEnabled, &s.hPocSwitch);
  s.bPocEnabled = Is(s.hPocSwitch, "YES") ? 1 : 0;
  if (Qor_IsSuccess(status))
    status = ReadFlag(e_Qor_Configuration_OutboundProxyLooseRouter, &s.bLooseRouter);
  if (Qor_IsSuccess(status)) status = ReadFlag(e_Qor_Configuration_SigComp, &s.bSigComp);
  if (Qor_IsSuccess(status)) status = ReadFlag(e_Qor_Configuration_IETFModeEnabled, &s.bIetfMode);
  if (Qor_IsSuccess(status)) status = ReadParam(e_Qor_Configuration_SipPort, &s.hContactPort);
  if (Qor_IsSuccess(status)) status = ReadParam(e_Qor_Configuration_PsServiceEnabled, &s.hPsSwitch);
  if (Qor_IsSuccess(status)) status = ReadParam(e_Qor_Configuration_ImServiceEnabled, &s.hImSwitch);
  if (Qor_IsSuccess(status))
    status = ReadParam(e_Qor_Configuration_RegEventEnabled, &s.hRegEventSwitch);
  return status;
}

T_Qor_Status LoadTimers(T_Qor_SipAdapterSettings& s) {
  T_Qor_Int32 iMinSe = 0;
  T_Qor_Status status =
      Qor_SipAdapterReadInteger(e_Qor_Configuration_TimeoutScale, &s.iTimeoutScale);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterReadInteger(e_Qor_Configuration_MinSessionExpires, &iMinSe);
  s.uiMinSessionInterval = static_cast<T_Qor_UInt32>(iMinSe);
  return status;
}

// The early-IMS identity is read on first use.
T_Qor_Status AuthPublicId(T_Qor_SipAdapterSettings& s) {
  // Once fetched, the identity is served from the cache and the provider is not asked again.
  if (s.hAuthPublicId != nullptr) return e_Qor_Status_Success;
  if (s.iAuthType != e_Qor_SipAuth_EarlyIms) return e_Qor_Status_UnknownFailure;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hProvider = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetConfigurationProvider(hManager, &hProvider);
  // The provider fills an existing string, so an empty one is made first.
  T_Qor_Status status = Qor_StringCreateNullString(&s.hAuthPublicId);
  if (Qor_IsSuccess(status))
    status =
        Qor_ConfigurationGetNamedValue(hProvider, "SipPublicUserIdEarlyImsAuth", s.hAuthPublicId);
  if (Qor_IsFailure(status)) {
    // A string left here after a failure would pass for a cached identity at the next call.
    Qor_StringDestroy(&s.hAuthPublicId);
    return e_Qor_Status_UnknownFailure;
  }
  return e_Qor_Status_Success;
}

// The cached text of a kind, or null with the status that refuses it.
T_Qor_Status SettingText(T_Qor_SipAdapterSettings& s, T_Qor_UInt32 uiKind, T_Qor_HString* phText) {
  // The handles given out are borrowed from the settings, so the caller copies them before it
  // unlocks. Kinds 4, 9 and 10 are refused as illegal; 11 is answered in Qor_SipAdapterGetSetting,
  // as it is kept as a flag and not as text.
  switch (uiKind) {
    case 0:
      *phText = s.hReserved;
      return s.hReserved != nullptr ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
    case 1: *phText = s.hDisplayName; break;
    case 2: {
      // May create the cached string, so even this read changes the settings and needs the lock
      // held.
      T_Qor_Status status = AuthPublicId(s);
      *phText = s.hAuthPublicId;
      return status;
    }
    case 3: *phText = s.hPrivateId; break;
    case 5: *phText = s.hContact; break;
    case 6: *phText = s.hPocSwitch; break;
    case 7: *phText = s.hPsSwitch; break;
    case 8: *phText = s.hAllow; break;
    case 12: *phText = s.hContactHost; break;
    case 13: *phText = s.hContactPort; break;
    default: return e_Qor_Status_IllegalArgument;
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SipAdapterLoadSettings(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  s.iTimeoutScale = 100;
  // The display name is optional: a failed read becomes an empty text and does not stop the start.
  if (Qor_IsFailure(ReadParam(e_Qor_Configuration_DisplayName, &s.hDisplayName))) {
    Qor_StringDestroy(&s.hDisplayName);
    Qor_StringCreateNullString(&s.hDisplayName);
  }
  T_Qor_Status status = Qor_StringCreateNullString(&s.hContactHost);
  if (Qor_IsSuccess(status)) status = LoadIdentity(s);
  if (Qor_IsSuccess(status)) status = LoadSwitches(s);
  if (Qor_IsSuccess(status)) status = LoadTimers(s);
  if (Qor_IsSuccess(status)) status = Qor_SipAdapterBuildAllowText(hSipAdapter);
  // After a failure, the values loaded so far stay in the settings until
  // Qor_SipAdapterClearSettings releases them.
  return Qor_IsSuccess(status) ? status : QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Settings, status);
}

// OPTIONS, then NOTIFY for the event services, MESSAGE for IM and the call
// methods for PoC. OPTIONS is listed once, whatever the switches.
T_Qor_Status Qor_SipAdapterBuildAllowText(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  const bool bPoc = Is(s.hPocSwitch, "YES");
  std::string allow = "OPTIONS";
  // With only PoC on, the text is "OPTIONS, NOTIFY, INVITE, ACK, CANCEL, BYE, UPDATE, PRACK"; with
  // only IM on, it is "OPTIONS, MESSAGE".
  if (Is(s.hPsSwitch, "YES") || Is(s.hRegEventSwitch, "YES") || bPoc) allow += ", NOTIFY";
  if (Is(s.hImSwitch, "YES")) allow += ", MESSAGE";
  if (bPoc) allow += ", INVITE, ACK, CANCEL, BYE, UPDATE, PRACK";
  // Releasing the old text first lets the function be called again after a switch has changed.
  Qor_StringDestroy(&s.hAllow);
  return Qor_StringCreateFromAscii(allow.c_str(), &s.hAllow);
}

void Qor_SipAdapterClearSettings(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  // A string handle added to the settings must be added to this list too, or nothing here releases
  // it.
  for (T_Qor_HString* ph : {&s.hReserved, &s.hDisplayName, &s.hAuthPublicId, &s.hPrivateId,
                            &s.hContact, &s.hPocSwitch, &s.hPsSwitch, &s.hImSwitch,
                            &s.hRegEventSwitch, &s.hAllow, &s.hContactHost, &s.hContactPort})
    Qor_StringDestroy(ph);
  Wipe(s.password);
}

// On success the caller owns a fresh copy, independent of the cached text. The output is set to
// null before the adapter handle is checked, so a refused call leaves no stale handle behind.
T_Qor_Status Qor_SipAdapterGetSetting(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt32 uiKind,
                                      T_Qor_HString* phValue) {
  if (phValue == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_GetSetting, e_Qor_Status_NullPointer);
  *phValue = nullptr;
  if (hSipAdapter == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_GetSetting, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  T_Qor_Status status = e_Qor_Status_Success;
  if (uiKind == 11) {
    status = Qor_StringCreateFromAscii(hSipAdapter->settings.bLooseRouter ? "YES" : "NO", phValue);
  } else {
    T_Qor_HString hText = nullptr;
    status = SettingText(hSipAdapter->settings, uiKind, &hText);
    // SettingText can succeed with a null handle for a setting that has no text yet; that is
    // turned into a failure here.
    if (Qor_IsSuccess(status))
      status = hText != nullptr ? Qor_StringCreateCopy(hText, phValue)
                                : static_cast<T_Qor_Status>(e_Qor_Status_UnknownFailure);
  }
  Qor_SipAdapterUnlock(hSipAdapter);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phValue);
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_GetSetting, status);
  }
  return status;
}

// An empty buffer, as under early IMS or after the wipe, gives a failure and not an empty string.
// Otherwise the caller receives a new string of its own.
T_Qor_Status Qor_SipAdapterGetPassword(T_Qor_HSipAdapter hSipAdapter, T_Qor_HString* phValue) {
  if (phValue == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_GetSetting, e_Qor_Status_NullPointer);
  *phValue = nullptr;
  if (hSipAdapter == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_GetSetting, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  const std::vector<char>& password = hSipAdapter->settings.password;
  T_Qor_Status status = password.empty() ? static_cast<T_Qor_Status>(e_Qor_Status_UnknownFailure)
                                         : Qor_StringCreateFromUtf8(password.data(), phValue);
  Qor_SipAdapterUnlock(hSipAdapter);
  return status;
}
