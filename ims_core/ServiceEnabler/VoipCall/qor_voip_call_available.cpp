// Whether the user may place voice calls: plain IETF VoIP switched on, or
// IMS telephony switched on while the line's voice service is up.
#include "qor_configuration.h"
#include "qor_configuration_provider.h"
#include "qor_string.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

constexpr T_Qor_UInt32 kVoiceService = 4;
constexpr T_Qor_Int32 kServiceUp = 4;

// The switch reads "YES" in its first three characters, in any case.
T_Qor_Status SwitchOn(T_Qor_ConfigurationProvider hConfig, T_Qor_HString hProfile,
                      T_Qor_UInt32 eParam, bool* pbOn) {
  *pbOn = false;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_ConfigurationGetParam(hConfig, hProfile, eParam, &hValue);
  if (Qor_IsFailure(status)) return status;
  T_Qor_Int8 iResult = 1;
  if (hValue != nullptr) status = Qor_StringCompareBytesNoCase(hValue, "YES", 0, 3, &iResult);
  Qor_StringDestroy(&hValue);
  *pbOn = Qor_IsSuccess(status) && iResult == 0;
  return status;
}

}  // namespace
}  // namespace qor_voip

T_Qor_Status Qor_VoipIsServiceAvailable(T_Qor_UInt8* pbAvailable) {
  using qor_voip::kModule;
  if (pbAvailable == nullptr)
    return QOR_FAIL(kModule, qor_voip::fnAvailable, e_Qor_Status_NullPointer);
  *pbAvailable = 0;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_HString hProfile = nullptr;
  T_Qor_Int32 iServiceState = 0;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) {
    // A line without a voice service state is simply not up.
    Qor_ServiceManagerGetLineServiceState(hManager, 0, qor_voip::kVoiceService, &iServiceState);
    status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig);
  }
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("default", &hProfile);
  bool bIetf = false;
  bool bIms = false;
  if (Qor_IsSuccess(status)) {
    status = qor_voip::SwitchOn(hConfig, hProfile, e_Qor_Configuration_IetfVoipEnabled, &bIetf);
  }
  if (Qor_IsSuccess(status)) {
    status = qor_voip::SwitchOn(hConfig, hProfile, e_Qor_Configuration_ImsVoipEnabled, &bIms);
  }
  Qor_StringDestroy(&hProfile);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, qor_voip::fnAvailable, status);
  *pbAvailable = bIetf || (bIms && iServiceState == qor_voip::kServiceUp) ? 1 : 0;
  return e_Qor_Status_Success;
}
