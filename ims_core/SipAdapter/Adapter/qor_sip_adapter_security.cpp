// The protected ports of a security agreement (RFC 3329, TS 33.203): two
// ports of the line's address, each opened as a kit interface of its own,
// announced in Security-Client; once the agreement is in force the line's
// requests leave from our client port to the proxy's server port and the
// Contact names our server port.
#include <string>

#include "qor_sip_adapter_private.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipAdapterFn_Security;
// How far above the SIP port free ports are looked for.
constexpr T_Qor_UInt32 kPortSearch = 200;

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPA_FAIL(kFn, status); }

// Opens an interface on the first free port above usFrom that is none of
// the ports already taken.
bool OpenPort(const T_Qor_SipInterface& line, T_Qor_UInt16 usFrom, T_Qor_UInt16 usTaken,
              T_Qor_UInt16* pusPort, T_Qor_UInt8* pucInterface) {
  for (T_Qor_UInt32 uiPort = usFrom + 1u; uiPort <= usFrom + kPortSearch && uiPort <= 65535u;
       ++uiPort) {
    if (uiPort == line.usSipPort || uiPort == usTaken) continue;
    if (IFX_SIP_InterfaceAdd(line.ucInstance, line.localAddress.c_str(),
                             static_cast<T_Qor_UInt16>(uiPort), pucInterface) == 0) {
      *pusPort = static_cast<T_Qor_UInt16>(uiPort);
      return true;
    }
  }
  return false;
}

T_Qor_Status OpenPorts(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipSecurity& security = hSipAdapter->security;
  if (security.bOpened) return e_Qor_Status_Success;
  if (hSipAdapter->interfaces.empty()) return e_Qor_Status_NotInitialized;
  const T_Qor_SipInterface& line = *hSipAdapter->interfaces.front();
  if (!OpenPort(line, line.usSipPort, 0, &security.usClientPort, &security.ucClientInterface))
    return e_Qor_Status_TransportFailure;
  if (!OpenPort(line, security.usClientPort, security.usClientPort, &security.usServerPort,
                &security.ucServerInterface)) {
    IFX_SIP_InterfaceRemove(line.ucInstance, security.ucClientInterface);
    return e_Qor_Status_TransportFailure;
  }
  security.bOpened = true;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SipAdapterGetSecurityPorts(T_Qor_HSipAdapter hSipAdapter,
                                            T_Qor_UInt16 ausPorts[2]) {
  if (hSipAdapter == nullptr || ausPorts == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  T_Qor_Status status = OpenPorts(hSipAdapter);
  if (Qor_IsFailure(status)) return Fail(status);
  ausPorts[0] = hSipAdapter->security.usClientPort;
  ausPorts[1] = hSipAdapter->security.usServerPort;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterUpdateSecurity(T_Qor_HSipAdapter hSipAdapter,
                                          const T_Qor_UInt16 ausProxyPorts[2]) {
  if (hSipAdapter == nullptr || ausProxyPorts == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (ausProxyPorts[0] == 0 || ausProxyPorts[1] == 0) return Fail(e_Qor_Status_IllegalArgument);
  Qor_SipAdapterLocks locks(hSipAdapter);
  T_Qor_SipSecurity& security = hSipAdapter->security;
  if (!security.bOpened) return Fail(e_Qor_Status_IllegalState);
  security.usProxyClientPort = ausProxyPorts[0];
  security.usProxyServerPort = ausProxyPorts[1];
  security.bInForce = true;
  T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  Qor_StringDestroy(&s.hContactPort);
  T_Qor_Status status =
      Qor_StringCreateFromUtf8(std::to_string(security.usServerPort).c_str(), &s.hContactPort);
  if (Qor_IsSuccess(status)) status = Qor_SipAdapterBuildContactText(hSipAdapter);
  return Qor_IsSuccess(status) ? status : Fail(status);
}

T_Qor_Status Qor_SipAdapterGetProtectedHop(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                           T_Qor_UInt8* pucInterface, T_Qor_UInt16* pusLocalPort,
                                           T_Qor_UInt16* pusProxyPort) {
  if (hSipAdapter == nullptr || pucInterface == nullptr || pusLocalPort == nullptr ||
      pusProxyPort == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  const T_Qor_SipSecurity& security = hSipAdapter->security;
  if (!security.bInForce || ucLineIndex != hSipAdapter->ucLineIndex) return e_Qor_Status_NotFound;
  *pucInterface = security.ucClientInterface;
  *pusLocalPort = security.usClientPort;
  *pusProxyPort = security.usProxyServerPort;
  return e_Qor_Status_Success;
}

// The kit closed the interfaces with its shut-down.
void Qor_SipAdapterCloseSecurity(T_Qor_HSipAdapter hSipAdapter) {
  hSipAdapter->security = T_Qor_SipSecurity{};
}
