// The account a sign-in cannot do without. A fresh configuration holds
// little more than these settings; when one is missing the online request
// ends at once with a status whose text names it, before anything is sent,
// instead of failing somewhere after the first REGISTER with a code that
// names nothing.
#include "qor_service_manager_private.h"

namespace {

constexpr T_Qor_Int32 kAuthEarly = 0, kAuthDigest = 1;

// A setting and the authentication types that need it (bit per type).
struct RequiredSetting {
  T_Qor_UInt32 eParam;
  T_Qor_UInt16 missing;
  T_Qor_UInt32 authTypes;
};
// Early IMS and IMS AKA take the identities and the home network from the
// SIM (the configuration derives them); early IMS sends no credentials and
// IMS AKA takes its key from the SIM, so a Digest account needs them all.
constexpr RequiredSetting kRequired[] = {
    {e_Qor_Configuration_HomeDomainName, e_Qor_Status_MissingHomeDomain, 0x2},
    {e_Qor_Configuration_PrivateId, e_Qor_Status_MissingPrivateId, 0x6},
    {e_Qor_Configuration_SipUserPassword, e_Qor_Status_MissingPassword, 0x2},
};

bool HasValue(T_Qor_ServiceManager hThis, T_Qor_UInt32 eParam) {
  T_Qor_HString hValue = nullptr;
  T_Qor_UInt32 length = 0;
  if (Qor_IsSuccess(Qor_ServiceManagerReadDefault(hThis, eParam, &hValue)) && hValue != nullptr)
    Qor_StringGetLength(hValue, &length);
  Qor_StringDestroy(&hValue);
  return length > 0;
}

bool ValueIs(T_Qor_ServiceManager hThis, T_Qor_UInt32 eParam, const char* pText) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Int8 order = 1;
  if (Qor_IsSuccess(Qor_ServiceManagerReadDefault(hThis, eParam, &hValue)) && hValue != nullptr)
    Qor_StringCompareAsciiNoCase(hValue, pText, &order);
  Qor_StringDestroy(&hValue);
  return order == 0;
}

T_Qor_Int32 AuthType(T_Qor_ServiceManager hThis) {
  if (ValueIs(hThis, e_Qor_Configuration_AuthenticationType, "DIGEST")) return kAuthDigest;
  if (ValueIs(hThis, e_Qor_Configuration_AuthenticationType, "IMS_AKA")) return 2;
  return kAuthEarly;
}

// A static proxy (the mode a fresh configuration has) without its host
// leaves the home domain to locate the registrar (RFC 3263); the dynamic
// and ordered modes may find one by DHCP. Only with neither is it missing.
bool ProxyMissing(T_Qor_ServiceManager hThis) {
  const bool discovered = ValueIs(hThis, e_Qor_Configuration_OutboundProxyMode, "DYNAMIC") ||
                          ValueIs(hThis, e_Qor_Configuration_OutboundProxyMode, "ORDERED");
  return !discovered && !HasValue(hThis, e_Qor_Configuration_OutboundProxyName) &&
         !HasValue(hThis, e_Qor_Configuration_HomeDomainName);
}

}  // namespace

T_Qor_Status Qor_ServiceManagerCheckAccount(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  T_Qor_UInt32 identities = 0;
  Qor_VectorGetSize(hLine->hPuids, &identities);
  T_Qor_UInt16 missing = 0;
  if (identities == 0) missing = e_Qor_Status_MissingIdentityList;
  const T_Qor_UInt32 authBit = 1u << AuthType(hThis);
  for (const RequiredSetting& row : kRequired)
    if (missing == 0 && (row.authTypes & authBit) != 0 && !HasValue(hThis, row.eParam))
      missing = row.missing;
  if (missing == 0 && ProxyMissing(hThis)) missing = e_Qor_Status_MissingProxy;
  return missing == 0 ? T_Qor_Status{e_Qor_Status_Success} : SM_FAIL(e_Qor_SmFn_Online, missing);
}
