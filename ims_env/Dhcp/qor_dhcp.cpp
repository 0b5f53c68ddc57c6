// P-CSCF discovery: the interface that serves the requested link and the
// option 120 that its DHCP client received.
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "qor_dhcp_private.h"
#include "qor_memory.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Dhcp;
constexpr size_t kMaxOptionLength = 255;  // the answer's length byte
// The wireless-extensions name request (SIOCGIWNAME); the kernel header
// that defines it clashes with <net/if.h>. Its request record starts like ifreq.
constexpr unsigned long kGetWirelessName = 0x8B01;

struct Adapter {
  std::string name;
  in_addr address;
};

// The IPv4 interfaces in the system's order, each once with its first
// address; loopback is no adapter.
bool ListAdapters(std::vector<Adapter>& adapters) {
  ifaddrs* pList = nullptr;
  if (getifaddrs(&pList) != 0) return false;
  for (ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET ||
        (p->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    bool known = false;
    for (const Adapter& adapter : adapters) known = known || adapter.name == p->ifa_name;
    if (!known)
      adapters.push_back({p->ifa_name, reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr});
  }
  freeifaddrs(pList);
  return true;
}

// Ethernet or PPP hardware, as the link components use them.
bool IsEthernetOrPpp(int probe, const std::string& name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (ioctl(probe, SIOCGIFHWADDR, &request) != 0) return false;
  return request.ifr_hwaddr.sa_family == ARPHRD_ETHER || request.ifr_hwaddr.sa_family == ARPHRD_PPP;
}

// A wireless interface answers the wireless-extensions name request.
bool IsWireless(int probe, const std::string& name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return ioctl(probe, kGetWirelessName, &request) == 0;
}

T_Qor_Status BuildAnswer(const std::vector<T_Qor_UInt8>& option, T_Qor_UInt32* puiLength,
                         T_Qor_UInt8** ppAnswer) {
  T_Qor_UInt8* pAnswer = nullptr;
  T_Qor_Status status = Qor_AllocT(option.size() + 1, &pAnswer);
  if (Qor_IsFailure(status)) return status;
  pAnswer[0] = static_cast<T_Qor_UInt8>(option.size());
  std::memcpy(pAnswer + 1, option.data(), option.size());
  *ppAnswer = pAnswer;
  *puiLength = static_cast<T_Qor_UInt32>(option.size() + 1);
  return e_Qor_Status_Success;
}

// The option of the adapter that serves the link: 10 with the answer, 30
// when its lease has none (or one too long for the answer's length byte).
T_Qor_Status AnswerOf(const Adapter& adapter, LeaseAnswer lease,
                      const std::vector<T_Qor_UInt8>& option, const char* pLinkName,
                      T_Qor_UInt32* puiLength, T_Qor_UInt8** ppAnswer) {
  if (lease != LeaseAnswer::Option || option.empty() || option.size() > kMaxOptionLength) {
    Qor_TraceMessageAscii(e_Qor_Level_Detail, kModule, __LINE__, e_Qor_DhcpFn_RequestPcscf,
                          e_Qor_DhcpMsg_NoOption, adapter.name.c_str());
    return QOR_FAIL(kModule, e_Qor_DhcpFn_RequestPcscf, e_Qor_Status_NotFound);
  }
  Qor_TraceMessageValue(e_Qor_Level_Object, kModule, __LINE__, e_Qor_DhcpFn_RequestPcscf,
                        e_Qor_DhcpMsg_Option, static_cast<T_Qor_Int32>(option.size()));
  T_Qor_Status status = BuildAnswer(option, puiLength, ppAnswer);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, e_Qor_DhcpFn_RequestPcscf, status);
  Qor_TraceMessageAscii(e_Qor_Level_Cleanup, kModule, __LINE__, e_Qor_DhcpFn_RequestPcscf,
                        e_Qor_DhcpMsg_Answered, pLinkName);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_DhcpRequestPcscf(T_Qor_UInt32 link, T_Qor_UInt32* puiLength,
                                  T_Qor_UInt8** ppAnswer) {
  if (puiLength == nullptr || ppAnswer == nullptr) {
    return QOR_CATCH(kModule, e_Qor_DhcpFn_RequestPcscf, e_Qor_Status_InvalidHandle);
  }
  *puiLength = 0;
  *ppAnswer = nullptr;
  const bool bWifi = link == e_Qor_DhcpLink_Wifi;
  const char* pLinkName = bWifi ? "WIFI" : "CELLULAR";
  Qor_TraceMessageAscii(e_Qor_Level_Object, kModule, __LINE__, e_Qor_DhcpFn_RequestPcscf,
                        e_Qor_DhcpMsg_Request, pLinkName);
  std::vector<Adapter> adapters;
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0 || !ListAdapters(adapters)) {
    if (probe >= 0) close(probe);
    Qor_TraceMessageAscii(e_Qor_Level_Cleanup, kModule, __LINE__, e_Qor_DhcpFn_RequestPcscf,
                          e_Qor_DhcpMsg_NoAdapter, pLinkName);
    return QOR_FAIL(kModule, e_Qor_DhcpFn_RequestPcscf, e_Qor_Status_UnknownFailure);
  }
  T_Qor_Status status = e_Qor_Status_Success;
  bool bDecided = false;
  for (const Adapter& adapter : adapters) {
    std::vector<T_Qor_UInt8> option;
    LeaseAnswer lease = Qor_DhcpFindLease(adapter.name, option);
    // The walk ends at the first adapter whose DHCP client holds no lease.
    if (lease == LeaseAnswer::NoLease) break;
    if (!IsEthernetOrPpp(probe, adapter.name) || adapter.address.s_addr == 0) continue;
    if (IsWireless(probe, adapter.name) != bWifi) continue;
    status = AnswerOf(adapter, lease, option, pLinkName, puiLength, ppAnswer);
    bDecided = true;
    break;
  }
  close(probe);
  if (!bDecided) {
    Qor_TraceMessageAscii(e_Qor_Level_Cleanup, kModule, __LINE__, e_Qor_DhcpFn_RequestPcscf,
                          e_Qor_DhcpMsg_NoAdapter, pLinkName);
  }
  return status;
}

T_Qor_Status Qor_DhcpRequestPcscfIpv6(T_Qor_UInt32 /*link*/, T_Qor_UInt32* /*puiLength*/,
                                      T_Qor_UInt8** /*ppAnswer*/) {
  // DHCPv6 carries SIP servers in options of its own, which no client here reads.
  return QOR_FAIL(kModule, e_Qor_DhcpFn_RequestPcscfIpv6, e_Qor_Status_UnknownFailure);
}
