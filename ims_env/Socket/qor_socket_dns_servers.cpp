// The host's DNS servers: the list the program supplies, else the
// nameserver lines of "/etc/resolv.conf". Linux keeps one server list for
// the host, so every interface that holds an address answers that list.
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <string>

#include "qor_file.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_socket_private.h"

namespace {

// Answers DNS server lists as vectors of new core strings. Qor_SocketsSetDnsServers checks and
// stores the program's text in g_configuredServers; both getters go through ServerVector, which
// copies that text or, when it is empty, takes the entries Qor_SocketNameserversOf finds in the
// resolver file. The adapter getter first requires an interface that holds the given address.
// Entries are split by ForEachEntry and judged by IsServerEntry, and they keep their port in the
// answer.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Socket;
constexpr T_Qor_UInt32 kResolvConfLimit = 64 * 1024;  // larger files are not resolver files

// Guards g_configuredServers and is held just to copy or replace it; parsing and file reading
// happen outside it.
Qor_StaticMutex g_serversLock;
std::string g_configuredServers;  // empty: read /etc/resolv.conf

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

// Splits text into entries separated by blanks or commas.
template <typename F>
void ForEachEntry(const std::string& text, F each) {
  // Runs of separators collapse, so no empty entry reaches the callback: "a, b" gives "a" and "b".
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) each(text.substr(start, i - start));
  }
}

// The address part of "addr", "addr:port" or "[v6addr]:port"; empty when malformed.
std::string HostOf(const std::string& entry) {
  if (!entry.empty() && entry[0] == '[') {
    size_t close = entry.find(']');
    if (close == std::string::npos) return std::string();
    std::string rest = entry.substr(close + 1);
    // After the bracket comes nothing, or a colon with at least one digit and digits only.
    // "[::1]:53" gives "::1"; "[::1]:" and "[::1]x" are malformed.
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1 ||
                          rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
      return std::string();
    }
    return entry.substr(1, close - 1);
  }
  size_t colon = entry.find(':');
  if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
    std::string port = entry.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
      return std::string();
    return entry.substr(0, colon);
  }
  return entry;  // a bare IPv4 or IPv6 address
}

// The family must be tested too, because Qor_SocketGetFamilyOfAscii also succeeds, with family 0,
// for a text that is no address.
bool IsServerEntry(const std::string& entry) {
  T_Qor_UInt32 family = e_Qor_SocketFamily_None;
  std::string host = HostOf(entry);
  return !host.empty() && Qor_IsSuccess(Qor_SocketGetFamilyOfAscii(host.c_str(), &family)) &&
         family != e_Qor_SocketFamily_None;
}

bool ReadResolvConf(std::string& content) {
  T_Qor_HString hPath = nullptr;
  bool ok = Qor_IsSuccess(Qor_StringCreateFromAscii("/etc/resolv.conf", &hPath)) &&
            Qor_IsSuccess(Qor_FileReadAll(hPath, kResolvConfLimit, &content));
  Qor_StringDestroy(&hPath);
  return ok;
}

T_Qor_Status ServerVector(T_Qor_UInt16 function, T_Qor_Vector* phServers) {
  std::string servers;
  {
    // The inner block releases the lock before the resolver file is read, so a slow read doesn't
    // hold up other threads.
    Qor_MutexGuard lock(g_serversLock.Get());
    servers = g_configuredServers;
  }
  std::string content;
  // The file is read again on each call while no list is configured, so a change to it shows in
  // the next answer.
  if (servers.empty() && ReadResolvConf(content)) servers = Qor_SocketNameserversOf(content);
  T_Qor_Vector hServers = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&hServers);
  ForEachEntry(servers, [&](const std::string& entry) {
    // The walk can't be stopped from the callback, so after a first failure the remaining entries
    // are passed over and that status is kept.
    if (Qor_IsSuccess(status)) status = Qor_SocketsAddText(hServers, entry.c_str());
  });
  T_Qor_UInt32 count = 0;
  if (Qor_IsSuccess(status)) Qor_VectorGetSize(hServers, &count);
  if (Qor_IsFailure(status) || count == 0) {
    // Frees the strings added so far; the helper accepts the null vector left when creation
    // failed. *phServers is written on success only.
    Qor_SocketsFreeTexts(&hServers);
    return QOR_FAIL(kModule, function,
                    Qor_IsFailure(status) ? status : T_Qor_Status{e_Qor_Status_NotFound});
  }
  *phServers = hServers;
  return e_Qor_Status_Success;
}

