// The kit's configuration for the adapter's line: the stack record from the
// configuration and the line's addresses, the line's interface, and the
// callback sets in the kit's order.
#include <limits>
#include <string>

#include "qor_configuration.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"
#include "qor_version.h"

namespace {

// When the line's SIP port is taken (another softphone on this host), the
// first free one of this many ports above it stands in: the line signs in
// from there, its Contact and Via naming the port it got.
constexpr T_Qor_UInt16 kSipPortStandIns = 20;

T_Qor_UInt8 LoggerLevel() {
  T_Qor_Int32 iLevel = 0;
  if (Qor_IsFailure(Qor_SipAdapterReadInteger(e_Qor_Configuration_LoggerLevel, &iLevel)) ||
      iLevel < 0)
    return 0;
  return static_cast<T_Qor_UInt8>(iLevel > 4 ? 4 : iLevel);
}

// A request longer than this goes over TCP; -1 means never.
T_Qor_Int32 UdpSizeLimit() {
  T_Qor_Int32 iSize = 0;
  if (Qor_IsFailure(Qor_SipAdapterReadInteger(e_Qor_Configuration_UDPSize, &iSize))) return 1300;
  return iSize == -1 ? std::numeric_limits<T_Qor_Int32>::max() : iSize;
}

// The line's local address and SIP port.
T_Qor_Status LineAddress(T_Qor_UInt8 ucLine, std::string* pAddress, T_Qor_UInt16* pusPort) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hAddress = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status = Qor_ServiceManagerGetLineSipPort(hManager, ucLine, pusPort);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineLocalAddress(hManager, ucLine, &hAddress);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hAddress, pAddress);
  Qor_StringDestroy(&hAddress);
  return status;
}

T_Qor_Status FillRecord(const T_Qor_SipAdapterSettings& s, const std::string& address,
                        T_Qor_UInt16 usPort, x_IFX_SIP_StackConfig* pConfig) {
  if (address.empty() || address.size() >= sizeof pConfig->acLocalAddress)
    return e_Qor_Status_ConfigurationError;
  const auto usT1 = static_cast<T_Qor_UInt16>(s.iTimeoutScale * 500 / 100);
  *pConfig = x_IFX_SIP_StackConfig{
      255, LoggerLevel(),          1, usPort,     {},    usT1, 64u * usT1,     32000,
      8,   s.uiMinSessionInterval, 0, s.bSigComp, 12222, 0,    12223, UdpSizeLimit(), {},
      0};  // the kit's own bound of live transactions
  address.copy(pConfig->acLocalAddress, address.size());
  Qor_StrCpy(pConfig->acUserAgent, sizeof pConfig->acUserAgent, Qor_ProductUserAgent());
  return e_Qor_Status_Success;
}

// Register clients, calls and subscriptions bring their own callbacks;
// until they are registered here their sets stay empty.
T_Qor_Status RegisterSets(T_Qor_HSipAdapter hSipAdapter) {
  const T_Qor_UInt8 ucInstance = hSipAdapter->ucStackInstance;
  const x_IFX_SIP_RegClientCallbacks xRegClient{};
  const x_IFX_SIP_CallCallbacks xCall = Qor_SipAdapterCallCallbacksOf();
  const x_IFX_SIP_SubscCallbacks xSubsc = Qor_SipAdapterSubscCallbacksOf();
  const x_IFX_SIP_MethodCallbacks& xMethods = Qor_SipAdapterMethodCallbacks();
  bool ok = IFX_SIP_RegisterRegClientCallbacks(ucInstance, &xRegClient) == 0;
  for (T_Qor_UInt8 ucMethod :
       {IFX_SIP_OPTIONS, IFX_SIP_MESSAGE, IFX_SIP_PUBLISH, IFX_SIP_METHOD_OTHER})
    ok = ok && IFX_SIP_RegisterMethodCallbacks(ucInstance, ucMethod, &xMethods, hSipAdapter) == 0;
  ok = ok && IFX_SIP_RegisterCallCallbacks(ucInstance, &xCall) == 0;
  for (T_Qor_UInt8 ucPackage : {IFX_SIP_PKG_OTHER, IFX_SIP_PKG_REFER, IFX_SIP_PKG_MESSAGE_SUMMARY})
    ok = ok && IFX_SIP_RegisterSubscCallbacks(ucInstance, ucPackage, &xSubsc) == 0;
  ok = ok && IFX_SIP_RegisterCredentialHook(ucInstance, nullptr) == 0;
  ok = ok && IFX_SIP_RegisterAdmission(ucInstance, Qor_SipAdapterAdmitRequest, nullptr) == 0;
  return ok ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}

}  // namespace

T_Qor_Int32 Qor_SipAdapterLineNatType(T_Qor_UInt8 ucLineIndex) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Int32 iType = kQorSipNatOpen;
  Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsFailure(Qor_ServiceManagerGetLineNatType(hManager, ucLineIndex, &iType)))
    return kQorSipNatOpen;
  return iType;
}

T_Qor_Status Qor_SipAdapterConfigureStack(T_Qor_HSipAdapter hSipAdapter) {
  std::string address;
  T_Qor_UInt16 usPort = 0;
  x_IFX_SIP_StackConfig xConfig{};
  T_Qor_Status status = LineAddress(hSipAdapter->ucLineIndex, &address, &usPort);
  if (Qor_IsSuccess(status)) status = FillRecord(hSipAdapter->settings, address, usPort, &xConfig);
  if (Qor_IsFailure(status)) return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Configure, status);
  std::unique_ptr<T_Qor_SipInterface> record;
  status = Qor_SipAdapterMakeInterface(hSipAdapter, hSipAdapter->ucLineIndex, true, &record);
  if (Qor_IsFailure(status)) return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Configure, status);
  if (IFX_SIP_StackConfigure(hSipAdapter->ucStackInstance, &xConfig) != 0 ||
      IFX_SIP_InterfaceAddNearest(hSipAdapter->ucStackInstance, xConfig.acLocalAddress, usPort,
                                  kSipPortStandIns, &hSipAdapter->ucInterface) != 0)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Configure, e_Qor_Status_UnknownFailure);
  record->ucInterface = hSipAdapter->ucInterface;
  // Its keep-alive starts once the port is bound (Qor_SipAdapterTakeBoundPort).
  hSipAdapter->interfaces.push_back(std::move(record));
  status = RegisterSets(hSipAdapter);
  return Qor_IsSuccess(status) ? status : QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Configure, status);
}

T_Qor_Status Qor_SipAdapterTakeBoundPort(T_Qor_HSipAdapter hSipAdapter) {
  uint16_t usBound = 0;
  if (IFX_SIP_InterfaceGetPort(hSipAdapter->ucStackInstance, hSipAdapter->ucInterface, &usBound) !=
      0)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Configure, e_Qor_Status_UnknownFailure);
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status =
      Qor_ServiceManagerSetLineBoundSipPort(hManager, hSipAdapter->ucLineIndex, usBound);
  Qor_SipAdapterLock(hSipAdapter);
  for (auto& record : hSipAdapter->interfaces) {
    if (record->ucInterface != hSipAdapter->ucInterface) continue;
    record->usSipPort = usBound;
    Qor_SipAdapterStartKeepAlive(record.get());
  }
  T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  Qor_StringDestroy(&s.hContactPort);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromUtf8(std::to_string(usBound).c_str(), &s.hContactPort);
  Qor_SipAdapterUnlock(hSipAdapter);
  return Qor_IsSuccess(status) ? status : QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Configure, status);
}
