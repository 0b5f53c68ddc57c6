// The host's interfaces through rtnetlink: a dump of the links and of their
// unicast addresses in the caller's network namespace, the kind of each
// interface from its hardware type, sysfs and name, and the watch on link
// and address notifications with an eventfd that stops it.
#include <errno.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>

#include "qor_link_internal.h"
#include "qor_memory.h"
#include "qor_mutex.h"

namespace {

constexpr int kReplyWaitMs = 1000;  // the kernel answers a dump at once; this only bounds a fault
constexpr size_t kReceiveSize = 65536;  // above the kernel's largest dump message batch

// Interfaces that must not carry the cellular link: Bluetooth networking,
// phone tethering, and host-only networks of virtual machines and containers.
constexpr const char* kCellularExcludedPrefixes[] = {
    "bnep", "bt", "usb", "rndis", "vboxnet", "vmnet", "virbr", "docker", "br-",
};
// These are compared whole with the kind from IFLA_LINKINFO and complement the prefixes: a bridge
// named "br0" escapes the prefix "br-" but is still caught by its kind "bridge".
constexpr const char* kCellularExcludedKinds[] = {"bridge", "tun", "vxlan", "macvtap"};
// Names that wireless interfaces are given.
constexpr const char* kWirelessPrefixes[] = {"wl", "wifi"};

// The array is taken by reference so that N is deduced and a table can grow without a separate
// count. A match needs the full prefix: "br-12ab" matches "br-", "br0" does not.
template <size_t N>
bool StartsWithAny(const char* text, const char* const (&prefixes)[N]) {
  return std::any_of(std::begin(prefixes), std::end(prefixes),
                     [text](const char* p) { return std::strncmp(text, p, std::strlen(p)) == 0; });
}

template <size_t N>
bool EqualsAny(const char* text, const char* const (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [text](const char* w) { return std::strcmp(text, w) == 0; });
}

// Tests existence only, not readability. A path that cannot be built counts as absent, so an
// interface is then classified from its other signs.
bool SysfsHas(const char* root, const char* name, const char* entry) {
  char path[256];
  if (Qor_Sprintf(path, sizeof(path), "%s/%s/%s", root, name, entry) < 0) return false;
  return access(path, F_OK) == 0;
}

// The DEVTYPE word of the interface's uevent file, empty when there is none.
void SysfsDevType(const char* root, const char* name, char* out, size_t capacity) {
  // Set before anything can fail: every early return below leaves a terminated, empty word that
  // the caller can compare without a status.
  out[0] = '\0';
  char path[256];
  if (Qor_Sprintf(path, sizeof(path), "%s/%s/uevent", root, name) < 0) return;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[1024];
  // One byte is held back from the read, and the view below is bounded by n, since read() does not
  // terminate the text.
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return;
  std::string_view rest(text, static_cast<size_t>(n));
  const size_t at = rest.find("DEVTYPE=");
  if (at == std::string_view::npos) return;
  rest = rest.substr(at + 8);
  // The word ends at the newline, at the end of the text or at the capacity, whichever comes
  // first. "DEVTYPE=wlan\nINTERFACE=wlan0" gives "wlan"; without a newline find() returns npos and
  // the capacity limits the copy, leaving room for the terminator.
  rest = rest.substr(0, std::min(rest.find('\n'), capacity - 1));
  std::memcpy(out, rest.data(), rest.size());
  out[rest.size()] = '\0';
}

// Shared by the query, which passes no groups and gets only replies to its own requests, and by
// the watch, which subscribes to multicast groups. The caller owns the descriptor; -1 means that
// nothing is left open.
int OpenRoute(T_Qor_UInt32 groups) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  // nl_pid stays 0, so the kernel picks the port id. A fixed id would make the bind fail whenever
  // a query runs while the watch socket of the same process is open.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Only queues the request. The answer arrives as separate messages carrying the same sequence
// number, which ReceiveDump uses to recognise them.
bool SendDump(int fd, T_Qor_UInt16 type, T_Qor_UInt32 sequence) {
  struct {
    nlmsghdr header;
    rtmsg body;  // as large as ifinfomsg and ifaddrmsg; family AF_UNSPEC asks for every family
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  return send(fd, &request, sizeof(request), 0) == static_cast<ssize_t>(sizeof(request));
}

// The result points into the vector, so it holds only until the next push_back on the list.
// AddAddress and AddRoute use it within one message and add no adapters. Null when the index is
// unknown.
T_Qor_LinkAdapter* FindAdapter(T_Qor_LinkAdapterList* pList, T_Qor_UInt32 index) {
  for (T_Qor_LinkAdapter& a : *pList) {
    if (a.uiIndex == index) return &a;
  }
  return nullptr;
}

// IFLA_LINKINFO is itself a list of attributes, so its payload is walked in the same way as the
// message. The kind is cut to capacity - 1 bytes and terminated; without an IFLA_INFO_KIND the
// caller's buffer keeps its initial value.
void ReadLinkKind(rtattr* info, size_t length, char* kind, size_t capacity) {
  for (rtattr* a = static_cast<rtattr*>(RTA_DATA(info)); RTA_OK(a, length);
       a = RTA_NEXT(a, length)) {
    if (a->rta_type != IFLA_INFO_KIND) continue;
    const size_t n = std::min<size_t>(RTA_PAYLOAD(a), capacity - 1);
    std::memcpy(kind, RTA_DATA(a), n);
    kind[n] = '\0';
  }
}

void AddLink(const nlmsghdr* h, T_Qor_LinkAdapterList* pList) {
  // The fixed part must be present in full before it is read; a shorter message is dropped. The
  // same test opens AddAddress and AddRoute for their own structures.
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const ifinfomsg* link = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  T_Qor_LinkAdapter adapter{};
  adapter.uiIndex = static_cast<T_Qor_UInt32>(link->ifi_index);
  // IFF_UP alone is only the administrative setting. An enabled port with its cable unplugged
  // lacks IFF_RUNNING and therefore counts as down.
  adapter.bUp = (link->ifi_flags & IFF_UP) && (link->ifi_flags & IFF_RUNNING);
  char kind[32] = "";
  size_t length = IFLA_PAYLOAD(h);
  for (rtattr* a = IFLA_RTA(link); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    if (a->rta_type == IFLA_IFNAME) {
      // The adapter was zeroed above, so a copy of at most 31 bytes leaves acName terminated.
      const size_t n = std::min<size_t>(RTA_PAYLOAD(a), sizeof(adapter.acName) - 1);
      std::memcpy(adapter.acName, RTA_DATA(a), n);
    } else if (a->rta_type == IFLA_LINKINFO) {
      ReadLinkKind(a, RTA_PAYLOAD(a), kind, sizeof(kind));
    }
  }
  // Comes after the loop because it needs both the name and the kind, and must not depend on the
  // order in which the attributes arrive.
  Qor_LinkClassify("/sys/class/net", link->ifi_type, kind, &adapter);
  pList->push_back(std::move(adapter));
}

void AddAddress(const nlmsghdr* h, T_Qor_LinkAdapterList* pList) {
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const ifaddrmsg* msg = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
  // Addresses attach only to interfaces already listed by the link dump; one for an interface that
  // appeared after it is dropped.
  T_Qor_LinkAdapter* pAdapter = FindAdapter(pList, msg->ifa_index);
  if (pAdapter == nullptr || (msg->ifa_family != AF_INET && msg->ifa_family != AF_INET6)) return;
  const size_t width = msg->ifa_family == AF_INET ? 4 : 16;
  // The header field has only 8 bits. IFA_FLAGS, when present, carries the full 32-bit set and
  // replaces it.
  T_Qor_UInt32 flags = msg->ifa_flags;
  const void* pAddress = nullptr;
  const void* pLocal = nullptr;
  size_t length = IFA_PAYLOAD(h);
  for (rtattr* a = IFA_RTA(msg); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    // Must precede the width test: the flags take 4 bytes, so for IPv6, where width is 16, the
    // next line would skip them.
    if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4) std::memcpy(&flags, RTA_DATA(a), 4);
    if (RTA_PAYLOAD(a) < width) continue;
    if (a->rta_type == IFA_ADDRESS) pAddress = RTA_DATA(a);
    if (a->rta_type == IFA_LOCAL) pLocal = RTA_DATA(a);
  }
  // On a point-to-point link IFA_ADDRESS is the peer; our own side is IFA_LOCAL.
  const void* pOwn = pLocal != nullptr ? pLocal : pAddress;
  if (pOwn == nullptr) return;
  T_Qor_LinkAddress address{};
  address.family = msg->ifa_family;
  std::memcpy(address.aucBytes, pOwn, width);
  // A tentative address is still being checked for duplicates, a failed one is in use elsewhere,
  // and a deprecated one should not start new connections.
  address.bPreferred = (flags & (IFA_F_TENTATIVE | IFA_F_DEPRECATED | IFA_F_DADFAILED)) == 0;
  // A stateless address: given by the kernel from a router's prefix
  // (not permanent, not a privacy address) with an EUI-64 interface part.
  address.bAutoconfigured = msg->ifa_family == AF_INET6 && msg->ifa_scope == RT_SCOPE_UNIVERSE &&
                            (flags & (IFA_F_PERMANENT | IFA_F_TEMPORARY)) == 0 &&
                            address.aucBytes[11] == 0xFF && address.aucBytes[12] == 0xFE;
  pAdapter->addresses.push_back(address);
}

// A default route of the main table marks the interface it leaves by, with
// the route's metric: a host with several interfaces up sends by that one.
void AddRoute(const nlmsghdr* h, T_Qor_LinkAdapterList* pList) {
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
  // A destination length of 0 is the default route of either family. Routes in other tables and
  // blackhole or unreachable defaults are passed over, as they do not show where ordinary traffic
  // leaves.
  if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN ||
      route->rtm_type != RTN_UNICAST)
    return;
  // A route without RTA_PRIORITY has metric 0, the most preferred. One without RTA_OIF keeps index
  // 0, which no interface has, so the search below finds nothing.
  T_Qor_UInt32 oif = 0, metric = 0;
  size_t length = RTM_PAYLOAD(h);
  for (rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    if (RTA_PAYLOAD(a) < 4) continue;
    if (a->rta_type == RTA_OIF) std::memcpy(&oif, RTA_DATA(a), 4);
    if (a->rta_type == RTA_PRIORITY) std::memcpy(&metric, RTA_DATA(a), 4);
  }
  T_Qor_LinkAdapter* pAdapter = FindAdapter(pList, oif);
  // Several default routes may leave by one interface, for instance one for each family; with
  // metrics 600 and 100 it keeps 100. The initial value is the largest possible, so the first
  // route found always replaces it or equals it.
  if (pAdapter != nullptr)
    pAdapter->uiDefaultRouteMetric = std::min(pAdapter->uiDefaultRouteMetric, metric);
}