// True when an interface that is up holds the numeric address.
bool InterfaceHolds(const char* pAddress) {
  sockaddr_storage wanted{};
  T_Qor_UInt32 family = e_Qor_SocketFamily_None;
  if (Qor_IsFailure(Qor_SocketGetFamilyOfAscii(pAddress, &family)) ||
      family == e_Qor_SocketFamily_None) {
    return false;
  }
  T_Qor_UInt32 length = sizeof(wanted);
  if (Qor_IsFailure(Qor_SocketTextToAddress(family, pAddress, &wanted, &length))) return false;
  ifaddrs* pList = nullptr;
  if (getifaddrs(&pList) != 0) return false;
  bool found = false;
  for (ifaddrs* p = pList; p != nullptr && !found; p = p->ifa_next) {
    // An entry may have no address, and the list also holds other families such as link-layer
    // ones. The family must match before the casts below read the address.
    if (p->ifa_addr == nullptr || (p->ifa_flags & IFF_UP) == 0 ||
        p->ifa_addr->sa_family != wanted.ss_family) {
      continue;
    }
    if (wanted.ss_family == AF_INET) {
      found = reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr ==
              reinterpret_cast<sockaddr_in*>(&wanted)->sin_addr.s_addr;
    } else {
      // Only the 16 address bytes are compared, so port and scope fields don't matter.
      found =
          std::memcmp(&reinterpret_cast<sockaddr_in6*>(p->ifa_addr)->sin6_addr,
                      &reinterpret_cast<sockaddr_in6*>(&wanted)->sin6_addr, sizeof(in6_addr)) == 0;
    }
  }
  freeifaddrs(pList);
  return found;
}

}  // namespace

std::string Qor_SocketNameserversOf(const std::string& content) {
  std::string servers;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // The last line may lack a newline. start then moves past the end of the content, which ends
    // the loop.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    static const char kKey[] = "nameserver";
    if (line.compare(0, sizeof(kKey) - 1, kKey) != 0 || line.size() == sizeof(kKey) - 1 ||
        !IsBlank(line[sizeof(kKey) - 1])) {
      continue;
    }
    ForEachEntry(line.substr(sizeof(kKey) - 1), [&](const std::string& entry) {
      // Whole entries are compared: 10.0.0.1 is no repeat of 10.0.0.10.
      if ((" " + servers).find(" " + entry + " ") == std::string::npos && IsServerEntry(entry)) {
        // The trailing blank separates entries for ForEachEntry and also closes each one for the
        // repeat search above, so it must stay. Entries that are no address are dropped quietly
        // here.
        servers += entry + " ";
      }
    });
  }
  return servers;
}

T_Qor_Status Qor_SocketsSetDnsServers(const char* pServers) {
  std::string servers = pServers == nullptr ? std::string() : pServers;
  bool valid = true;
  // One bad entry refuses the whole text and leaves the former list in force. A null or empty text
  // has no entries, passes, and clears the list.
  ForEachEntry(servers, [&](const std::string& entry) { valid = valid && IsServerEntry(entry); });
  if (!valid) return QOR_FAIL(kModule, e_Qor_SocketFn_SetDnsServers, e_Qor_Status_InvalidParameter);
  Qor_MutexGuard lock(g_serversLock.Get());
  g_configuredServers = servers;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketsGetDnsServers(T_Qor_Vector* phServers) {
  if (phServers == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_GetDnsServers, e_Qor_Status_NullPointer);
  return ServerVector(e_Qor_SocketFn_GetDnsServers, phServers);
}

T_Qor_Status Qor_SocketGetAdapterDnsServers(T_Qor_HString hLocalAddress, T_Qor_Vector* phServers) {
  std::string address;
  if (!Qor_SocketTextOf(hLocalAddress, address)) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_GetAdapterDnsServers, e_Qor_Status_InvalidHandle);
  }
  if (phServers == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_GetAdapterDnsServers, e_Qor_Status_NullPointer);
  }
  // The interface only decides whether there is an answer; the list itself is the same for each
  // address that passes.
  if (!InterfaceHolds(address.c_str())) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_GetAdapterDnsServers, e_Qor_Status_UnknownFailure);
  }
  return ServerVector(e_Qor_SocketFn_GetAdapterDnsServers, phServers);
}

T_Qor_Status Qor_SocketsAddText(T_Qor_Vector hTexts, const char* pText) {
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pText, &hText);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hTexts, hText);
  // The string belongs to the vector once it is added; until then it is destroyed here, so a
  // failed add leaks nothing.
  if (Qor_IsFailure(status)) Qor_StringDestroy(&hText);
  return status;
}

void Qor_SocketsFreeTexts(T_Qor_Vector* phTexts) {
  if (phTexts == nullptr || *phTexts == nullptr) return;
  T_Qor_VectorItem item = nullptr;
  // Works from the end until no last item is left. Each string is destroyed before its slot is
  // removed, since the vector holds only the handle and Qor_VectorDestroy comes last.
  while (Qor_IsSuccess(Qor_VectorGetLastItem(*phTexts, &item))) {
    T_Qor_HString hText = static_cast<T_Qor_HString>(item);
    Qor_StringDestroy(&hText);
    Qor_VectorRemoveLast(*phTexts);
  }
  Qor_VectorDestroy(phTexts);
}
