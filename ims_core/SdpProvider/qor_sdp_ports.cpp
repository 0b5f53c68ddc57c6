// The media port chooser: an even port from the kind's configured range
// ("first,last"; one port alone starts a range of a hundred pairs) whose
// odd RTCP port is free as well, remembered process-wide until the line
// that holds it releases it; an RTP pair stays held by the socket component
// until our media binds it, so that two programs on one host never pick one
// pair.
#include <algorithm>
#include <cstdlib>

#include "qor_sdp_provider_private.h"
#include "qor_socket.h"

namespace {

constexpr T_Qor_UInt32 kLastRtpPort = 65534;  // its RTCP port is 65535
// A range written as one port (as configurations before ranges were) runs
// as far as the default audio range does: a hundred RTP/RTCP pairs.
constexpr T_Qor_UInt32 kOnePortRangeWidth = 200;

T_Qor_SdpProvider g_provider = nullptr;

void LetGoOfPair(T_Qor_UInt16 usRtp) {
  Qor_SocketsLetGoOfDatagramPort(usRtp);
  Qor_SocketsLetGoOfDatagramPort(static_cast<T_Qor_UInt16>(usRtp + 1));
}

bool Listed(const std::vector<T_Qor_UInt32>& ports, T_Qor_UInt32 port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Tests one port pair on the local address; a free one is listed as handed
// out and, with bHold, stays held until our media binds it. A busy one is
// not listed: its holder (a call of another program) may end before our
// next call, and a range of a hundred pairs that never took a port back
// would run dry.
bool ProbePort(T_Qor_SdpProvider hProvider, const std::string& address, T_Qor_UInt32 port,
               bool bHold) {
  if (Listed(hProvider->m_portsInUse, port)) return false;
  const auto rtp = static_cast<T_Qor_UInt16>(port);
  if (Qor_IsFailure(Qor_SocketsHoldDatagramPorts(address.c_str(), rtp, 2))) return false;
  hProvider->m_portsInUse.push_back(port);
  if (!bHold) LetGoOfPair(rtp);
  return true;
}

// The first free pair of the range; 11 when none is.
T_Qor_Status AllocatePair(T_Qor_UInt32 uiFirst, T_Qor_SdpContext hContext, T_Qor_UInt32 uiLast,
                          bool bHold, T_Qor_UInt32* puiPort) {
  if (hContext == nullptr || hContext->m_hProvider == nullptr) return e_Qor_Status_InvalidHandle;
  if (puiPort == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_SdpProvider hProvider = hContext->m_hProvider;
  std::lock_guard<std::mutex> lock(hProvider->m_portMutex);
  // 0 would let the system pick a port per bind: never hand it out.
  T_Qor_UInt32 port = std::max<T_Qor_UInt32>(uiFirst, 2);
  port += port & 1;
  for (; port <= std::min(uiLast, kLastRtpPort); port += 2) {
    if (!ProbePort(hProvider, hContext->m_localAddress, port, bHold)) continue;
    *puiPort = port;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_UnknownFailure;
}

// The kind's range text; a setting without a value reads as absent.
std::string ConfiguredRange(T_Qor_ConfigurationProvider hConfig, T_Qor_UInt32 param,
                            const char* pDefault) {
  if (hConfig == nullptr) return pDefault;
  SdpText profile(kQorConfigurationDefaultProfile), value;
  if (Qor_IsFailure(Qor_ConfigurationReadParam(hConfig, profile, param, &value))) return pDefault;
  const std::string text = value.Text();
  return text.empty() ? pDefault : text;
}

}  // namespace

void SdpProviderSetProcessWide(T_Qor_SdpProvider hProvider) { g_provider = hProvider; }

void SdpParsePortRange(const std::string& text, T_Qor_UInt32* puiFirst, T_Qor_UInt32* puiLast) {
  const size_t comma = text.find(',');
  const T_Qor_UInt32 first = std::min<T_Qor_UInt32>(
      static_cast<T_Qor_UInt32>(std::strtoul(text.c_str(), nullptr, 10)), 65536);
  T_Qor_UInt32 last = first + kOnePortRangeWidth - 1;
  if (comma != std::string::npos)
    last = static_cast<T_Qor_UInt32>(std::strtoul(text.c_str() + comma + 1, nullptr, 10));
  *puiFirst = first;
  *puiLast = std::min(last, kLastRtpPort);
}

T_Qor_Status Qor_SdpProvider_AllocatePort(T_Qor_UInt32 uiFirst, T_Qor_SdpContext hContext,
                                          T_Qor_UInt32 uiLast, T_Qor_UInt32* puiPort) {
  return AllocatePair(uiFirst, hContext, uiLast, false, puiPort);
}

T_Qor_Status Qor_SdpProvider_ReleasePort(T_Qor_UInt32 uiPort) {
  if (g_provider == nullptr) return e_Qor_Status_Success;
  std::lock_guard<std::mutex> lock(g_provider->m_portMutex);
  if (uiPort != 0 && uiPort <= kLastRtpPort) LetGoOfPair(static_cast<T_Qor_UInt16>(uiPort));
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
  // RTP ports are held until our media binds them.
  const bool bHold = eKind == e_Qor_SdpMediaKind_Audio || eKind == e_Qor_SdpMediaKind_Video;
  switch (eKind) {
    case e_Qor_SdpMediaKind_Audio:
      *pbEnabled = hContext->m_audioCodecs.empty() ? 0 : 1;
      range = ConfiguredRange(hConfig, e_Qor_Configuration_AudioPort, "6000,6199");
      break;
    case e_Qor_SdpMediaKind_Video:
      *pbEnabled = hContext->m_videoCodecs.empty() ? 0 : 1;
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
  return AllocatePair(first, hContext, last, bHold, puiPort);
}