// Receives one dump's answer; 10 at its end, 11 on an error or a silent kernel.
T_Qor_Status ReceiveDump(int fd, T_Qor_UInt32 sequence, T_Qor_LinkAdapterList* pList) {
  std::vector<char> buffer(kReceiveSize);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The limit applies to each wait, not to the whole dump: a long answer may take longer in
    // total as long as its parts keep coming.
    if (poll(&p, 1, kReplyWaitMs) <= 0) return e_Qor_Status_UnknownFailure;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return e_Qor_Status_UnknownFailure;
    size_t left = static_cast<size_t>(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      // Messages of another sequence number are skipped, so an answer left over from an earlier
      // dump on this socket cannot end or fill the present one.
      if (h->nlmsg_seq != sequence) continue;
      if (h->nlmsg_type == NLMSG_DONE) return e_Qor_Status_Success;
      if (h->nlmsg_type == NLMSG_ERROR) return e_Qor_Status_UnknownFailure;
      if (h->nlmsg_type == RTM_NEWLINK) AddLink(h, pList);
      if (h->nlmsg_type == RTM_NEWADDR) AddAddress(h, pList);
      if (h->nlmsg_type == RTM_NEWROUTE) AddRoute(h, pList);
    }
  }
}

T_Qor_Status Dump(int fd, T_Qor_UInt16 type, T_Qor_UInt32 sequence, T_Qor_LinkAdapterList* pList) {
  if (!SendDump(fd, type, sequence)) return e_Qor_Status_UnknownFailure;
  return ReceiveDump(fd, sequence, pList);
}

}  // namespace

