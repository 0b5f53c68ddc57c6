// The local address of a line: the address the host would send from to
// reach the line's next hop (its proxy, else its domain located by RFC 3263),
// so that a registrar with only IPv4 records is reached over IPv4 on a
// dual-stack host, and an IPv6-only one over IPv6. When the next hop cannot
// be located yet, the link's global IPv6 address goes before its IPv4 one.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "qor_dns.h"
#include "qor_service_manager_private.h"
#include "qor_socket.h"

namespace {

constexpr int kLocatedMax = 8;

std::string TextOf(T_Qor_HString h) {
  T_Qor_UInt32 size = 0;
  if (h == nullptr || Qor_IsFailure(Qor_StringGetAsciiSize(h, &size)) || size <= 1) return {};
  std::string text(size, '\0');
  Qor_StringConvertStringToAsciiQuiet(h, &text[0]);
  text.resize(size - 1);
  return text;
}

bool StartsWithNoCase(const std::string& text, const char* pPrefix) {
  size_t i = 0;
  for (; pPrefix[i] != '\0'; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != pPrefix[i])
      return false;
  return true;
}

// The host and port of a next hop as the settings hold it: the domain is a
// URI ("sip:example.net", "sips:example.net:5061"), a proxy a bare name or
// address ("[fd00::1]" too). Port 0 when none is written.
struct HopHost {
  std::string name;
  T_Qor_UInt16 port = 0;
};

HopHost HostOf(std::string text) {
  for (const char* pScheme : {"sip:", "sips:"})
    if (StartsWithNoCase(text, pScheme)) text.erase(0, std::strlen(pScheme));
  const size_t at = text.find('@');
  if (at != std::string::npos) text.erase(0, at + 1);
  text = text.substr(0, text.find_first_of(";?>"));
  HopHost host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    host.name = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && text.compare(close + 1, 1, ":") == 0)
      port = text.substr(close + 2);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    host.name = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  } else {
    host.name = text;  // a name, or a bare IPv6 address
  }
  if (!port.empty() && port.size() <= 5 &&
      port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) <= 65535)
    host.port = static_cast<T_Qor_UInt16>(std::stoul(port));
  return host;
}

// The family (1 IPv4, 2 IPv6) of a literal proxy, else of the first located
// next hop the host has a route to; 0 when none is found. The lookup runs on the host's servers,
// within the DNS client's bounded tries.
T_Qor_UInt32 FamilyToward(T_Qor_Line hLine) {
  const bool bProxy = !TextOf(hLine->hProxyAddress).empty();
  const HopHost host = HostOf(bProxy ? TextOf(hLine->hProxyAddress) : TextOf(hLine->hDomain));
  T_Qor_DnsSipServer target{};
  if (host.name.empty() || host.name.size() >= sizeof(target.acAddress)) return 0;
  host.name.copy(target.acAddress, host.name.size());
  T_Qor_UInt32 family = 0;
  // A literal proxy names its family itself, reachable or not.
  if (Qor_DnsIsNumericHost(target.acAddress)) {
    Qor_SocketGetFamilyOfAscii(target.acAddress, &family);
    return family;
  }
  target.usPort = bProxy ? hLine->proxyPort : host.port;
  T_Qor_DnsSipServer found[kLocatedMax] = {};
  const int count = Qor_DnsLocateSipServer(Qor_DnsQueryHost, nullptr, &target, found, kLocatedMax);
  T_Qor_HString hLocal = nullptr;
  if (Qor_IsFailure(Qor_StringCreateNullString(&hLocal))) return 0;
  for (int i = 0; i < count && family == 0; ++i) {
    if (Qor_IsFailure(Qor_SocketLocalAddressToward(found[i].acAddress, found[i].usPort, hLocal)))
      continue;
    Qor_SocketGetFamilyOfAscii(found[i].acAddress, &family);
  }
  Qor_StringDestroy(&hLocal);
  return family;
}

}  // namespace

T_Qor_Status Qor_ServiceManagerSelectLineLocalAddress(T_Qor_ServiceManager hThis,
                                                      T_Qor_UInt8 line) {
  T_Qor_Line hLine = nullptr;
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine);
  if (Qor_IsSuccess(status))
    status =
        Qor_ServiceManagerLinkComponent(static_cast<T_Qor_UInt32>(hLine->linkType), &hComponent);
  T_Qor_HString hIpv4 = nullptr, hIpv6 = nullptr;
  if (Qor_IsSuccess(status))
    status = Qor_LinkMonitorGetLocalAddresses(hComponent, 0, &hIpv4, &hIpv6);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 support = 0;
  if (hIpv6 != nullptr) Qor_SocketQueryIpSupport(&support);
  hLine->ipMode = hIpv6 == nullptr ? 0 : static_cast<T_Qor_Int32>(support);
  T_Qor_UInt32 kind = FamilyToward(hLine);
  if (kind == 0) kind = hLine->ipMode != 0 ? 2 : 1;
  T_Qor_HString hChosen = nullptr;
  if (kind == 1)
    hChosen = hLine->ipMode == 1 ? nullptr : hIpv4;
  else
    hChosen = hLine->ipMode == 0 ? nullptr : hIpv6;
  if (hChosen != nullptr) {
    Qor_StringDestroy(&hLine->hLocalAddress);
    status = Qor_StringCreateCopy(hChosen, &hLine->hLocalAddress);
  } else {
    status = SM_FAIL(e_Qor_SmFn_Network, e_Qor_Status_AddressTypeNotAvailable);
  }
  Qor_StringDestroy(&hIpv4);
  Qor_StringDestroy(&hIpv6);
  return status;
}
