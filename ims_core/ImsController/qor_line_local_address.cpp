// The local address of a line: the address the host would send from to
// reach the line's next hop (its proxy, else its domain located by RFC 3263),
// so that a registrar with only IPv4 records is reached over IPv4 on a
// dual-stack host, and an IPv6-only one over IPv6. When the next hop cannot
// be located yet, the link's global IPv6 address goes before its IPv4 one.
// A name is looked up on a thread of its own, without the manager's mutex:
// a slow or silent name server would otherwise hold every other call for
// the whole of the lookup's tries.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

// The next hop of the current line to locate: a literal proxy names its
// family itself, reachable or not; a name needs a lookup. Empty name: none.
struct NextHop {
  T_Qor_DnsSipServer target{};
  T_Qor_UInt32 literalFamily = 0;  // 1 IPv4, 2 IPv6; 0 for a name
};

NextHop NextHopOf(T_Qor_Line hLine) {
  const bool bProxy = !TextOf(hLine->hProxyAddress).empty();
  const HopHost host = HostOf(bProxy ? TextOf(hLine->hProxyAddress) : TextOf(hLine->hDomain));
  NextHop hop;
  if (host.name.empty() || host.name.size() >= sizeof(hop.target.acAddress)) return hop;
  host.name.copy(hop.target.acAddress, host.name.size());
  hop.target.usPort = bProxy ? hLine->proxyPort : host.port;
  if (Qor_DnsIsNumericHost(hop.target.acAddress))
    Qor_SocketGetFamilyOfAscii(hop.target.acAddress, &hop.literalFamily);
  return hop;
}

// A lookup under way: what it needs, copied, so that it reads nothing of the
// manager while it runs without the mutex.
struct Lookup {
  T_Qor_ServiceManager hManager;
  T_Qor_UInt32 id;  // the manager's hopLookup when it began
  T_Qor_UInt8 line;
  T_Qor_DnsSipServer target;
  T_Qor_LineHopFamilyFn then;
};

// The lookups running: the teardown waits for them, as they query through
// the socket component that goes with the container.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};
Running& RunningLookups() {
  static Running running;
  return running;
}

// Each query of a lookup, unless the manager it serves is going: a lookup
// then ends after the query under way rather than after all of them.
int QueryForLookup(void* pCtx, const char* pName, int iType, T_Qor_UInt8* pAnswer,
                   T_Qor_UInt16 usSize) {
  const Lookup* pLookup = static_cast<const Lookup*>(pCtx);
  if (Qor_ServiceManagerInstance() != pLookup->hManager) return -1;
  return Qor_DnsQueryHost(nullptr, pName, iType, pAnswer, usSize);
}

// The family (1 IPv4, 2 IPv6) of the first located address the host has a
// route to; 0 when none is found. The lookup runs on the host's servers,
// within the DNS client's bounded tries.
T_Qor_UInt32 FamilyLocated(const Lookup& lookup) {
  T_Qor_DnsSipServer found[kLocatedMax] = {};
  const int count = Qor_DnsLocateSipServer(QueryForLookup, const_cast<Lookup*>(&lookup),
                                           &lookup.target, found, kLocatedMax);
  T_Qor_HString hLocal = nullptr;
  if (Qor_IsFailure(Qor_StringCreateNullString(&hLocal))) return 0;
  T_Qor_UInt32 family = 0;
  for (int i = 0; i < count && family == 0; ++i) {
    if (Qor_IsFailure(Qor_SocketLocalAddressToward(found[i].acAddress, found[i].usPort, hLocal)))
      continue;
    Qor_SocketGetFamilyOfAscii(found[i].acAddress, &family);
  }
  Qor_StringDestroy(&hLocal);
  return family;
}

// The lookup's result goes on under the mutex, for the sign-in that asked
// for it only: one taken down or started again since has moved the count on.
void Deliver(const Lookup& lookup, T_Qor_UInt32 family) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(lookup.hManager);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  // The manager is forgotten under the mutex when it goes.
  if (Qor_ServiceManagerFromUser(hThis) == nullptr || hThis->hopLookup != lookup.id ||
      hThis->currentLine != lookup.line || hThis->lineState != e_Qor_LineState_Registering)
    return;
  lookup.then(hThis, family);
}

void RunLookup(Lookup lookup) {
  Deliver(lookup, FamilyLocated(lookup));
  Running& running = RunningLookups();
  std::lock_guard<std::mutex> lock(running.mutex);
  --running.count;
  running.ended.notify_all();
}

T_Qor_Status StartLookup(const Lookup& lookup) {
  Running& running = RunningLookups();
  std::lock_guard<std::mutex> lock(running.mutex);
  try {
    std::thread(RunLookup, lookup).detach();
  } catch (const std::system_error&) {
    return SM_FAIL(e_Qor_SmFn_Network, e_Qor_Status_InsufficientMemory);
  }
  ++running.count;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_ServiceManagerLocateLineHop(T_Qor_ServiceManager hThis,
                                             T_Qor_LineHopFamilyFn then) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine);
  if (Qor_IsFailure(status)) return then(hThis, 0);
  const NextHop hop = NextHopOf(hLine);
  if (hop.literalFamily != 0 || hop.target.acAddress[0] == '\0')
    return then(hThis, hop.literalFamily);
  const Lookup lookup = {hThis, ++hThis->hopLookup, hThis->currentLine, hop.target, then};
  status = StartLookup(lookup);
  return Qor_IsFailure(status) ? then(hThis, 0) : status;
}

void Qor_ServiceManagerAwaitLineLookups() {
  Running& running = RunningLookups();
  std::unique_lock<std::mutex> lock(running.mutex);
  running.ended.wait(lock, [&running] { return running.count == 0; });
}

T_Qor_Status Qor_ServiceManagerSelectLineLocalAddress(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                                      T_Qor_UInt32 family) {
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
  T_Qor_UInt32 kind = family;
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