// The tests run from the most specific to the most general, because a Wi-Fi card normally reports
// the Ethernet hardware type too: wlan0 with a "wireless" entry becomes Ieee80211, and would
// become Ethernet if that test came first. Modems precede both. acName must already be filled in.
void Qor_LinkClassify(const char* pSysfsRoot, T_Qor_UInt32 arphrd, const char* pKind,
                      T_Qor_LinkAdapter* pAdapter) {
  const char* name = pAdapter->acName;
  char devType[32];
  SysfsDevType(pSysfsRoot, name, devType, sizeof(devType));
  const bool bWireless = SysfsHas(pSysfsRoot, name, "wireless") ||
                         SysfsHas(pSysfsRoot, name, "phy80211") ||
                         std::strcmp(devType, "wlan") == 0;
  const bool bModem = std::strcmp(devType, "wwan") == 0 || std::strncmp(name, "wwan", 4) == 0;
  if (arphrd == ARPHRD_PPP || bModem)
    pAdapter->uiType = e_Qor_IfType_Ppp;
  else if (bWireless)
    pAdapter->uiType = e_Qor_IfType_Ieee80211;
  else if (arphrd == ARPHRD_ETHER)
    pAdapter->uiType = e_Qor_IfType_Ethernet;
  else if (arphrd == ARPHRD_LOOPBACK)
    pAdapter->uiType = e_Qor_IfType_Loopback;
  else
    pAdapter->uiType = e_Qor_IfType_Other;
  // Judged by the name alone, independently of uiType: an interface called "wlan0" without any
  // wireless sign in sysfs can be typed Ethernet and still be marked here.
  pAdapter->bWirelessNamed = StartsWithAny(name, kWirelessPrefixes);
  pAdapter->bCellularExcluded =
      pAdapter->bWirelessNamed || bWireless || std::strcmp(devType, "bluetooth") == 0 ||
      StartsWithAny(name, kCellularExcludedPrefixes) || EqualsAny(pKind, kCellularExcludedKinds);
}

