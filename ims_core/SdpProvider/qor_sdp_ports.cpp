// The media port chooser: an even port from the kind's configured range
// whose odd RTCP port is free as well, remembered process-wide until the
// line that holds it releases it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "qor_sdp_provider_private.h"

namespace {

constexpr T_Qor_UInt32 kLastRtpPort = 65534;  // its RTCP port is 65535

// Whether a UDP port can be bound on the local address; the socket only
// tests the port, the media stack binds it again later.
class PortProbe {
 public:
  PortProbe(const std::string& address) {
    if (inet_pton(AF_INET6, address.c_str(), &v6_.sin6_addr) == 1) {
      v6_.sin6_family = AF_INET6;
      family_ = AF_INET6;
    } else {
      v4_.sin_family = AF_INET;
      if (inet_pton(AF_INET, address.c_str(), &v4_.sin_addr) != 1)
        v4_.sin_addr.s_addr = htonl(INADDR_ANY);
    }
  }
  int Bind(T_Qor_UInt32 port) {
    const int fd = socket(family_, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    int rc;
    if (family_ == AF_INET6) {
      v6_.sin6_port = htons(static_cast<uint16_t>(port));
      rc = bind(fd, reinterpret_cast<sockaddr*>(&v6_), sizeof v6_);
    } else {
      v4_.sin_port = htons(static_cast<uint16_t>(port));
      rc = bind(fd, reinterpret_cast<sockaddr*>(&v4_), sizeof v4_);
    }
    if (rc == 0) return fd;
    close(fd);
    return -1;
  }

 private:
  int family_ = AF_INET;
  sockaddr_in v4_{};
  sockaddr_in6 v6_{};
};

T_Qor_SdpProvider g_provider = nullptr;

bool Listed(const std::vector<T_Qor_UInt32>& ports, T_Qor_UInt32 port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Tests one port pair and lists the RTP port whatever the outcome, so that
// a busy port is not tried again until it is released.
bool ProbePort(T_Qor_SdpProvider hProvider, const std::string& address, T_Qor_UInt32 port) {
  if (Listed(hProvider->m_portsInUse, port)) return false;
  PortProbe probe(address);
  const int rtp = probe.Bind(port);
  const int rtcp = rtp >= 0 ? probe.Bind(port + 1) : -1;
  hProvider->m_portsInUse.push_back(port);
  if (rtp >= 0) close(rtp);
  if (rtcp >= 0) close(rtcp);
  return rtcp >= 0;
}

std::string ConfiguredRange(T_Qor_ConfigurationProvider hConfig, T_Qor_UInt32 param,
                            const char* pDefault) {
  if (hConfig == nullptr) return pDefault;
  SdpText profile(kQorConfigurationDefaultProfile), value;
  if (Qor_IsFailure(Qor_ConfigurationReadParam(hConfig, profile, param, &value))) return pDefault;
  return value.Text();
}

}  // namespace

void SdpProviderSetProcessWide(T_Qor_SdpProvider hProvider) { g_provider = hProvider; }

void SdpParsePortRange(const std::string& text, T_Qor_UInt32* puiFirst, T_Qor_UInt32* puiLast) {
  const size_t comma = text.find(',');
  const T_Qor_UInt32 first = static_cast<T_Qor_UInt32>(std::strtoul(text.c_str(), nullptr, 10));
  T_Qor_UInt32 last = kLastRtpPort;
  if (comma != std::string::npos)
    last = static_cast<T_Qor_UInt32>(std::strtoul(text.c_str() + comma + 1, nullptr, 10));
  *puiFirst = std::min<T_Qor_UInt32>(first, 65536);
  *puiLast = std::min(last, kLastRtpPort);
}

T_Qor_Status Qor_SdpProvider_AllocatePort(T_Qor_UInt32 uiFirst, T_Qor_SdpContext hContext,
                                          T_Qor_UInt32 uiLast, T_Qor_UInt32* puiPort) {
  if (hContext == nullptr || hContext->m_hProvider == nullptr) return e_Qor_Status_InvalidHandle;
  if (puiPort == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_SdpProvider hProvider = hContext->m_hProvider;
  std::lock_guard<std::mutex> lock(hProvider->m_portMutex);
  // 0 would let the system pick a port per bind: never hand it out.
  T_Qor_UInt32 port = std::max<T_Qor_UInt32>(uiFirst, 2);
  port += port & 1;
  for (; port <= std::min(uiLast, kLastRtpPort); port += 2) {
    if (!ProbePort(hProvider, hContext->m_localAddress, port)) continue;
    *puiPort = port;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_UnknownFailure;
}

T_Qor_Status Qor_SdpProvider_ReleasePort(T_Qor_UInt32 uiPort) {
  if (g_provider == nullptr) return e_Qor_Status_Success;
  std::lock_guard<std::mutex> lock(g_provider->m_portMutex);
  auto& ports = g_provider->m_portsInUse;
  const auto it = std::find(ports.begin(), ports.end(), uiPort);
  if (it != ports.end()) ports.erase(it);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_ChooseMediaPort(T_Qor_SdpContext hContext, T_Qor_UInt32 eKind,
                                             T_Qor_Bool* pbEnabled, T_Qor_UInt32* puiPort) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_ConfigurationProvider hConfig = hContext->m_hProvider->m_hConfig;
  std::string range;
  switch (eKind) {
    case e_Qor_SdpMediaKind_Audio:
      *pbEnabled = hContext->m_audioCodecs.empty() ? 0 : 1;
      range = ConfiguredRange(hConfig, e_Qor_Configuration_AudioPort, "6000");
      break;
    case e_Qor_SdpMediaKind_Video:
      *pbEnabled = 0;  // no video codec is configured
      range = ConfiguredRange(hConfig, e_Qor_Configuration_VideoPort, "7001");
      break;
    case e_Qor_SdpMediaKind_Application:
      *pbEnabled = 1;
      range = ConfiguredRange(hConfig, e_Qor_Configuration_ApplicationPort, "9001");
      break;
    case e_Qor_SdpMediaKind_Message:
      *pbEnabled = 1;
      range = "8998";
      break;
    default: return e_Qor_Status_NotSupported;
  }
  T_Qor_UInt32 first = 0, last = 0;
  SdpParsePortRange(range, &first, &last);
  return Qor_SdpProvider_AllocatePort(first, hContext, last, puiPort);
}