T_Qor_Status Qor_LinkHostQuery(T_Qor_LinkAdapterList* pList) {
  pList->clear();
  const int fd = OpenRoute(0);
  if (fd < 0) return e_Qor_Status_UnknownFailure;
  // Links come first because the address and route handlers only add to adapters already in the
  // list. Each dump has its own sequence number, and a failure skips those that remain.
  T_Qor_Status status = Dump(fd, RTM_GETLINK, 1, pList);
  if (Qor_IsSuccess(status)) status = Dump(fd, RTM_GETADDR, 2, pList);
  if (Qor_IsSuccess(status)) status = Dump(fd, RTM_GETROUTE, 3, pList);
  close(fd);
  // Sorted by metric, then index. With metrics 600 for index 2, 100 for index 3 and no default
  // route for index 4, the order is 3, 2, 4: the no-route value is the largest and sorts last.
  // This also runs after a failure, when the list may be partial.
  std::sort(pList->begin(), pList->end(), [](const T_Qor_LinkAdapter& a, const T_Qor_LinkAdapter& b) {
    return std::tie(a.uiDefaultRouteMetric, a.uiIndex) < std::tie(b.uiDefaultRouteMetric, b.uiIndex);
  });
  return status;
}

T_Qor_Status Qor_LinkWatchOpen(T_Qor_LinkWatch* pWatch) {
  pWatch->fdNotify = OpenRoute(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
  pWatch->fdStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Both descriptors are needed. If just one opened, the close below releases it and sets both
  // fields back to -1.
  if (pWatch->fdNotify >= 0 && pWatch->fdStop >= 0) return e_Qor_Status_Success;
  Qor_LinkWatchClose(pWatch);
  return e_Qor_Status_UnknownFailure;
}

void Qor_LinkWatchClose(T_Qor_LinkWatch* pWatch) {
  if (pWatch->fdNotify >= 0) close(pWatch->fdNotify);
  if (pWatch->fdStop >= 0) close(pWatch->fdStop);
  // Makes a second close harmless and lets Qor_LinkWatchStop see that there is nothing to signal.
  pWatch->fdNotify = pWatch->fdStop = -1;
}

T_Qor_Status Qor_LinkWatchWait(T_Qor_LinkWatch* pWatch, T_Qor_UInt32 timeoutMs) {
  // The stop descriptor is only polled, never read, so once signalled it stays readable and every
  // later wait ends at once as well.
  pollfd p[2] = {{pWatch->fdStop, POLLIN, 0}, {pWatch->fdNotify, POLLIN, 0}};
  const int ready = poll(p, 2, timeoutMs == kQorWaitForever ? -1 : static_cast<int>(timeoutMs));
  if (ready < 0 && errno != EINTR) return e_Qor_Status_EndedLifetime;
  // Tested before the notifications, so a stop wins when both are ready. An interrupted poll
  // leaves both revents at 0 and falls through to the timeout result, after which the caller
  // simply waits again.
  if (p[0].revents != 0) return e_Qor_Status_EndedLifetime;
  if (ready <= 0 || p[1].revents == 0) return e_Qor_Status_Timeout;
  // Drain every queued notification: one check covers them all. An
  // overrun (ENOBUFS) lost some, which the check also covers.
  char buffer[8192];
  for (;;) {
    // The contents are discarded, so a message longer than the buffer may be cut. The loop ends
    // when the queue is empty and recv reports EAGAIN.
    const ssize_t n = recv(pWatch->fdNotify, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0 && !(n < 0 && (errno == ENOBUFS || errno == EINTR))) break;
  }
  return e_Qor_Status_Success;
}

void Qor_LinkWatchStop(T_Qor_LinkWatch* pWatch) {
  // An eventfd takes exactly 8 bytes, which are added to its counter; any nonzero counter makes
  // the descriptor readable.
  const uint64_t one = 1;
  if (pWatch->fdStop >= 0 && write(pWatch->fdStop, &one, sizeof(one)) < 0) {
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorDestroy, "Link watch stop refused [%d]",
                  errno);
  }
}
